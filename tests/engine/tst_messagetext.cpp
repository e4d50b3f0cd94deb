#include "engine/MessageText.h"

#include <QtTest>

class TestMessageText : public QObject {
    Q_OBJECT
private slots:
    void messageLine_data();
    void messageLine();
    void readHeaderFollowsTheMessage();
};

void TestMessageText::messageLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray list("+OK\r\n1 10\r\n\r\n2 20\r\n.\r\n");
    QTest::newRow("status line") << list << 1 << QByteArray("+OK");
    QTest::newRow("empty lines are skipped") << list << 3 << QByteArray("2 20");
    QTest::newRow("closing dot") << list << 4 << QByteArray(".");
    QTest::newRow("beyond the end") << list << 5 << QByteArray("#ERR");
    QTest::newRow("empty first line counts") << QByteArray("\r\nx\r\n") << 1 << QByteArray();
    QTest::newRow("unterminated last piece") << QByteArray("a\r\nb") << 2 << QByteArray("#ERR");
    QTest::newRow("no text") << QByteArray() << 1 << QByteArray("#ERR");
}

void TestMessageText::messageLine()
{
    QFETCH(QByteArray, text);
    QFETCH(int, n);
    QFETCH(QByteArray, expected);
    QCOMPARE(GetMessageLine(text, qint16(n)), expected);
}

void TestMessageText::readHeaderFollowsTheMessage()
{
    HeaderLookup lookup;
    const QByteArray first("From: a@b.org\r\nSubject: one\r\n\r\nbody");
    const QByteArray second("Subject: two\r\nX: y\r\n\r\nbody");
    QCOMPARE(lookup.ReadHeader(first, "From:"), QByteArray(" a@b.org"));
    QCOMPARE(lookup.ReadHeader(first, "subject"), QByteArray(" one\r"));
    QCOMPARE(lookup.ReadHeader(second, "Subject:"), QByteArray(" two"));
    QCOMPARE(lookup.ReadHeader(second, "From:"), QByteArray());
}

QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_messagetext.moc"
