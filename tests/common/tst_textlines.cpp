/*
 * Checks by tables how text is cut into lines and how its blanks are trimmed. GetMessageLine
 * fetches one line by its number, counted from 1, and answers "#ERR" where there is none, while
 * MessageLines returns the lines together and must agree with it. SplitAt is the plain splitter:
 * it keeps the empty pieces and the unterminated last piece.
 */
#include "common/TextLines.h"

#include <QtTest>

// The one line splitter and the one trim, driven by tables.
class TestTextLines : public QObject {
    Q_OBJECT
private slots:
    void messageLine_data();
    void messageLine();
    void messageLinesMatchGetMessageLine_data();
    void messageLinesMatchGetMessageLine();
    void splitAt_data();
    void splitAt();
    void trimBlanks_data();
    void trimBlanks();
};

void TestTextLines::messageLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray list("+OK\r\n1 10\r\n\r\n2 20\r\n.\r\n");
    QTest::newRow("status line") << list << 1 << QByteArray("+OK");
    QTest::newRow("empty lines are skipped") << list << 3 << QByteArray("2 20");
    QTest::newRow("closing dot") << list << 4 << QByteArray(".");
    QTest::newRow("beyond the end") << list << 5 << QByteArray("#ERR");
    // Only an empty line at the very start has a number. It gives empty text, which differs from
    // "#ERR".
    QTest::newRow("empty first line counts") << QByteArray("\r\nx\r\n") << 1 << QByteArray();
    // The "b" has no line end after it, so it does not count as a line yet.
    QTest::newRow("unterminated last piece") << QByteArray("a\r\nb") << 2 << QByteArray("#ERR");
    QTest::newRow("no text") << QByteArray() << 1 << QByteArray("#ERR");
}

void TestTextLines::messageLine()
{
    QFETCH(QByteArray, text);
    QFETCH(int, n);
    QFETCH(QByteArray, expected);
    QCOMPARE(GetMessageLine(text, qint16(n)), expected);
}

void TestTextLines::messageLinesMatchGetMessageLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("list with empty line") << QByteArray("+OK\r\n1 10\r\n\r\n2 20\r\n.\r\n");
    QTest::newRow("unterminated last piece") << QByteArray("+OK\r\n1 10\r\n2 2");
    QTest::newRow("empty first line") << QByteArray("\r\nabc\r\n");
    // No result is written down for these texts; the test only demands that both functions agree.
    QTest::newRow("bare CRs") << QByteArray("a\rb\r\rc\r");
    QTest::newRow("empty") << QByteArray();
}

void TestTextLines::messageLinesMatchGetMessageLine()
{
    QFETCH(QByteArray, text);
    const QByteArrayList lines = MessageLines(text);
    // Goes two numbers past the last line, so the "#ERR" answers are compared as well, even for an
    // empty list.
    for (qint16 n = 1; n <= lines.size() + 2; ++n)
        QCOMPARE(n <= lines.size() ? lines.at(n - 1) : QByteArray("#ERR"), GetMessageLine(text, n));
}

void TestTextLines::splitAt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::newRow("two") << QByteArray("a\r\nb") << QByteArray("\r\n") << QByteArrayList{"a", "b"};
    // Three separators give four pieces: one before, one between each pair and one after the last.
    QTest::newRow("empty pieces kept") << QByteArray("\r\na\r\n\r\n") << QByteArray("\r\n")
                                       << QByteArrayList{"", "a", "", ""};
    QTest::newRow("empty text: one empty piece") << QByteArray() << QByteArray("\r\n") << QByteArrayList{""};
    QTest::newRow("a lone CR is no separator") << QByteArray("a\rb") << QByteArray("\r\n") << QByteArrayList{"a\rb"};
    QTest::newRow("one byte") << QByteArray("x\ny\n") << QByteArray("\n") << QByteArrayList{"x", "y", ""};
}

void TestTextLines::splitAt()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, separator);
    // QTEST compares with the named column of the current row, so that column needs no QFETCH.
    QTEST(SplitAt(text, separator), "pieces");
}

void TestTextLines::trimBlanks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("trimmed");
    QTest::newRow("both ends") << QByteArray("  a b  ") << QByteArray("a b");
    QTest::newRow("only blanks") << QByteArray("   ") << QByteArray();
    // Only spaces are cut, and cutting stops at the first other byte, so the tab and the line end
    // stay.
    QTest::newRow("tabs and line ends stay") << QByteArray(" \tx\r\n ") << QByteArray("\tx\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestTextLines::trimBlanks()
{
    QFETCH(QByteArray, text);
    QTEST(TrimBlanks(text).toByteArray(), "trimmed");
}

QTEST_GUILESS_MAIN(TestTextLines)
#include "tst_textlines.moc"
