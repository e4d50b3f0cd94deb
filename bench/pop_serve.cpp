// The local POP3 server alone, for the POP server benchmark: serves one
// user's maildrop below a root folder on 127.0.0.1 until it is stopped.
//   pop_serve --port PORT --root FOLDER --user NAME --password SECRET
#include "popserver/PasswordHash.h"
#include "popserver/clsPOPServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("port")},
                       {QStringLiteral("root"), QStringLiteral("maildrop root"), QStringLiteral("folder")},
                       {QStringLiteral("user"), QStringLiteral("user"), QStringLiteral("name")},
                       {QStringLiteral("password"), QStringLiteral("password"), QStringLiteral("secret")}});
    parser.process(app);
    // Few rounds: the benchmark times the commands after the login, not the login.
    clsPOPServer server({parser.value(QStringLiteral("user")),
                         MakePasswordHash(parser.value(QStringLiteral("password")).toUtf8(), 1000),
                         parser.value(QStringLiteral("root")), QStringLiteral("bench.test")});
    server.setPort(quint16(parser.value(QStringLiteral("port")).toUInt()));
    if (!server.ActivateServer()) {
        std::fprintf(stderr, "pop_serve: %s\n", qPrintable(server.listenError()));
        return 1;
    }
    return app.exec();
}
