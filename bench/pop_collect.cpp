// One Tidewell collection of a POP3 mailbox into an SMTP server, as the
// collection timer runs it: a fresh data folder, one account (never delete,
// everything to one recipient, the account's own SMTP server), one
// TransferAllPOP. Prints the time and how many messages were relayed.
//
//   pop_collect --pop-port P --smtp-port S --work DIR [--user U --password W] [--log-level N]
//               [--smtp-user U --smtp-password W]   (log in to the SMTP server)

#include "engine/TimeFrame.h"
#include "engine/clsPOP.h"
#include "logging/clsLogFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

namespace {
// Relayed messages, counted from the log file's lines.
int CountLines(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    while (!file.atEnd())
        n += file.readLine().contains(text);
    return n;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"pop-port", "POP3 port on 127.0.0.1", "port"},
                       {"smtp-port", "SMTP port on 127.0.0.1", "port"},
                       {"user", "POP3 user", "name", "alice"},
                       {"password", "POP3 password", "password", "secret"},
                       {"log-level", "log detail level (0 events, 4 protocol trace)", "n", "0"},
                       {"smtp-user", "SMTP login name (none: no login)", "name"},
                       {"smtp-password", "SMTP login password", "password"},
                       {"work", "folder for the data and the log", "dir"}});
    parser.process(app);
    const QString work = parser.value("work");
    if (!parser.isSet("pop-port") || !parser.isSet("smtp-port") || work.isEmpty()) {
        std::fprintf(stderr, "usage: pop_collect --pop-port P --smtp-port S --work DIR\n");
        return 2;
    }

    QDir().mkpath(work + "/data");
    QDir().mkpath(work + "/program");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work + "/config"));
    AppLog().setPath(work);
    AppLog().setLoggingEnabled(true);
    AppLog().setLogDetailLevel(qint16(parser.value("log-level").toInt()));

    clsPOP::Environment env;
    env.executableFolder = work + "/program";
    env.dataFolder = work + "/data";
    env.legacyValue = [](const QString &) { return QByteArray(); };

    QElapsedTimer clock;
    clock.start();
    double seconds = 0;
    {
        clsPOP engine(env);
        engine.Init(nullptr, nullptr);
        engine.setDefaultSMTPHELO("bench.test");
        engine.AddAccount();
        engine.setFriendlyName("bench");
        engine.setPOPAddress("127.0.0.1");
        engine.setPOPPort(parser.value("pop-port").toInt());
        engine.setPOPusername(parser.value("user").toLatin1());
        engine.setPOPpassword(parser.value("password").toLatin1());
        engine.setForwardTo("rcpt@bench.test");
        engine.setcheckInterval(1);
        engine.setcheckTimeFrame(qint16(TimeFrame::Minutes));
        engine.setSMTPUseDefault(false);
        engine.setSMTPServer("127.0.0.1");
        engine.setSMTPPort(parser.value("smtp-port").toInt());
        if (parser.isSet("smtp-user")) {
            engine.setSMTPAuthRequired(true);
            engine.setSMTPUsername(parser.value("smtp-user").toLatin1());
            engine.setSMTPPassword(parser.value("smtp-password").toLatin1());
        }

        engine.TransferAllPOP();
        seconds = clock.nsecsElapsed() / 1e9;
    }
    const int relayed = CountLines(AppLog().FullFilename(), " forwarding (from ");
    const int failed = CountLines(AppLog().FullFilename(), "FORWARDING FAILED");
    std::printf("tidewell: %d messages relayed, %d failed, in %.3f s\n", relayed, failed, seconds);
    return failed == 0 && relayed > 0 ? 0 : 1;
}
