/*
 * Checks the two functions that make a mail server's reply fit for the log. PeerText() turns a
 * whole reply into one line, with control characters written as \x and two hex digits; PeerLines()
 * first splits the reply at each CR LF and gives one such line per piece. Both are pure functions,
 * so the tests are tables of input and expected output.
 */
#include "logging/PeerText.h"

#include <QtTest>

class TestPeerText : public QObject {
    Q_OBJECT
private slots:
    void shown_data();
    void shown();
    void lines_data();
    void lines();
};

void TestPeerText::shown_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain text") << QByteArray("+OK 2 messages") << QByteArray("+OK 2 messages");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("closing CR LF dropped") << QByteArray("-ERR no such user\r\n") << QByteArray("-ERR no such user");
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << QByteArray();
    // Just the last pair is the reply's own ending; the one before it is content and is escaped.
    QTest::newRow("only one closing CR LF dropped") << QByteArray("a\r\n\r\n") << QByteArray("a\\x0D\\x0A");
    QTest::newRow("closing LF alone kept, escaped") << QByteArray("a\n") << QByteArray("a\\x0A");
    QTest::newRow("closing CR alone kept, escaped") << QByteArray("a\r") << QByteArray("a\\x0D");
    // Left as it is, the line feed would make the rest of the reply look like a separate log entry
    // with its own stamp.
    QTest::newRow("line feed cannot start a line")
        << QByteArray("DUP\n18/12/2026 05:00:00   Tidewell closed.\r\n")
        << QByteArray("DUP\\x0A18/12/2026 05:00:00   Tidewell closed.");
    QTest::newRow("inner CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\\x0D\\x0Ab");
    // The length is given because a QByteArray made from a plain literal ends at the first NUL,
    // which here would leave it empty.
    QTest::newRow("NUL, tab, escape, DEL")
        << QByteArray("\0x\t\x1b[31m\x7f", 9) << QByteArray("\\x00x\\x09\\x1B[31m\\x7F");
    // Blank and tilde are the first and last printable ASCII characters, so an escape range one
    // too wide fails here.
    QTest::newRow("edges kept: blank, tilde, 8-bit")
        << QByteArray(" ~\x80\xe9\xff") << QByteArray(" ~\x80\xe9\xff");
    // Decoded as Windows-1252 these five are C1 controls; their neighbours are
    // printable (the euro sign, S caron, Y diaeresis...).
    QTest::newRow("the five undefined in Windows-1252")
        << QByteArray("\x81\x8d\x8f\x90\x9d[2J") << QByteArray("\\x81\\x8D\\x8F\\x90\\x9D[2J");
    QTest::newRow("their neighbours pass")
        << QByteArray("\x80\x82\x8c\x8e\x91\x9c\x9e\x9f\xa0") << QByteArray("\x80\x82\x8c\x8e\x91\x9c\x9e\x9f\xa0");
    // Backslashes are not doubled, so the escaped form is for reading and cannot be turned back
    // into the original bytes.
    QTest::newRow("a backslash passes") << QByteArray("C:\\x0A") << QByteArray("C:\\x0A");
}

void TestPeerText::shown()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(PeerText(text), shown);
}

void TestPeerText::lines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("one line") << QByteArray("+OK ready\r\n") << QByteArrayList{"+OK ready"};
    // An empty reply still gives one entry, so it leaves a trace in the log.
    QTest::newRow("empty reply, one empty line") << QByteArray() << QByteArrayList{""};
    // The closing CR LF ends the last line and does not open an empty one after it.
    QTest::newRow("listing, line by line")
        << QByteArray("+OK\r\n1 a\r\n2 b\r\n.\r\n") << QByteArrayList{"+OK", "1 a", "2 b", "."};
    QTest::newRow("cut short, last piece kept")
        << QByteArray("+OK\r\n1 a CONNECTION TIMEOUT") << QByteArrayList{"+OK", "1 a CONNECTION TIMEOUT"};
    // Only the pair CR LF splits. A single LF or CR is escaped, so a server cannot add log lines
    // with it.
    QTest::newRow("bare LF and CR stay inside their line")
        << QByteArray("+OK\r\n1 a\nforged\rx\r\n.\r\n") << QByteArrayList{"+OK", "1 a\\x0Aforged\\x0Dx", "."};
    QTest::newRow("empty line kept") << QByteArray("250-a\r\n\r\n250 b\r\n") << QByteArrayList{"250-a", "", "250 b"};
    // The length of 18 keeps the NUL and the CR LF after it, which a plain literal would cut off.
    QTest::newRow("controls in each line")
        << QByteArray("220 \x1b[2J\r\n250 \x9d\x00\r\n", 18) << QByteArrayList{"220 \\x1B[2J", "250 \\x9D\\x00"};
}

// A reply of several lines is one log line per reply line, each escaped.
void TestPeerText::lines()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    QCOMPARE(PeerLines(text), lines);
}

QTEST_MAIN(TestPeerText)
#include "tst_peertext.moc"
