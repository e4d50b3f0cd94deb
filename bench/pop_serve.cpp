// The local POP3 server alone, for the POP server benchmarks: serves one
// user's maildrop below a root folder on 127.0.0.1 until it is stopped.
//   pop_serve --port PORT --root FOLDER --user NAME --password SECRET
//             [--rounds N] [--timer-ms MS]
// --rounds: the password hash's rounds (default 1000: the benchmark times the
// commands after the login, not the login). --timer-ms: a timer on the
// serving thread, as the collection's is; each time standard input gets a
// line, the longest gap between its ticks since the last line is printed.
#include "popserver/PasswordHash.h"
#include "popserver/clsPOPServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("port")},
                       {QStringLiteral("root"), QStringLiteral("maildrop root"), QStringLiteral("folder")},
                       {QStringLiteral("user"), QStringLiteral("user"), QStringLiteral("name")},
                       {QStringLiteral("password"), QStringLiteral("password"), QStringLiteral("secret")},
                       {QStringLiteral("rounds"), QStringLiteral("hash rounds"), QStringLiteral("n"), QStringLiteral("1000")},
                       {QStringLiteral("timer-ms"), QStringLiteral("timer period"), QStringLiteral("ms"), QStringLiteral("0")}});
    parser.process(app);
    clsPOPServer server({parser.value(QStringLiteral("user")),
                         MakePasswordHash(parser.value(QStringLiteral("password")).toUtf8(), parser.value(QStringLiteral("rounds")).toInt()),
                         parser.value(QStringLiteral("root")), QStringLiteral("bench.test")});
    server.setPort(quint16(parser.value(QStringLiteral("port")).toUInt()));
    if (!server.ActivateServer()) {
        std::fprintf(stderr, "pop_serve: %s\n", qPrintable(server.listenError()));
        return 1;
    }

    QTimer timer;
    QElapsedTimer clock;
    qint64 lastTick = -1, longestGap = 0;
    const int period = parser.value(QStringLiteral("timer-ms")).toInt();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(false);
    if (period > 0) {
        clock.start();
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (lastTick >= 0)
                longestGap = std::max(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        timer.start(period);
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                input.setEnabled(false);
            std::printf("longest timer gap %lld ms\n", static_cast<long long>(longestGap));
            std::fflush(stdout);
            longestGap = 0;
        });
        input.setEnabled(true);
    }
    return app.exec();
}
