/*
 * Checks the text forms under which messages are identified. StandardMsgID() writes each byte of a
 * raw id as a decimal number, with "x" between them; MessageIdFromHeader() does the same after
 * trimming blanks; MadeMessageID() builds an id from digest, size and, when known, date and
 * sender, for messages that bring none of their own. Each function has a table of inputs and exact
 * results.
 */
#include "engine/MessageIds.h"

#include <QtTest>
#include <optional>

namespace {
// SHA-256 of "abc" and of nothing.
const QByteArray kAbcDigest("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
// Expected where nothing is left once the status line is taken off.
const QByteArray kEmptyDigest("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// QtTest keeps table values in QVariant, which can hold the optional only once it is declared as a
// metatype.
Q_DECLARE_METATYPE(std::optional<DateAndSender>)

class TestMessageIds : public QObject {
    Q_OBJECT
private slots:
    void standardMsgID_data();
    void standardMsgID();
    void messageIdFromHeader_data();
    void messageIdFromHeader();
    void madeMessageID_data();
    void madeMessageID();
};

void TestMessageIds::standardMsgID_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray("0");
    QTest::newRow("A") << QByteArray("A") << QByteArray("65");
    QTest::newRow("<ab>") << QByteArray("<ab>") << QByteArray("60x97x98x62");
    // The line end counts as part of the id: CR and LF become 13 and 10.
    QTest::newRow("UIDL with CR LF") << QByteArray("abc\r\n") << QByteArray("97x98x99x13x10");
    // Bytes are taken as unsigned, so 0xE9 gives 233 and not a negative number.
    QTest::newRow("byte 233") << QByteArray("\xe9") << QByteArray("233");
    // The explicit length of 2 is needed because the NUL would otherwise end the string before the
    // second byte.
    QTest::newRow("NUL and 255") << QByteArray("\0\xff", 2) << QByteArray("0x255");
}

void TestMessageIds::standardMsgID()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, expected);
    QCOMPARE(StandardMsgID(raw), expected);
}

void TestMessageIds::messageIdFromHeader_data()
{
    QTest::addColumn<QByteArray>("value"); // as the header reader gives it
    QTest::addColumn<QByteArray>("expected");
    // A missing header gives "0", the same as an empty raw id, so all messages without a
    // Message-ID share this one id.
    QTest::newRow("no header") << QByteArray() << QByteArray("0");
    QTest::newRow("blanks only") << QByteArray("   ") << QByteArray("0");
    QTest::newRow("blank after the colon") << QByteArray(" <a@b>") << QByteArray("60x97x64x98x62");
    QTest::newRow("blanks on both sides") << QByteArray("  <a@b>  ") << QByteArray("60x97x64x98x62");
    // Only blanks go: a tab or a CR is part of the id.
    QTest::newRow("tab kept") << QByteArray("\t<a>") << QByteArray("9x60x97x62");
    QTest::newRow("CR kept") << QByteArray(" <a>\r") << QByteArray("60x97x62x13");
}

void TestMessageIds::messageIdFromHeader()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(MessageIdFromHeader(value), expected);
}

void TestMessageIds::madeMessageID_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<std::optional<DateAndSender>>("dated");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("earlierForm");

    // The date is written as day, month, year, then the time: 01032009140509. The sender's leading
    // blank, left from the header, separates the two.
    const DateAndSender ann{OleDate::fromParts(2009, 3, 1, 14, 5, 9), " Ann <ann@example.org>"};
    const QByteArray annEarlier("01032009140509 Ann <ann@example.org>");
    QTest::newRow("undated: the digest and the size")
        << QByteArray("abc") << 3 << std::optional<DateAndSender>() << kAbcDigest + " 3" << QByteArray();
    QTest::newRow("dated: date, sender, digest")
        << QByteArray("abc") << 3 << std::optional(ann) << annEarlier + ' ' + kAbcDigest + " 3" << annEarlier;
    // The size is passed beside the text, not measured from it: the same "abc" with 120 gives the
    // same digest but another id.
    QTest::newRow("another size, another id")
        << QByteArray("abc") << 120 << std::optional<DateAndSender>() << kAbcDigest + " 120" << QByteArray();
    // The server's status line is not part of the message.
    QTest::newRow("TOP reply with a status line")
        << QByteArray("+OK 3 octets\r\nabc") << 3 << std::optional<DateAndSender>() << kAbcDigest + " 3"
        << QByteArray();
    QTest::newRow("status line alone") << QByteArray("+OK\r\n") << 0 << std::optional<DateAndSender>()
                                       << kEmptyDigest + " 0" << QByteArray();
    // With no line end the whole text counts as the status line, so the digest is that of nothing.
    QTest::newRow("status line without its end")
        << QByteArray("+OK abc") << 0 << std::optional<DateAndSender>() << kEmptyDigest + " 0" << QByteArray();
    // Without a sender the earlier form is the date alone, with no blank at its end; the blank in
    // the id comes before the digest.
    QTest::newRow("dated, no From header")
        << QByteArray("abc") << 3 << std::optional(DateAndSender{ann.received, {}})
        << QByteArray("01032009140509 ") + kAbcDigest + " 3" << QByteArray("01032009140509");
}

void TestMessageIds::madeMessageID()
{
    QFETCH(QByteArray, text);
    QFETCH(int, size);
    QFETCH(std::optional<DateAndSender>, dated);
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, earlierForm);
    const MadeMessageId made = MadeMessageID(text, size, dated);
    QCOMPARE(made.id, id);
    // Empty for an undated message, since the earlier form is made of date and sender.
    QCOMPARE(made.earlierForm, earlierForm);
}

// These functions work on their arguments alone, so no application object is made.
QTEST_APPLESS_MAIN(TestMessageIds)
#include "tst_messageids.moc"
