/*
 * Checks the functions that read POP3 replies, word them for display, and prepare the tunnel's
 * configuration. They work on text passed in, so no server or engine is needed. Each data slot
 * fills a table, and the slot of the same name without "_data" runs once per row, fetching the
 * inputs and comparing the result with the expected column. The rows pin down odd input above all:
 * missing numbers, cut replies, hostile user names and values past 16 bits.
 */
#include "engine/PopReplies.h"
#include "engine/ReplyText.h"
#include "engine/SslTunnel.h"

#include <QtTest>

// The pure pieces of the POP3 session and the tunnel, driven by tables.
class TestPopReplies : public QObject {
    Q_OBJECT
private slots:
    void listTotal_data();
    void listTotal();
    void listLine_data();
    void listLine();
    void uidlRawId_data();
    void uidlRawId();
    void uidlListing_data();
    void uidlListing();
    void replyText_data();
    void replyText();
    void maskedPass();
    void configName_data();
    void configName();
    void fillTemplate_data();
    void fillTemplate();
    void listeningTable_data();
    void listeningTable();
};

void TestPopReplies::listTotal_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("total");
    QTest::newRow("two") << QByteArray("+OK 2 messages\r\n1 120\r\n2 3400\r\n.\r\n") << 2;
    // The total is the number on the last line before the dot. Here it is 3 although the server
    // says 7 and lists two lines, because message numbers may have gaps.
    QTest::newRow("last line counts, not the +OK count") << QByteArray("+OK 7 messages\r\n1 10\r\n3 20\r\n.\r\n") << 3;
    QTest::newRow("empty mailbox") << QByteArray("+OK 0 messages\r\n.\r\n") << 0;
    QTest::newRow("bare +OK, empty") << QByteArray("+OK\r\n.\r\n") << 0;
    // 40000 does not fit a signed 16-bit number, where it would turn into -25536.
    QTest::newRow("past 16 bits") << QByteArray("+OK\r\n40000 10\r\n.\r\n") << 40000;
    QTest::newRow("not a number") << QByteArray("+OK\r\nabc 10\r\n.\r\n") << 0;
    // A last line without a blank is not read as a number and size, so "1" counts for nothing.
    QTest::newRow("no size on the last line") << QByteArray("+OK\r\n1\r\n.\r\n") << 0;
}

void TestPopReplies::listTotal()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, total);
    QCOMPARE(ListTotal(reply), total);
}

void TestPopReplies::listLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("end");
    QTest::newRow("plain") << QByteArray("1 120") << 1 << 120 << false;
    QTest::newRow("big number") << QByteArray("40000 6000") << 40000 << 6000 << false;
    QTest::newRow("closing dot") << QByteArray(".") << 0 << 0 << true;
    // The number still counts when the size cannot be read; the size is then 0.
    QTest::newRow("size unreadable") << QByteArray("2 many") << 2 << 0 << false;
    // Number 0 marks a line to pass over, since POP3 numbers messages from 1. The readable size is
    // dropped with it.
    QTest::newRow("number unreadable: skipped") << QByteArray("x 120") << 0 << 0 << false;
    QTest::newRow("no blank") << QByteArray("5") << 0 << 0 << false;
    // Not the end mark: only "." sets end, so a caller must not wait for end alone when the text
    // has run out.
    QTest::newRow("past the list") << QByteArray("#ERR") << 0 << 0 << false;
}

void TestPopReplies::listLine()
{
    QFETCH(QByteArray, line);
    const ListLine parsed = ParseListLine(line);
    // QTEST compares with the column of that name and needs the same type, hence the casts to the
    // table's int.
    QTEST(int(parsed.number), "number");
    QTEST(int(parsed.size), "size");
    QTEST(parsed.end, "end");
}

void TestPopReplies::uidlRawId_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("rawId");
    // The raw id keeps its line end. Other tests look up records in this form, so trimming it
    // would change what is matched.
    QTest::newRow("abc") << QByteArray("+OK 1 abc\r\n") << QByteArray("abc\r\n");
    QTest::newRow("dovecot form") << QByteArray("+OK 12 00000001512c33a0\r\n") << QByteArray("00000001512c33a0\r\n");
    // Only the number and the blank after it are taken off; later blanks belong to the id.
    QTest::newRow("id with blanks kept") << QByteArray("+OK 3 a b\r\n") << QByteArray("a b\r\n");
    // With no number in front, what follows "+OK " is taken whole as the id.
    QTest::newRow("no message number") << QByteArray("+OK abc\r\n") << QByteArray("abc\r\n");
}

void TestPopReplies::uidlRawId()
{
    QFETCH(QByteArray, reply);
    QTEST(UidlRawId(reply), "rawId");
}

void TestPopReplies::uidlListing_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("number"); // 0: the line lists nothing, UIDL n is asked
    QTest::newRow("dovecot form") << QByteArray("12 00000001512c33a0") << 12;
    QTest::newRow("id with blanks kept") << QByteArray("3 a b") << 3;
    QTest::newRow("two blanks") << QByteArray("4  x") << 4;
    QTest::newRow("trailing blank") << QByteArray("5 y ") << 5;
    QTest::newRow("past 16 bits") << QByteArray("40000 z") << 40000;
    QTest::newRow("no id") << QByteArray("6") << 0;
    QTest::newRow("no number") << QByteArray("abc def") << 0;
    // Refused although it has an id, because 0 is no message number and stands for "not listed" in
    // this table.
    QTest::newRow("number 0") << QByteArray("0 q") << 0;
}

void TestPopReplies::uidlListing()
{
    // A listed id is byte for byte what UIDL n answers for the message, so
    // stored ids and archive names stay as they were.
    QFETCH(QByteArray, line);
    QFETCH(int, number);
    // The line is wrapped as a one-message listing here and as the reply to UIDL n below, so both
    // readers see the same bytes.
    const QHash<qint32, QByteArray> ids = UidlListing("+OK\r\n" + line + "\r\n.\r\n");
    // A line that cannot be used adds no entry at all, rather than one with an empty id.
    QCOMPARE(ids.size(), number == 0 ? 0 : 1);
    if (number != 0)
        QCOMPARE(ids.value(number), UidlRawId("+OK " + line + "\r\n"));
}

void TestPopReplies::replyText_data()
{
    QTest::addColumn<SocketOutcome>("outcome");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("complete") << SocketOutcome::Ok << QByteArray("+OK 1 ab\r\n") << QByteArray("+OK 1 ab\r\n");
    QTest::newRow("timed out, part came") << SocketOutcome::TimedOut << QByteArray("+OK 1 ab")
                                           << QByteArray("+OK 1 ab CONNECTION TIMEOUT");
    QTest::newRow("timed out, nothing came") << SocketOutcome::TimedOut << QByteArray()
                                              << QByteArray(" CONNECTION TIMEOUT");
    // A closed connection is shown with the same words as a time-out, and the part that did arrive
    // is kept in front of them.
    QTest::newRow("closed mid-reply") << SocketOutcome::Closed << QByteArray("+OK\r\n1 5\r\n")
                                      << QByteArray("+OK\r\n1 5\r\n CONNECTION TIMEOUT");
    // Nothing was sent, so there is no reply to show; the fixed text begins with "-ERR" like a
    // refusal.
    QTest::newRow("not sent") << SocketOutcome::SendFailed << QByteArray() << QByteArray("-ERR SEND FAILED");
}

void TestPopReplies::replyText()
{
    QFETCH(SocketOutcome, outcome);
    QFETCH(QByteArray, text);
    QTEST(ReplyText(SocketReply{outcome, text}), "shown");
}

void TestPopReplies::maskedPass()
{
    // One star for each character: "hunter2" has 7. The length can be seen, the password cannot.
    QCOMPARE(MaskedPassTrace("hunter2"), QByteArray("POP->: PASS *******"));
    QCOMPARE(MaskedPassTrace(""), QByteArray("POP->: PASS "));
}

void TestPopReplies::configName_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("alice") << "alice.conf";
    QTest::newRow("address") << QByteArray("alice@example.test") << "alice@example.test.conf";
    // Leading dots and each slash become "_", while dots further in stay: ".." gives "__", "/"
    // gives "_", the second ".." is kept, and so on. The result is one file name that cannot climb
    // out of its folder.
    QTest::newRow("parent folder") << QByteArray("../../etc/passwd") << "___.._etc_passwd.conf";
    QTest::newRow("backslashes") << QByteArray("..\\..\\x") << "___.._x.conf";
    QTest::newRow("hidden") << QByteArray(".profile") << "_profile.conf";
    QTest::newRow("only dots") << QByteArray("..") << "__.conf";
    // The length 5 is given because the text holds a NUL, at which the array would otherwise end
    // after "a", LF and "b".
    QTest::newRow("control characters") << QByteArray("a\nb\0c", 5) << "a_b_c.conf";
    // An empty user still needs a usable name; without the "_" the result would be the hidden file
    // ".conf".
    QTest::newRow("empty") << QByteArray() << "_.conf";
    // The user's bytes are read as Windows-1252, so E9 becomes é and F4 becomes ô.
    QTest::newRow("windows-1252") << QByteArray("j\xe9r\xf4me") << QString::fromUtf8("jérôme.conf");
}

void TestPopReplies::configName()
{
    QFETCH(QByteArray, user);
    QFETCH(QString, name);
    QCOMPARE(TunnelConfigName(user), name);
    // Checked for each row on its own, whatever name the table expects.
    QVERIFY(!TunnelConfigName(user).contains(QLatin1Char('/')));
}

void TestPopReplies::fillTemplate_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QByteArray>("filled");
    QTest::newRow("three words") << QByteArray("localport targetserver targetport")
                                 << QByteArray("61340 pop.example.test 995");
    // A word is filled in wherever it occurs, but only in this exact letter case, so "LocalPort"
    // stays.
    QTest::newRow("twice, case counts") << QByteArray("localport localport LocalPort checkHost = targetserver")
                                        << QByteArray("61340 61340 LocalPort checkHost = pop.example.test");
    QTest::newRow("nothing to fill") << QByteArray("client = yes") << QByteArray("client = yes");
    QTest::newRow("missing template") << QByteArray() << QByteArray();
}

void TestPopReplies::fillTemplate()
{
    QFETCH(QByteArray, templateText);
    QTEST(FillTunnelTemplate(templateText, 61340, "pop.example.test", 995), "filled");
}

void TestPopReplies::listeningTable_data()
{
    // The layout is that of Linux's /proc/net/tcp, whose first line holds only column titles.
    const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("listening");
    // Ports are written in hexadecimal after the address: EF9C is 61340. The state 0A means
    // listening.
    const QByteArray listen = header + "   0: 0100007F:EF9C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n";
    QTest::newRow("listening on 61340") << listen << 61340 << true;
    QTest::newRow("other port") << listen << 61341 << false;
    QTest::newRow("established, not listening")
        << QByteArray(header + "   1: 0100007F:EF9C 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n")
        << 61340 << false;
    // 110 is 6E and is padded to four digits; the remaining columns are cut short, as they play no
    // part.
    QTest::newRow("port 110 padded") << QByteArray(header + "   2: 00000000:006E 00000000:0000 0A 0 0 0 0 0 3\n") << 110
                                     << true;
    // The IPv6 table has longer addresses, so the port must be found by the colon and not by a
    // fixed position.
    QTest::newRow("ipv6 table")
        << QByteArray(header + "   0: 00000000000000000000000001000000:EF9C 00000000000000000000000000000000:0000 0A 0 0\n")
        << 61340 << true;
    QTest::newRow("empty") << QByteArray() << 61340 << false;
}

void TestPopReplies::listeningTable()
{
    QFETCH(QByteArray, table);
    QFETCH(int, port);
    QTEST(TableListensOn(table, quint16(port)), "listening");
}

QTEST_APPLESS_MAIN(TestPopReplies)
#include "tst_popreplies.moc"
