#include "logging/PeerText.h"

#include <QtTest>

class TestPeerText : public QObject {
    Q_OBJECT
private slots:
    void shown_data();
    void shown();
};

void TestPeerText::shown_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain text") << QByteArray("+OK 2 messages") << QByteArray("+OK 2 messages");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("closing CR LF dropped") << QByteArray("-ERR no such user\r\n") << QByteArray("-ERR no such user");
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << QByteArray();
    QTest::newRow("only one closing CR LF dropped") << QByteArray("a\r\n\r\n") << QByteArray("a\\x0D\\x0A");
    QTest::newRow("closing LF alone kept, escaped") << QByteArray("a\n") << QByteArray("a\\x0A");
    QTest::newRow("closing CR alone kept, escaped") << QByteArray("a\r") << QByteArray("a\\x0D");
    QTest::newRow("line feed cannot start a line")
        << QByteArray("DUP\n18/12/2026 05:00:00   Tidewell closed.\r\n")
        << QByteArray("DUP\\x0A18/12/2026 05:00:00   Tidewell closed.");
    QTest::newRow("inner CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\\x0D\\x0Ab");
    QTest::newRow("NUL, tab, escape, DEL")
        << QByteArray("\0x\t\x1b[31m\x7f", 9) << QByteArray("\\x00x\\x09\\x1B[31m\\x7F");
    QTest::newRow("edges kept: blank, tilde, 8-bit")
        << QByteArray(" ~\x80\xe9\xff") << QByteArray(" ~\x80\xe9\xff");
    QTest::newRow("a backslash passes") << QByteArray("C:\\x0A") << QByteArray("C:\\x0A");
}

void TestPeerText::shown()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(PeerText(text), shown);
}

QTEST_MAIN(TestPeerText)
#include "tst_peertext.moc"
