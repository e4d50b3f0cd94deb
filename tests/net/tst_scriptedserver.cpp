#include "support/PeerProcess.h"
#include "support/ScriptedServer.h"

#include <QTcpSocket>
#include <QtTest>

// The fake server must catch a client that strays from the scenario, or the
// tests built on it prove nothing.
class TestScriptedServer : public QObject {
    Q_OBJECT
private slots:
    void unescape();
    void expectations_data();
    void expectations();
    void connectionsPlayInOrder();
    void freePortIsFree();
};

namespace {

// A plain client that sends `bytes`, lets the server play its part and, when
// a reply is due, collects it.
QByteArray Exchange(ScriptedServer &server, const QByteArray &bytes, bool replyDue)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    if (!client.waitForConnected(5000))
        return "not connected";
    client.write(bytes);
    // The server plays its steps as the bytes come in: once it holds them all
    // (or has failed) it has done what it will do. A wait that runs out shows
    // in what the caller compares, so its result is not needed here.
    (void)QTest::qWaitFor([&] {
        return server.connectionCount() > 0 && (server.received() == bytes || !server.failure().isEmpty());
    }, 10000);
    if (replyDue)
        (void)QTest::qWaitFor([&] { return client.canReadLine(); }, 10000);
    return client.readAll();
}

} // namespace

void TestScriptedServer::unescape()
{
    QCOMPARE(ScriptedServer::unescape(QStringLiteral("a\\r\\n.\\x41\\\\\\t")), QByteArray("a\r\n.A\\\t"));
}

void TestScriptedServer::expectations_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QByteArray>("clientSends");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("failure");

    QTest::newRow("exact line") << QStringList{"C: USER alice", "S: +OK"} << QByteArray("USER alice\r\n") << true << QString();
    QTest::newRow("wrong line") << QStringList{"C: USER alice", "S: +OK"} << QByteArray("USER bob\r\n") << false
                                << "step 0 \"C: USER alice\" got \"USER bob\"";
    QTest::newRow("prefix") << QStringList{"C^ PASS ", "S: +OK"} << QByteArray("PASS whatever\r\n") << true << QString();
    QTest::newRow("regex") << QStringList{"C~ RETR \\d+", "S: +OK"} << QByteArray("RETR 12\r\n") << true << QString();
    QTest::newRow("regex matches whole line only") << QStringList{"C~ RETR \\d+"} << QByteArray("RETR 12 x\r\n") << false
                                                   << "step 0 \"C~ RETR \\d+\" got \"RETR 12 x\"";
    QTest::newRow("byte count and end mark") << QStringList{"N: 3", "U: \\r\\n.\\r\\n", "S: 250 ok"}
                                             << QByteArray("abcline\r\n.\r\n") << true << QString();
    QTest::newRow("line never comes") << QStringList{"C: QUIT"} << QByteArray("QUI") << false << QString();
    QTest::newRow("bad scenario line") << QStringList{"Q: what"} << QByteArray() << false
                                       << "bad scenario line \"Q: what\"";
}

void TestScriptedServer::expectations()
{
    QFETCH(QStringList, script);
    QFETCH(QByteArray, clientSends);
    QFETCH(bool, done);
    QFETCH(QString, failure);

    ScriptedServer server(script);
    QVERIFY(server.listening());
    const bool replyDue = done && script.last().startsWith(QLatin1String("S: "));
    const QByteArray reply = Exchange(server, clientSends, replyDue);
    QCOMPARE(server.done(), done);
    QVERIFY2(server.failure().contains(failure), qPrintable(server.failure()));
    QCOMPARE(server.failure().isEmpty(), failure.isEmpty());
    QCOMPARE(server.received(), clientSends);
    if (replyDue)
        QCOMPARE(reply, script.last().mid(3).toLatin1() + "\r\n");
}

void TestScriptedServer::connectionsPlayInOrder()
{
    ScriptedServer server(QList<QStringList>{{"S: first", "X"}, {"B: sec", "W: 50", "B: ond\\r\\n", "X"}});
    QCOMPARE(Exchange(server, QByteArray(), true), QByteArray("first\r\n"));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(server.waitDone());
    QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState); // "X" closed it
    QCOMPARE(second.readAll(), QByteArray("second\r\n"));
    QCOMPARE(server.connectionCount(), 2);
}

void TestScriptedServer::freePortIsFree()
{
    const quint16 port = FreePort();
    QVERIFY(port > 0);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QVERIFY(WaitForPort(port, 5000));
}

QTEST_GUILESS_MAIN(TestScriptedServer)
#include "tst_scriptedserver.moc"
