#include "net/WinsockReply.h"

#include <QMetaEnum>
#include <limits>
#include <QtTest>

class TestWinsockReply : public QObject {
    Q_OBJECT
private slots:
    void scanner_data();
    void scanner();
    void receivedMessageBytes();
    void wholeReplyTime_data();
    void wholeReplyTime();
    void byteStuffing_data();
    void byteStuffing();
    void retrReply_data();
    void retrReply();
    void socketErrorsAreNeverZero();
};

namespace {
QByteArray Escaped(const char *text) { return QByteArray(text).replace("|", ""); }
}

void TestWinsockReply::scanner_data()
{
    // "|" marks where the reply is cut between two arrivals.
    QTest::addColumn<QByteArray>("pieces");
    QTest::addColumn<QByteArray>("terminator");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("dotLines");
    QTest::addColumn<int>("firstLineEnd");

    const QByteArray multi = kMultiLineEnd.toByteArray();
    const QByteArray line = kCrLf.toByteArray();
    QTest::newRow("one line") << QByteArray("+OK ready\r\n") << line << true << 0 << 9;
    QTest::newRow("CR LF split") << QByteArray("250 ok\r|\n") << line << true << 0 << 6;
    QTest::newRow("line not ended") << QByteArray("250 o|k") << line << false << 0 << -1;
    QTest::newRow("line and start of next") << QByteArray("250 ok\r\n250-ne|xt") << line << true << 0 << 6;
    QTest::newRow("continued line") << QByteArray("250-one\r|\n") << line << false << 0 << 7;
    QTest::newRow("continued lines then last") << QByteArray("220-a\r\n220-b\r|\n220 c|\r\n") << line << true << 0 << 5;
    QTest::newRow("dash after text is no continuation") << QByteArray("+OK a-b\r\n") << line << true << 0 << 7;
    QTest::newRow("short line") << QByteArray("25-\r\n") << line << true << 0 << 3;
    QTest::newRow("end split after dot") << QByteArray("+OK\r\nabc\r\n.|\r\n") << multi << true << 1 << 3;
    QTest::newRow("end split before dot") << QByteArray("+OK\r\nabc\r|\n|.\r|\n") << multi << true << 1 << 3;
    QTest::newRow("stuffed line is no end") << QByteArray("+OK\r\n..x\r\n|..\r\n") << multi << false << 2 << 3;
    QTest::newRow("empty message") << QByteArray("+OK\r\n.\r\n") << multi << true << 1 << 3;
    QTest::newRow("refused multi-line") << QByteArray("-ERR no such message\r|\n") << multi << true << 0 << 20;
    QTest::newRow("refusal not ended") << QByteArray("-ERR no su|ch") << multi << false << 0 << -1;
    QTest::newRow("dash ends only multi-line waits") << QByteArray("-ERR x\r\n") << QByteArray("\r\n.\r\n.") << false << 0 << 6;
    QTest::newRow("dot line split across arrivals") << QByteArray("+OK\r\na\r|\n.b\r\n") << multi << false << 1 << 3;
}

void TestWinsockReply::scanner()
{
    QFETCH(QByteArray, pieces);
    QFETCH(QByteArray, terminator);
    QFETCH(bool, complete);
    QFETCH(int, dotLines);
    QFETCH(int, firstLineEnd);

    // As the pieces arrive, and once more one byte at a time: the answer must
    // not depend on where the reply was cut.
    QList<QList<QByteArray>> feeds{pieces.split('|'), {}};
    for (char c : Escaped(pieces.constData()))
        feeds[1] << QByteArray(1, c);

    for (const QList<QByteArray> &feed : feeds) {
        ReplyScanner scanner;
        scanner.reset(terminator);
        QByteArray buffer;
        for (const QByteArray &piece : feed) {
            const qsizetype old = buffer.size();
            buffer += piece;
            scanner.scan(buffer, old);
        }
        QCOMPARE(scanner.complete(), complete);
        QCOMPARE(int(scanner.dotLines()), dotLines);
        QCOMPARE(int(scanner.firstLineEnd()), firstLineEnd);
    }
}

void TestWinsockReply::receivedMessageBytes()
{
    // The whole reply counts only the message: no status line, stuffing
    // dots or closing "." line.
    const QByteArray reply = "+OK\r\n..abc\r\nxy\r\n.\r\n";
    ReplyScanner scanner;
    scanner.reset(kMultiLineEnd);
    scanner.scan(reply, 0);
    QCOMPARE(ReceivedMessageBytes(reply.size(), scanner), qsizetype(QByteArray(".abc\r\nxy\r\n").size()));
}

void TestWinsockReply::wholeReplyTime_data()
{
    QTest::addColumn<qint64>("listed");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("a one-line reply") << qint64(-1) << qint64(5) << qint64(5120) << qint64(60000);
    QTest::newRow("a listed size earns its time") << qint64(512000) << qint64(10) << qint64(5120) << qint64(160000);
    QTest::newRow("more than listed came") << qint64(100) << qint64(1024000) << qint64(5120) << qint64(260000);
    QTest::newRow("no rate, no bound") << qint64(100) << qint64(0) << qint64(0)
                                       << std::numeric_limits<qint64>::max();
    QTest::newRow("2 GB at a byte a second does not overflow")
        << qint64(std::numeric_limits<qint32>::max()) << qint64(0) << qint64(1) << qint64(60000 + 2147483647000LL);
}

void TestWinsockReply::wholeReplyTime()
{
    QFETCH(qint64, listed);
    QFETCH(qint64, received);
    QFETCH(qint64, rate);
    QFETCH(qint64, ms);
    QCOMPARE(WholeReplyMs(60000, listed, received, rate), ms);
}

void TestWinsockReply::byteStuffing_data()
{
    QTest::addColumn<QByteArray>("stuffed");
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("none") << QByteArray("a\r\nb") << QByteArray("a\r\nb");
    QTest::newRow("first line") << QByteArray("..a") << QByteArray(".a");
    QTest::newRow("later lines") << QByteArray("a\r\n..b\r\n.\r\n...") << QByteArray("a\r\n.b\r\n\r\n..");
    QTest::newRow("dot not at line start") << QByteArray("a.\r\nb..c") << QByteArray("a.\r\nb..c");
    QTest::newRow("bare LF is no line end") << QByteArray("a\n..b") << QByteArray("a\n..b");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("8-bit bytes kept") << QByteArray("\xe9\r\n..\xff\x00z", 8) << QByteArray("\xe9\r\n.\xff\x00z", 7);
}

void TestWinsockReply::byteStuffing()
{
    QFETCH(QByteArray, stuffed);
    QFETCH(QByteArray, plain);
    QCOMPARE(RemoveByteStuffing(stuffed), plain);
}

void TestWinsockReply::retrReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("two dots and letters") << QByteArray("+OK\r\n..abc\r\n.\r\n") << int(RetrReply::Message) << QByteArray(".abc");
    QTest::newRow("status text and lines") << QByteArray("+OK 12 octets\r\nA: b\r\n\r\nbody\r\n.\r\n") << int(RetrReply::Message)
                                           << QByteArray("A: b\r\n\r\nbody");
    QTest::newRow("lower-case ok") << QByteArray("+ok\r\nx\r\n.\r\n") << int(RetrReply::Message) << QByteArray("x");
    QTest::newRow("leading blanks") << QByteArray("  +OK\r\nx\r\n.\r\n") << int(RetrReply::Message) << QByteArray("x");
    QTest::newRow("empty message") << QByteArray("+OK\r\n.\r\n") << int(RetrReply::Message) << QByteArray();
    QTest::newRow("lone dot line inside") << QByteArray("+OK\r\na\r\n..\r\nb\r\n.\r\n") << int(RetrReply::Message)
                                          << QByteArray("a\r\n.\r\nb");
    QTest::newRow("dot lines at both ends") << QByteArray("+OK\r\n..a\r\nb\r\n..\r\n.\r\n") << int(RetrReply::Message)
                                            << QByteArray(".a\r\nb\r\n.");
    QTest::newRow("bytes after the end ignored") << QByteArray("+OK\r\nx\r\n.\r\n+OK\r\n") << int(RetrReply::Message)
                                                 << QByteArray("x");
    QTest::newRow("refusal") << QByteArray("-ERR no such message\r\n") << int(RetrReply::Refusal)
                             << QByteArray("-ERR no such message\r\n");
    QTest::newRow("nothing came") << QByteArray() << int(RetrReply::Incomplete) << QByteArray();
    QTest::newRow("cut before the end") << QByteArray("+OK\r\nabc\r\n") << int(RetrReply::Incomplete) << QByteArray();
    QTest::newRow("cut in the status line") << QByteArray("+OK 3 oc") << int(RetrReply::Incomplete) << QByteArray();
    QTest::newRow("cut refusal") << QByteArray("-ERR no") << int(RetrReply::Incomplete) << QByteArray();
}

void TestWinsockReply::retrReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, kind);
    QFETCH(QByteArray, text);
    const RetrReply parsed = ParseRetrReply(reply);
    QCOMPARE(int(parsed.kind), kind);
    QCOMPARE(parsed.text, text);

    // Read in place: a message becomes the buffer it came in (no second copy
    // of a large message); anything else leaves the buffer as it was.
    QByteArray buffer(reply.constData(), reply.size());
    const char *const bytes = buffer.constData();
    const RetrReply taken = TakeRetrReply(buffer);
    QCOMPARE(int(taken.kind), kind);
    QCOMPARE(taken.text, text);
    if (kind == RetrReply::Message)
        QCOMPARE(static_cast<const void *>(taken.text.constData()), static_cast<const void *>(bytes));
    else
        QCOMPARE(buffer, reply);
}

void TestWinsockReply::socketErrorsAreNeverZero()
{
    // 0 means "no error" to every caller.
    const QMetaEnum errors = QMetaEnum::fromType<QAbstractSocket::SocketError>();
    for (int i = 0; i < errors.keyCount(); ++i)
        QVERIFY2(SocketErrorNumber(QAbstractSocket::SocketError(errors.value(i))) > 0, errors.key(i));
}

QTEST_GUILESS_MAIN(TestWinsockReply)
#include "tst_winsockreply.moc"
