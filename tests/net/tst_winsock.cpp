/*
 * Checks clsWinsock against servers whose every byte, pause and close is scripted, including
 * faults that are hard to provoke in a real peer. A test writes a scenario, usually through
 * Greeted(), gets a linked and connected wrapper from Connected() and compares outcome, text,
 * error code and traces. Deadlines are a minute unless a test is about running into one, and
 * elapsed time is checked to show that a wait ended on its event. The log capture is shared by all
 * tests and cleared before each, so counts and last entries belong to the current row.
 */
#include "net/clsWinsock.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/ScriptedServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// The wrapper against a scripted server: what real peers cannot be made to do.
class TestWinsock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void link_data();
    void link();
    void connectGreets();
    void connectFails_data();
    void connectFails();
    void nextGreetingComesAlone();
    void sendDataReplies_data();
    void sendDataReplies();
    void sendDataInChunks_data();
    void sendDataInChunks();
    void sendStallsPastDeadline();
    void sendTraceMasksSecret();
    void sendAfterPeerClosed();
    void popRetr_data();
    void popRetr();
    void popRetrLargeMessage();
    void nestedHandlerEndsWait_data();
    void nestedHandlerEndsWait();

private:
    // Created once in initTestCase and emptied by init, so a test must not rely on traces of an
    // earlier one.
    std::unique_ptr<LogCapture> m_log;
};

namespace {

// Deadlines no test should reach: a wait that ends must end on an event.
constexpr int kLong = 60000;

// The reply terminators passed to SendData: the end of one line, and the lone dot that ends a
// multi-line POP3 reply.
const QByteArray kLine = "\r\n";
const QByteArray kMulti = "\r\n.\r\n";

// A test shortens just the deadline it wants to hit and leaves the others out of reach. The
// deadline for sending a chunk is not set here and keeps its default.
WinsockDeadlines Deadlines(int replyMs = kLong, int greetingMs = kLong, int retrIdleMs = kLong)
{
    WinsockDeadlines d;
    d.replyMs = replyMs;
    d.greetingMs = greetingMs;
    d.retrIdleMs = retrIdleMs;
    return d;
}

// Connect waits for a greeting, so a scenario that is meant to get past it must begin with one.
QStringList Greeted(const QStringList &lines) { return QStringList{QStringLiteral("S: +OK hello")} + lines; }

// A bound, linked and connected wrapper.
std::unique_ptr<clsWinsock> Connected(quint16 port, const WinsockDeadlines &deadlines = Deadlines())
{
    auto sock = std::make_unique<clsWinsock>();
    sock->Init();
    sock->setDeadlines(deadlines);
    // Returns null if either step fails. The deadlines are set before Connect because the wait for
    // the greeting already uses them.
    if (!sock->Link(QStringLiteral("127.0.0.1"), port) || !sock->Connect().ok())
        return nullptr;
    return sock;
}

QByteArray Stuff(const QByteArray &message)
{
    // A dot at the very start has no CR LF before it, so the replacement below would miss it. With
    // both steps ".a\r\n.b" becomes "..a\r\n..b".
    QByteArray out = message.startsWith('.') ? "." + message : message;
    return out.replace("\r\n.", "\r\n..");
}

} // namespace

// At level 5 debug traces reach the log as well as the status display, which the comparisons of
// m_log->lines depend on.
void TestWinsock::initTestCase() { m_log = std::make_unique<LogCapture>(5); }

// Runs before every row of a data-driven test too, not only once for each function.
void TestWinsock::init() { m_log->clear(); }

void TestWinsock::link_data()
{
    QTest::addColumn<bool>("bound");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("linked");
    QTest::newRow("port 110") << true << 110 << true;
    // Link only checks that the number lies within 0 to 65535 and does not try the port.
    QTest::newRow("port 0 fails later, at connect") << true << 0 << true;
    QTest::newRow("port above 65535") << true << 65536 << false;
    QTest::newRow("negative port") << true << -1 << false;
    QTest::newRow("nothing bound") << false << 110 << false;
}

void TestWinsock::link()
{
    QFETCH(bool, bound);
    QFETCH(int, port);
    QFETCH(bool, linked);
    clsWinsock sock;
    if (bound)
        sock.Init();
    // Leaves the error at -1. A successful Link must reset it to 0, while a failed one leaves it
    // as it was, so the last check tells the two apart.
    sock.Kill();
    QCOMPARE(sock.Link(QStringLiteral("127.0.0.1"), port), linked);
    // A new exchange starts without the last one's error.
    QCOMPARE(sock.LastSocketError(), qint16(linked ? 0 : -1));
}

void TestWinsock::connectGreets()
{
    ScriptedServer server(Greeted({}));
    clsWinsock sock;
    sock.Init();
    QVERIFY(sock.Link(QStringLiteral("127.0.0.1"), server.port()));
    const SocketReply greeting = sock.Connect();
    QCOMPARE(greeting.outcome, SocketOutcome::Ok);
    QCOMPARE(greeting.text, QByteArray("+OK hello\r\n"));
    QCOMPARE(sock.LastSocketError(), qint16(0));

    // The full lists are compared, so an extra, missing or reordered trace fails the test as well.
    const QStringList expected{QStringLiteral("Winsock->Connect: Connecting to 127.0.0.1"),
                               QStringLiteral("Winsock->Connect: connected, waiting for response"),
                               QStringLiteral("Winsock->Connect: connected to 127.0.0.1")};
    QCOMPARE(m_log->statuses, expected);
    QCOMPARE(m_log->lines, expected); // debug traces are logged too at level 5

    // Asks the kernel for the option on the real descriptor. Without TCP_NODELAY, small commands
    // could be held back until earlier data is acknowledged.
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    QCOMPARE(::getsockopt(int(sock.socket()->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    QVERIFY(noDelay != 0);
}

// An expired deadline is not a socket error: its rows expect code 0 and no "Socket error" line. A
// refused or closed connection carries a Winsock-style code and logs exactly one such line.
void TestWinsock::connectFails_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("greetingMs");
    QTest::addColumn<SocketOutcome>("outcome");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("refused") << false << QStringList() << kLong << SocketOutcome::Refused << 10061
                             << "Winsock->Connect: connect failed" << "Socket error: 10061 (Connection refused)";
    QTest::newRow("greeting never comes") << true << QStringList() << 200 << SocketOutcome::TimedOut << 0
                                          << "Winsock->Connect: no response received, connect failed" << QString();
    // Part of a greeting arrives without a line end. It must not count as a greeting, and its
    // bytes must not be handed out as text.
    QTest::newRow("greeting never ends") << true << QStringList{"B: +OK hel"} << 200 << SocketOutcome::TimedOut << 0
                                         << "Winsock->Connect: no response received, connect failed" << QString();
    QTest::newRow("closed before greeting") << true << QStringList{"X"} << kLong << SocketOutcome::Closed << 10054
                                            << "Winsock->Connect: no response received, connect failed"
                                            << "Socket error: 10054 (The remote host closed the connection)";
}

void TestWinsock::connectFails()
{
    QFETCH(bool, serverUp);
    QFETCH(QStringList, script);
    QFETCH(int, greetingMs);
    QFETCH(SocketOutcome, outcome);
    QFETCH(int, error);
    QFETCH(QString, trace);
    QFETCH(QString, logLine);

    std::unique_ptr<ScriptedServer> server;
    // Nothing listens on this port unless a server is created below, which is what makes the
    // "refused" row fail at the connect itself.
    quint16 port = FreePort();
    if (serverUp) {
        server = std::make_unique<ScriptedServer>(script);
        port = server->port();
    }
    clsWinsock sock;
    sock.Init();
    sock.setDeadlines(Deadlines(kLong, greetingMs));
    QVERIFY(sock.Link(QStringLiteral("127.0.0.1"), port));
    QElapsedTimer clock;
    clock.start();
    const SocketReply greeting = sock.Connect();
    // Half of kLong is 30 seconds. A wait that missed its event would run to the 60-second
    // deadline and fail here, though its other results might look right.
    QVERIFY2(clock.elapsed() < kLong / 2, "the wait did not end on the event");
    QCOMPARE(greeting.outcome, outcome);
    QCOMPARE(greeting.text, QByteArray()); // no greeting without a whole one
    QCOMPARE(greeting.error, qint16(error));
    QCOMPARE(sock.LastSocketError(), qint16(error));
    QCOMPARE(m_log->statuses.last(), trace);
    QCOMPARE(m_log->countLines(QStringLiteral("Socket error:")), logLine.isEmpty() ? 0 : 1);
    if (!logLine.isEmpty())
        QVERIFY(m_log->lines.contains(logLine));
    // After each kind of failure the socket must be back in its initial state, including those
    // where the connection itself had been made.
    QCOMPARE(sock.socket()->state(), QAbstractSocket::UnconnectedState);
}

void TestWinsock::nextGreetingComesAlone()
{
    // The first exchange ends awaiting a multi-line reply and with bytes left
    // over; the next greeting must still be read as one line, and alone.
    ScriptedServer first(Greeted({"C: LIST", "B: +OK\\r\\n1 5\\r\\n.\\r\\n", "W: 50", "S: +OK left over"}));
    auto sock = Connected(first.port());
    QVERIFY(sock);
    // This sets the multi-line terminator. If it stayed in force, the one-line greeting of the
    // second server would never complete.
    QCOMPARE(sock->SendData("LIST\r\n", true, kMulti, -1).text, QByteArray("+OK\r\n1 5\r\n.\r\n"));
    QVERIFY2(first.waitDone(), qPrintable(first.failure()));
    // Zero bytes in the socket means that the wrapper has moved the extra line into its own
    // buffer. Only then does the test show that this buffer is emptied before the next exchange.
    QTRY_COMPARE(sock->socket()->bytesAvailable(), qint64(0)); // the left-over line was taken in
    sock->Disconnect();

    ScriptedServer second({"S: +OK second"});
    // The same wrapper and socket are linked again without another Init.
    QVERIFY(sock->Link(QStringLiteral("127.0.0.1"), second.port()));
    const SocketReply greeting = sock->Connect();
    QVERIFY(greeting.ok());
    QCOMPARE(greeting.text, QByteArray("+OK second\r\n"));
}

void TestWinsock::sendDataReplies_data()
{
    // In a script, "C:" expects a line from the client, "S:" sends a line and adds CR LF, "B:"
    // sends just the bytes given, "W:" pauses for some milliseconds and "X" closes. The doubled
    // backslashes reach the server as escapes, which it turns into control characters.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("terminator");
    QTest::addColumn<int>("replyMs");
    QTest::addColumn<SocketOutcome>("outcome");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("error");

    const SocketOutcome ok = SocketOutcome::Ok;
    QTest::newRow("one line") << QStringList{"C: NOOP", "S: +OK fine"} << QByteArray("NOOP\r\n") << kLine << kLong
                              << ok << QByteArray("+OK fine\r\n") << 0;
    // The first read ends in "\r\n." and the closing CR LF comes 100 ms later. The terminator must
    // be looked for in the joined data, not in each read.
    QTest::newRow("terminator split across reads")
        << QStringList{"C: LIST", "B: +OK\\r\\n1 5\\r\\n.", "W: 100", "B: \\r\\n"} << QByteArray("LIST\r\n") << kMulti
        << kLong << ok << QByteArray("+OK\r\n1 5\r\n.\r\n") << 0;
    // The terminator need not be at the end of the data. Whatever came in the same read is
    // returned with the reply.
    QTest::newRow("reply with the start of the next line")
        << QStringList{"C: NOOP", "B: +OK one\\r\\n+OK tw"} << QByteArray("NOOP\r\n") << kLine << kLong << ok
        << QByteArray("+OK one\r\n+OK tw") << 0;
    // The first read already ends in CR LF, but the dash in "250-a" announces more lines. The
    // reply is complete only with "250 c", where a blank follows the code.
    QTest::newRow("multi-line SMTP reply in separate reads")
        << QStringList{"C: EHLO x", "B: 250-a\\r\\n", "W: 100", "B: 250-b\\r\\n250 c\\r\\n"} << QByteArray("EHLO x\r\n")
        << kLine << kLong << ok << QByteArray("250-a\r\n250-b\r\n250 c\r\n") << 0;
    // A refusal has no closing dot line. Waiting for kMulti here would last until the deadline, so
    // "-ERR" must end the wait after one line.
    QTest::newRow("refused multi-line request ends at once")
        << QStringList{"C: TOP 1 50", "S: -ERR not supported"} << QByteArray("TOP 1 50\r\n") << kMulti << kLong << ok
        << QByteArray("-ERR not supported\r\n") << 0;
    QTest::newRow("no reply") << QStringList{"C: NOOP"} << QByteArray("NOOP\r\n") << kLine << 200
                              << SocketOutcome::TimedOut << QByteArray() << 0;
    // Six pieces 400 ms apart outlast a 2 s deadline that each gap stays 1.6 s
    // below: the wait runs from the latest data.
    QStringList trickle{"C: LIST", "S: +OK"};
    QByteArray trickled = "+OK\r\n";
    // The pieces are "1 5" to "5 5" and then ".". As "S:" adds CR LF to each, the last two
    // together form the multi-line terminator.
    for (int n = 1; n <= 6; ++n) {
        const QByteArray line = n < 6 ? QByteArray::number(n) + " 5" : QByteArray(".");
        trickle << QStringLiteral("W: 400") << QStringLiteral("S: ") + QString::fromLatin1(line);
        trickled += line + "\r\n";
    }
    QTest::newRow("trickle keeps the wait going")
        << trickle << QByteArray("LIST\r\n") << kMulti << 2000 << ok << trickled << 0;
    // The lines received before the close are still returned, so a caller must look at the outcome
    // and not only at the text.
    QTest::newRow("peer closes mid-reply") << QStringList{"C: LIST", "B: +OK\\r\\n1 5\\r\\n", "X"} << QByteArray("LIST\r\n")
                                           << kMulti << kLong << SocketOutcome::Closed << QByteArray("+OK\r\n1 5\r\n")
                                           << 10054;
}

void TestWinsock::sendDataReplies()
{
    QFETCH(QStringList, script);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, terminator);
    QFETCH(int, replyMs);
    QFETCH(SocketOutcome, outcome);
    QFETCH(QByteArray, reply);
    QFETCH(int, error);

    ScriptedServer server(Greeted(script));
    auto sock = Connected(server.port(), Deadlines(replyMs));
    QVERIFY(sock);
    QElapsedTimer clock;
    clock.start();
    const SocketReply got = sock->SendData(data, true, terminator, -1);
    QCOMPARE(got.outcome, outcome);
    QCOMPARE(got.text, reply);
    QVERIFY2(clock.elapsed() < kLong / 2, "the wait did not end on the event");
    QCOMPARE(got.error, qint16(error));
    QCOMPARE(sock->LastSocketError(), qint16(error));
    // Confirms that the server saw the commands it expected and played its script to the end. A
    // reply that looks right is not enough.
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    const bool answered = outcome == SocketOutcome::Ok;
    QCOMPARE(m_log->statuses.last(), answered ? QStringLiteral("Winsock->SendData: response received")
                                              : QStringLiteral("Winsock->SendData: no response received"));
}

void TestWinsock::sendDataInChunks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunks");
    // The sizes sit on both sides of the chunk limit: up to kSendChunk bytes make one chunk, one
    // byte more makes two, and twice the limit plus 7 makes three.
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("exactly one chunk") << int(clsWinsock::kSendChunk) << 1;
    QTest::newRow("one byte over") << int(clsWinsock::kSendChunk) + 1 << 2;
    QTest::newRow("three chunks") << int(clsWinsock::kSendChunk) * 2 + 7 << 3;
}

void TestWinsock::sendDataInChunks()
{
    QFETCH(int, size);
    QFETCH(int, chunks);

    QByteArray data(size, 'x');
    // Puts a changing letter at every 997th byte, for example 'a' at 0, 'j' at 997 and 's' at
    // 1994. Chunks that were swapped or sent twice would then no longer match the data.
    for (int i = 0; i < size; i += 997)
        data[i] = char('a' + i % 26);
    // "N:" reads exactly this many bytes, so the data needs no line end for the server to go on to
    // its reply.
    ScriptedServer server(Greeted({QStringLiteral("N: %1").arg(size), "S: 250 ok"}));
    auto sock = Connected(server.port());
    QVERIFY(sock);
    QCOMPARE(sock->SendData(data, true, kLine, -1).text, QByteArray("250 ok\r\n"));
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(server.received(), data);

    QCOMPARE(m_log->countStatuses(QStringLiteral("Winsock->SendChunk: successfully sent")), chunks);
    // With three chunks the traces are "chunk 1", "chunk 2" and "final chunk 3". Data that fits
    // into one chunk gets neither form.
    for (int n = 1; n < chunks; ++n)
        QVERIFY(m_log->statuses.contains(QStringLiteral("Winsock->SendData: Sending chunk %1").arg(n)));
    const QString final = QStringLiteral("Winsock->SendData: Sending final chunk %1").arg(chunks);
    QCOMPARE(m_log->countStatuses(QStringLiteral("Sending final chunk")), chunks > 1 ? 1 : 0);
    QCOMPARE(m_log->lines.contains(final), chunks > 1); // shown and logged
    QCOMPARE(m_log->countLines(QStringLiteral("Winsock->SendData: Sending chunk")), 0); // shown only
}

void TestWinsock::sendStallsPastDeadline()
{
    // A peer that greets and then stops reading: once the kernel buffers are
    // full a chunk cannot complete, and the send gives up at its deadline.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> peer;
    // The peer lives in this thread, so the handler runs while Connect waits for the greeting. It
    // captures the locals by reference, which holds because the server that emits the signal ends
    // with this function.
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        // With a limited read buffer Qt stops taking data from the kernel once 1024 bytes are
        // waiting. The kernel buffers then fill up and the sender is blocked.
        peer->setReadBufferSize(1024);
        peer->write("+OK hello\r\n");
    });
    WinsockDeadlines deadlines = Deadlines();
    // Only this deadline is short, so the failure must come from the chunk that cannot complete
    // and not from a wait for a reply.
    deadlines.sendChunkMs = 300;
    auto sock = Connected(server.serverPort(), deadlines);
    QVERIFY(sock);
    const SocketReply sent = sock->SendData(QByteArray(64 * clsWinsock::kSendChunk, 'z'), true, kLine, -1);
    QCOMPARE(sent.outcome, SocketOutcome::SendFailed);
    // The connection itself is still intact, so the failed send reports no socket error.
    QCOMPARE(sent.error, qint16(0));
    QCOMPARE(m_log->statuses.last(), QStringLiteral("Winsock->SendChunk: sending failed"));
    QCOMPARE(sock->LastSocketError(), qint16(0));
}

void TestWinsock::sendTraceMasksSecret()
{
    ScriptedServer server(Greeted({"C: PASS hunter2", "S: +OK", "C: RETR 1", "S: -ERR no"}));
    auto sock = Connected(server.port());
    QVERIFY(sock);
    // The last argument gives the text to trace in place of the data. The server script still
    // expects the real password, which shows that the mask affects the traces and not what is
    // sent.
    QCOMPARE(sock->SendData("PASS hunter2\r\n", true, kLine, -1, {"POP->: PASS ****", 4}).text, QByteArray("+OK\r\n"));
    QVERIFY(m_log->lines.contains(QStringLiteral("POP->: PASS ****")));
    // The secret must be missing from both outputs, the log and the status display, as each is
    // filled separately.
    QCOMPARE(m_log->countLines(QStringLiteral("hunter2")), 0);
    QCOMPARE(m_log->countStatuses(QStringLiteral("hunter2")), 0);

    // RETR normally goes through POPRetr. SendData still sends it, but leaves a trace that it was
    // caught there.
    sock->SendData("RETR 1\r\n", true, kLine, -1);
    QVERIFY(m_log->statuses.contains(QStringLiteral("Winsock->SendData: RETR caught in SendData")));
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
}

void TestWinsock::sendAfterPeerClosed()
{
    ScriptedServer server(Greeted({"C: NOOP", "X"}));
    auto sock = Connected(server.port());
    QVERIFY(sock);
    // The server closes instead of answering, so the error arises in the wait for the reply. The
    // next send then fails before any wait, which is why the two outcomes differ.
    const SocketReply noop = sock->SendData("NOOP\r\n", true, kLine, -1);
    QCOMPARE(noop.outcome, SocketOutcome::Closed);
    QCOMPARE(noop.text, QByteArray());
    QCOMPARE(noop.error, qint16(10054));
    QCOMPARE(sock->LastSocketError(), qint16(10054));
    // Every further send of the exchange fails at once; the first error stays.
    const SocketReply quit = sock->SendData("QUIT\r\n", true, kLine, -1);
    QCOMPARE(quit.outcome, SocketOutcome::SendFailed);
    QCOMPARE(quit.error, qint16(10054));
    QCOMPARE(m_log->statuses.last(), QStringLiteral("Winsock->SendChunk: error Socket is not connected"));
    QCOMPARE(sock->LastSocketError(), qint16(10054));
    // The failed QUIT must not log the error a second time.
    QCOMPARE(m_log->countLines(QStringLiteral("Socket error:")), 1);
}

void TestWinsock::popRetr_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("retrIdleMs");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("incomplete");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("progress");

    // Every row passes 6 as the listed size. The progress counts bytes without the status line,
    // stuffing dots and end mark but with the last CR LF: ".abc" has 4 bytes, plus 2 makes 6. The
    // returned text lacks that CR LF.
    QTest::newRow("stuffed line") << QStringList{"C: RETR 1", "B: +OK\\r\\n..abc\\r\\n.\\r\\n"} << kLong << QByteArray(".abc")
                                  << false << 0 << "Received 6 of 6";
    QTest::newRow("end split across reads")
        << QStringList{"C: RETR 1", "B: +OK 6\\r\\nline\\r\\n.", "W: 100", "B: \\r\\n"} << kLong << QByteArray("line")
        << false << 0 << "Received 6 of 6";
    // A dot at the end of a read may be a stuffed dot or the start of the end mark, and only the
    // next read decides. Here it belongs to "..b", which becomes ".b". The later ".." is a line
    // holding one dot, and the lone dot after it ends the message.
    QTest::newRow("stuffed dot and its line split across reads")
        << QStringList{"C: RETR 1", "B: +OK\\r\\na\\r\\n.", "W: 100", "B: .b\\r\\n", "W: 100", "B: ..\\r\\n.\\r\\n"} << kLong
        << QByteArray("a\r\n.b\r\n.") << false << 0 << "Received 10 of 6";
    // The listed size is only used for the progress display. The 16 characters and their CR LF are
    // all taken, which gives 18 of 6.
    QTest::newRow("more than the listed size")
        << QStringList{"C: RETR 1", "B: +OK 6\\r\\n0123456789abcdef\\r\\n.\\r\\n"} << kLong
        << QByteArray("0123456789abcdef") << false << 0 << "Received 18 of 6";
    // A refusal is returned whole, with its CR LF, and ends the wait at once because no closing
    // dot line follows it.
    QTest::newRow("refused at once") << QStringList{"C: RETR 1", "S: -ERR no such message"} << kLong
                                     << QByteArray("-ERR no such message\r\n") << false << 0 << QString();
    // The part already received is thrown away, so a caller cannot mistake it for a message.
    // Unlike a timeout in SendData, this one records an error, 10060.
    QTest::newRow("stall past the deadline") << QStringList{"C: RETR 1", "B: +OK\\r\\npart\\r\\n"} << 300 << QByteArray()
                                             << true << 10060 << QString();
    QTest::newRow("no reply at all") << QStringList{"C: RETR 1"} << 300 << QByteArray() << true << 10060 << QString();
    QTest::newRow("closed mid-message") << QStringList{"C: RETR 1", "B: +OK\\r\\npart", "X"} << kLong << QByteArray()
                                        << true << 10054 << QString();
}

void TestWinsock::popRetr()
{
    QFETCH(QStringList, script);
    QFETCH(int, retrIdleMs);
    QFETCH(QByteArray, text);
    QFETCH(bool, incomplete);
    QFETCH(int, error);
    QFETCH(QString, progress);

    ScriptedServer server(Greeted(script));
    auto sock = Connected(server.port(), Deadlines(kLong, kLong, retrIdleMs));
    QVERIFY(sock);
    QElapsedTimer clock;
    clock.start();
    const RetrReply reply = sock->POPRetr(1, 6);
    QCOMPARE(reply.text, text);
    QVERIFY2(clock.elapsed() < kLong / 2, "the wait did not end on the event");
    // Incomplete goes together with an error code. A refusal is neither incomplete nor failed, as
    // the server did give its answer.
    QCOMPARE(reply.kind == RetrReply::Incomplete, incomplete);
    QCOMPARE(reply.error, qint16(error));
    QCOMPARE(reply.failed(), error != 0);
    QCOMPARE(sock->LastSocketError(), qint16(error));
    QCOMPARE(m_log->countLines(QStringLiteral("Socket error: ")), error ? 1 : 0);
    // Rows without a progress text skip this check: they end in a refusal, a stall or a close
    // rather than a whole message.
    if (!progress.isEmpty())
        QCOMPARE(m_log->statuses.last(), progress);
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
}

void TestWinsock::popRetrLargeMessage()
{
    // 50 MB with many lines that begin with "." comes back byte for byte, and
    // the exchange goes on normally after it.
    QByteArray message;
    // The mix covers what unstuffing could damage: an empty line, one dot, two dots, a line
    // holding only a dot, a long line and bytes above 127.
    const QByteArray lines[] = {"Subject: big\r\n", "\r\n", ".leading dot\r\n", "..two dots\r\n", ".\r\n",
                                QByteArray(990, 'y') + "\r\n", "8-bit \xe9\xff\x01\r\n"};
    for (int i = 0; message.size() < 50 * 1024 * 1024; ++i)
        message += lines[i % std::size(lines)];
    // The last line has no CR LF of its own. The one in front of the end mark closes it, and
    // POPRetr leaves that one out of the text, so the result can equal the message exactly.
    message += "last line";

    ScriptedServer server(Greeted({"C: RETR 7", "P: message", "C: DELE 7", "S: +OK deleted"}));
    // The payload is kept apart from the script and sent by the "P:" step, so it needs no
    // escaping. The status line gives the size before stuffing.
    server.setPayload(QStringLiteral("message"), "+OK " + QByteArray::number(message.size()) + " octets\r\n"
                                                     + Stuff(message) + "\r\n.\r\n");
    auto sock = Connected(server.port());
    QVERIFY(sock);
    const RetrReply fetched = sock->POPRetr(7, qint32(message.size()));
    QCOMPARE(fetched.kind, RetrReply::Message);
    QCOMPARE(fetched.text.size(), message.size());
    // The size is compared first, and a plain == then keeps a mismatch from being written into the
    // report as two 50 MB texts.
    QVERIFY(fetched.text == message);
    // A correct reply here shows that POPRetr consumed the end mark completely and left nothing
    // behind for the next command.
    QCOMPARE(sock->SendData("DELE 7\r\n", true, kLine, -1).text, QByteArray("+OK deleted\r\n"));
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
}

void TestWinsock::nestedHandlerEndsWait_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Kill") << "kill";
    QTest::newRow("Disconnect") << "disconnect";
    QTest::newRow("delete the wrapper") << "delete";
    QTest::newRow("deleteLater the wrapper") << "deleteLater";
    QTest::newRow("delete the bound socket") << "deleteSocket";
}

void TestWinsock::nestedHandlerEndsWait()
{
    // A timer of the program runs inside the wait and acts on the wrapper.
    QFETCH(QString, action);
    // The message never gets its end mark and the connection stays open. With deadlines of a
    // minute, only the timer below can end the wait early.
    ScriptedServer server(Greeted({"C: RETR 1", "B: +OK\\r\\npart of it\\r\\n"}));
    auto *socket = new QTcpSocket;
    // The guards turn null when their object is deleted. That lets the end of the test delete what
    // is left without knowing which action ran, as deleting null does nothing.
    QPointer<QTcpSocket> socketGuard(socket);
    QPointer<clsWinsock> sock(new clsWinsock);
    sock->Init(socket);
    sock->setDeadlines(Deadlines());
    QVERIFY(sock->Link(QStringLiteral("127.0.0.1"), server.port()));
    QVERIFY(sock->Connect().ok());

    // Fires only because POPRetr runs an event loop while it waits. The wrapper may thus be
    // destroyed while one of its own methods is still active, and that method must not touch its
    // members afterwards.
    QTimer::singleShot(100, [&] {
        if (action == QLatin1String("kill"))
            sock->Kill();
        else if (action == QLatin1String("disconnect"))
            sock->Disconnect();
        else if (action == QLatin1String("delete"))
            delete sock.data();
        else if (action == QLatin1String("deleteLater"))
            sock->deleteLater();
        else
            delete socket;
    });
    QElapsedTimer clock;
    clock.start();
    const RetrReply reply = sock->POPRetr(1, -1);
    QVERIFY2(clock.elapsed() < kLong / 2, "the wait did not end on the event");
    // All five actions must give the same answer: no partial text, Incomplete and -1, the code for
    // a wait that was ended by the program itself.
    QVERIFY(reply.text.isEmpty());
    QCOMPARE(reply.kind, RetrReply::Incomplete);
    QCOMPARE(reply.error, qint16(-1));
    // "deleteSocket" shares the prefix but leaves the wrapper alive, so it is excluded. For
    // "deleteLater" the null check means that the deletion was carried out before POPRetr
    // returned.
    if (action.startsWith(QLatin1String("delete")) && action != QLatin1String("deleteSocket")) {
        QVERIFY(sock.isNull());
    } else {
        QCOMPARE(sock->LastSocketError(), qint16(-1));
        delete sock.data();
    }
    // The wrapper goes first and the socket after it, so the wrapper can still use its socket
    // while it is being destroyed.
    delete socketGuard.data();
}

QTEST_GUILESS_MAIN(TestWinsock)
#include "tst_winsock.moc"
