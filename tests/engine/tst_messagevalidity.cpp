/*
 * Feeds raw message texts to CheckMessageValidity and checks the cleaned text and the summary it
 * writes through its second argument. A header line goes when its first colon, not at the line's
 * start, has no blank after it; the blank line ends the header, and what follows is left alone.
 * Each row of the data slot is run once by the test slot, which passes the input first as a
 * constant and then as a moved array.
 */
#include "engine/MessageValidity.h"

#include <QtTest>

class TestMessageValidity : public QObject {
    Q_OBJECT
private slots:
    void cleansHeaderOnly_data();
    void cleansHeaderOnly();
};

void TestMessageValidity::cleansHeaderOnly_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("summary");

    QTest::newRow("one malformed line")
        << QByteArray("Subject: hi\r\nX-Flag:on\r\n\r\nbody X:y\r\n") << QByteArray("Subject: hi\r\n\r\nbody X:y\r\n")
        << "One invalid header line removed";
    QTest::newRow("colon at the end of the line")
        << QByteArray("Subject: hi\r\nX-Empty:\r\n\r\nb") << QByteArray("Subject: hi\r\n\r\nb")
        << "One invalid header line removed";
    // The line "B:2" goes alone: its folded part has no colon of its own, stays, and so now
    // continues "A: 1".
    QTest::newRow("continuation stays after a dropped line")
        << QByteArray("A: 1\r\nB:2\r\n\tmore\r\n\r\nb") << QByteArray("A: 1\r\n\tmore\r\n\r\nb")
        << "One invalid header line removed";
    // The time 10:00:00 holds colons without a blank after them, but "Date:" has already settled
    // the line.
    QTest::newRow("only the first colon counts")
        << QByteArray("Date: Tue, 01 Jan 2008 10:00:00 +0100\r\n\r\nb")
        << QByteArray("Date: Tue, 01 Jan 2008 10:00:00 +0100\r\n\r\nb") << "Message passed validity check";
    QTest::newRow("no colon, or colon first, stays")
        << QByteArray("word\r\n:x\r\n\r\nb") << QByteArray("word\r\n:x\r\n\r\nb") << "Message passed validity check";
    QTest::newRow("three malformed lines")
        << QByteArray("a:1\r\nb:2\r\nOk: 3\r\nc:3\r\n\r\nb") << QByteArray("Ok: 3\r\n\r\nb")
        << "3 invalid header lines removed";
    // The last line "tail:x" has no line end and stays, so only "a:1" is counted.
    QTest::newRow("header only, no blank line")
        << QByteArray("a:1\r\nOk: 2\r\ntail:x") << QByteArray("Ok: 2\r\ntail:x") << "One invalid header line removed";
    QTest::newRow("body untouched however it looks")
        << QByteArray("A: 1\r\n\r\nX:y\r\n\r\nZ:w") << QByteArray("A: 1\r\n\r\nX:y\r\n\r\nZ:w")
        << "Message passed validity check";
    QTest::newRow("no header at all: body untouched")
        << QByteArray("\r\nX:y\r\n\r\nbody") << QByteArray("\r\nX:y\r\n\r\nbody") << "Message passed validity check";
    QTest::newRow("empty text") << QByteArray() << QByteArray() << "Message passed validity check";
}

void TestMessageValidity::cleansHeaderOnly()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, summary);
    // A preset text shows that the summary is replaced even when nothing was removed.
    QString got = QStringLiteral("stale");
    QCOMPARE(CheckMessageValidity(input, got), expected);
    QCOMPARE(got, summary);

    // A message handed over is cleaned where it lies, never copied.
    QByteArray handed(input.constData(), input.size());
    // The address is noted before the move, as the array may not be read for it afterwards.
    const char *const bytes = handed.constData();
    const QByteArray cleaned = CheckMessageValidity(std::move(handed), got);
    QCOMPARE(cleaned, expected);
    // An empty array has no text whose place could be compared.
    if (!input.isEmpty())
        QCOMPARE(static_cast<const void *>(cleaned.constData()), static_cast<const void *>(bytes));
}

QTEST_GUILESS_MAIN(TestMessageValidity)
#include "tst_messagevalidity.moc"
