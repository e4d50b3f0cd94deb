// Relays small messages and one large message through SendMail to an SMTP
// server on 127.0.0.1 (smtp-sink, started by run_smtp_bench.sh), one
// connection per message as deliveries do, with archiving on, and prints the
// rates. Peak memory is measured from outside (/usr/bin/time -v).
//
//   smtp_relay --port P [--small N] [--small-bytes B] [--large-mb M] --work DIR

#include "engine/clsPOP.h"
#include "logging/clsLogFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>

namespace {

// A message of about `size` bytes in lines of up to 1,000 bytes, some of
// which begin with "." so that the stuffing has work to do.
QByteArray MakeMessage(qsizetype size, int number)
{
    QByteArray message;
    message.reserve(size + 1100);
    message += "From: <sender@bench.test>\r\nTo: <rcpt@bench.test>\r\nSubject: bench " + QByteArray::number(number)
               + "\r\n\r\n";
    const QByteArray line = QByteArray(996, 'x') + "\r\n";
    const QByteArray dotLine = ".dot line\r\n";
    for (int i = 0; message.size() < size; ++i)
        message += (i % 50 == 0) ? dotLine : line;
    message.truncate(size);
    return message;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"port", "SMTP port on 127.0.0.1", "port"},
                       {"small", "number of small messages", "n", "1000"},
                       {"small-bytes", "size of each small message", "bytes", "2048"},
                       {"large-mb", "size of the large message in MB (0: none)", "mb", "50"},
                       {"work", "folder for the data, archive and log", "dir"}});
    parser.process(app);
    const QString work = parser.value("work");
    if (!parser.isSet("port") || work.isEmpty()) {
        std::fprintf(stderr, "usage: smtp_relay --port P --work DIR [--small N] [--small-bytes B] [--large-mb M]\n");
        return 2;
    }

    QDir().mkpath(work + "/data");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work + "/config"));
    AppLog().setPath(work);
    AppLog().setLogDetailLevel(0);

    clsPOP::Environment env;
    env.executableFolder = work + "/program";
    env.dataFolder = work + "/data";
    env.legacyValue = [](const QString &) { return QByteArray(); };
    clsPOP engine(env);
    engine.Init(nullptr, nullptr);
    engine.setDebugSaveMessages(true);
    engine.setDefaultSMTPHELO("bench.test");

    AccountRecord account;
    account.FriendlyName = "Bench";
    account.SMTPSettings.SMTPServer = "127.0.0.1";
    account.SMTPSettings.SMTPPort = parser.value("port").toLatin1();

    const int small = parser.value("small").toInt();
    const qsizetype smallBytes = parser.value("small-bytes").toLongLong();
    const qsizetype largeBytes = parser.value("large-mb").toLongLong() * 1024 * 1024;
    int failures = 0;

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < small; ++i) {
        QByteArray sender = "sender@bench.test";
        if (!engine.SendMail(account, MakeMessage(smallBytes, i), "rcpt@bench.test", sender, account.SMTPSettings,
                             "small" + QByteArray::number(i)))
            ++failures;
    }
    const double smallSeconds = clock.nsecsElapsed() / 1e9;
    if (small > 0)
        std::printf("small: %d messages of %lld bytes in %.3f s: %.1f msgs/s\n", small, qlonglong(smallBytes),
                    smallSeconds, small / smallSeconds);

    if (largeBytes > 0) {
        QByteArray large = MakeMessage(largeBytes, small);
        QByteArray sender = "sender@bench.test";
        clock.restart();
        if (!engine.SendMail(account, std::move(large), "rcpt@bench.test", sender, account.SMTPSettings, "large"))
            ++failures;
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf("large: 1 message of %lld bytes in %.3f s: %.1f MB/s\n", qlonglong(largeBytes), seconds,
                    largeBytes / 1048576.0 / seconds);
    }
    if (failures > 0)
        std::printf("FAILED deliveries: %d (see %s)\n", failures, qPrintable(AppLog().FullFilename()));
    return failures > 0 ? 1 : 0;
}
