/*
 * Feeds hand-built mail texts to ClassMailHeaderReader and checks the header table, addresses and
 * IP trail it derives from them. Most tests build a text with message(), parse it through
 * readerFor() and then question the filled reader, so one Mail() call precedes the getters. The
 * pattern tests take the regular expressions themselves as the reference: the functions of
 * HeaderPatterns must return what plainSearch finds with the same pattern. The last test uses
 * large or odd input, where finishing matters and the results are only checked against loose
 * bounds.
 */
#include "support/PlainSearch.h"
#include "mail/ClassMailHeaderReader.h"
#include "mail/HeaderPatterns.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

using namespace HeaderPatterns;

namespace {
// Builds a CR LF message from header lines and a body.
QByteArray message(const QList<QByteArray> &headerLines, const QByteArray &body = "body")
{
    // The blank line follows the last header directly, and its first CR counts as part of the
    // header block. The value of the last header therefore ends in "\r", which is why tests that
    // compare exact values either expect it or put a filler header last.
    return headerLines.join("\r\n") + "\r\n\r\n" + body;
}

ClassMailHeaderReader readerFor(const QByteArray &text)
{
    ClassMailHeaderReader reader;
    reader.Mail(text);
    return reader;
}

}

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data only
// fills the table for its partner, which then runs once for each row.
class TestHeaderReader : public QObject {
    Q_OBJECT
private slots:
    void headerBlockEndsWithFirstCharacterOfBlankLine_data();
    void headerBlockEndsWithFirstCharacterOfBlankLine();
    void tableOrderAndJoining();
    void nonHeaderLinesJoinTheHeaderAbove();
    void headerItemNameForms_data();
    void headerItemNameForms();
    void readEmailAddressHeaderTakesKeyAsGiven();
    void senderAndRecipients_data();
    void senderAndRecipients();
    void receivedIPTrail_data();
    void receivedIPTrail();
    void sameTextKeepsParseNewTextReplacesIt();
    void emptyReaderAndMessageWithoutHeader();
    void patternsMatchPlainGlobalSearch_data();
    void patternsMatchPlainGlobalSearch();
    void patternsMatchPlainGlobalSearchOnRandomText();
    void hostileHeadersFinish_data();
    void hostileHeadersFinish();
};

void TestHeaderReader::headerBlockEndsWithFirstCharacterOfBlankLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("lastValue");
    QTest::newRow("CR LF keeps the CR") << QByteArray("A: 1\r\nB: 2\r\n\r\nbody") << QByteArray(" 2\r");
    QTest::newRow("LF only gains CR LF") << QByteArray("A: 1\nB: 2\n\nbody") << QByteArray(" 2\r\n");
    // The block runs up to the CR LF CR LF pair, so the LF LF inside it is ordinary text. "C: 3"
    // follows a bare LF, is not taken as a header of its own and ends up in the value of B.
    QTest::newRow("CR LF pair wins over an earlier LF LF")
        << QByteArray("A: 1\r\nB: 2\n\nC: 3\r\n\r\nbody") << QByteArray(" 2\n\nC: 3\r");
}

void TestHeaderReader::headerBlockEndsWithFirstCharacterOfBlankLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, lastValue);
    const ClassMailHeaderReader reader = readerFor(text);
    QCOMPARE(reader.HeaderItem("B"), lastValue);
    // A is followed by another header, so its value carries no line end, whichever style the text
    // uses.
    QCOMPARE(reader.HeaderItem("A"), QByteArray(" 1"));
}

void TestHeaderReader::tableOrderAndJoining()
{
    // Names are matched without regard to case, so the two Received lines share one entry and
    // their values are joined with CR LF. The line that starts with a tab continues the value
    // above it and keeps its tab.
    const ClassMailHeaderReader reader = readerFor(message({
        "Received: from a",
        "Subject: hello",
        "RECEIVED: from b",
        "\tcontinued",
        "To: x@y.org",
    }));
    // An appended entry moves to the end; values keep the blank after the colon.
    const QList<QByteArray> expected{
        "subject:  hello",
        "received:  from a\r\n from b\r\n\tcontinued",
        "to:  x@y.org\r",
    };
    // Each entry is the lower-case name, a colon, a blank and the value. As the value brings its
    // own leading blank, " hello" shows up as "subject:  hello" with two.
    QCOMPARE(reader.MailHeadersArray(), expected);
}

void TestHeaderReader::nonHeaderLinesJoinTheHeaderAbove()
{
    const ClassMailHeaderReader reader = readerFor(message({
        "stray line before any header",
        "X-A: one",
        "X-Flag:nospace",
        "word before: colon",
        "X-B: two",
    }));
    // A line opens a new entry only with a name free of blanks, a colon and a blank after it.
    // "X-Flag:nospace" lacks that blank and "word before: colon" has one inside the name, so both
    // are appended to X-A.
    QCOMPARE(reader.HeaderItem("x-a"), QByteArray(" one\r\nX-Flag:nospace\r\nword before: colon"));
    // The two entries are x-a and x-b. The stray first line has no header above it to join and
    // leaves no entry.
    QCOMPARE(reader.MailHeadersArray().size(), 2);
}

// These spellings must all reach the same entry: HeaderItem ignores case and accepts the name with
// its colon.
void TestHeaderReader::headerItemNameForms_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("as written") << QByteArray("Received");
    QTest::newRow("capitals") << QByteArray("RECEIVED");
    QTest::newRow("lower case") << QByteArray("received");
    QTest::newRow("trailing colon") << QByteArray("Received:");
}

void TestHeaderReader::headerItemNameForms()
{
    QFETCH(QByteArray, name);
    const ClassMailHeaderReader reader = readerFor(message({"Received: one", "received: two", "Subject: s"}));
    QCOMPARE(reader.HeaderItem(name), QByteArray(" one\r\n two"));
    QCOMPARE(reader.HeaderItem("Missing"), QByteArray());
}

void TestHeaderReader::readEmailAddressHeaderTakesKeyAsGiven()
{
    // Unlike HeaderItem, ReadEmailAddressHeader looks up exactly the key it is given, and the
    // table holds lower-case names. So "cc" finds the entry, while "Cc" and "Cc:" give an empty
    // result.
    const ClassMailHeaderReader reader = readerFor(message({"Cc: Ann@Example.com, bob@example.org", "X: y"}));
    QCOMPARE(reader.cc(), QByteArray("ann@example.com\r\nbob@example.org"));
    QCOMPARE(reader.ReadEmailAddressHeader("cc"), reader.cc());
    QCOMPARE(reader.ReadEmailAddressHeader("Cc:"), QByteArray());
    QCOMPARE(reader.ReadEmailAddressHeader("Cc"), QByteArray());
}

void TestHeaderReader::senderAndRecipients_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("cc");
    QTest::addColumn<QByteArray>("expectedFrom");
    QTest::addColumn<QByteArray>("expectedTo");
    QTest::addColumn<int>("recipients");

    QTest::newRow("last bracket kept as written")
        << QByteArray("From: <First@A.org> <Second@B.org>") << QByteArray("To: a@b.org, c@d.org")
        << QByteArray("Cc: e@f.org") << QByteArray("Second@B.org") << QByteArray("a@b.org\r\nc@d.org") << 3;
    QTest::newRow("bare address lower-cased")
        << QByteArray("From: Ann.Lee@Example.COM") << QByteArray("To: <Bob@X.org>, carl@y.org") << QByteArray()
        << QByteArray("ann.lee@example.com") << QByteArray("Bob@X.org") << 1;
    // "<>" yields no capture, so the bare address after it is taken. The empty To leaves that
    // header out of the message, and the one recipient comes from Cc.
    QTest::newRow("empty brackets fall back to the pattern")
        << QByteArray("From: <> bounce@list.example.net") << QByteArray() << QByteArray("Cc: one@x.org")
        << QByteArray("bounce@list.example.net") << QByteArray() << 1;
    // The domain part of the pattern is optional but needs a dot. "a@localhost" therefore matches
    // only as "a@", which still counts as a recipient.
    QTest::newRow("local part and @ without a domain")
        << QByteArray("From: someone@ (no domain)") << QByteArray("To: a@localhost") << QByteArray()
        << QByteArray("someone@") << QByteArray("a@") << 1;
    // The line feed between "<a" and "b>" breaks the bracket, so To falls back to the bare
    // address. From holds no @ at all and gives an empty sender.
    QTest::newRow("bracket cannot span a line feed")
        << QByteArray("From: x") << QByteArray("To: <a\r\n b>, c@d.org") << QByteArray() << QByteArray()
        << QByteArray("c@d.org") << 1;
}

void TestHeaderReader::senderAndRecipients()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, cc);
    QFETCH(QByteArray, expectedFrom);
    QFETCH(QByteArray, expectedTo);
    QFETCH(int, recipients);
    // An empty To or Cc column means that the header is absent, not that it is present with an
    // empty value.
    QList<QByteArray> lines{from};
    if (!to.isEmpty())
        lines.append(to);
    if (!cc.isEmpty())
        lines.append(cc);
    lines.append("Subject: s"); // keeps the CR of the last line away from the addresses
    const ClassMailHeaderReader reader = readerFor(message(lines));
    QCOMPARE(reader.from(), expectedFrom);
    QCOMPARE(reader.FromSMTPAddress(), expectedFrom);
    QCOMPARE(reader.MailTo(), expectedTo);
    QCOMPARE(int(reader.NumberOfRecipients()), recipients);
}

void TestHeaderReader::receivedIPTrail_data()
{
    QTest::addColumn<QList<QByteArray>>("received");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("hops");
    QTest::addColumn<QByteArray>("trail");
    QTest::newRow("repeated relay") << QList<QByteArray>{"Received: from a [10.0.0.1]", "Received: from b (192.168.1.1)",
                                                         "Received: from c 10.0.0.1"}
                                    << QByteArray("10.0.0.1") << 2 << QByteArray("(Source)192.168.1.1 -> 10.0.0.1");
    QTest::newRow("single") << QList<QByteArray>{"Received: from x [203.0.113.9] by y"} << QByteArray("203.0.113.9")
                            << 1 << QByteArray("(Source)203.0.113.9");
    QTest::newRow("none") << QList<QByteArray>{"Received: from localhost"} << QByteArray() << 0
                          << QByteArray("No IP trail found");
}

void TestHeaderReader::receivedIPTrail()
{
    QFETCH(QList<QByteArray>, received);
    QFETCH(QByteArray, first);
    QFETCH(int, hops);
    QFETCH(QByteArray, trail);
    const ClassMailHeaderReader reader = readerFor(message(received + QList<QByteArray>{"Subject: s"}));
    QCOMPARE(reader.FirstReceivedFromIP(), first);
    QCOMPARE(int(reader.IPHopCount()), hops);
    QCOMPARE(reader.IPTrail(), trail);
}

void TestHeaderReader::sameTextKeepsParseNewTextReplacesIt()
{
    const QByteArray text = message({"Subject: one", "X: y"});
    ClassMailHeaderReader reader;
    reader.Mail(text);
    // This entry exists in the table but not in the text. It serves as a marker: parsing the text
    // again would wipe it out.
    reader.MailHeaders("Other: header\r");
    reader.Mail(text); // same text: the table is not rebuilt
    QCOMPARE(reader.HeaderItem("other"), QByteArray(" header\r"));
    // The reader keeps none of a text's bytes: a large message it has read
    // is not held on after its relay.
    QVERIFY(text.isDetached());
    // A different text must clear the table first, so both the marker and the old Subject are gone
    // afterwards.
    reader.Mail(message({"To: a@b.org", "X: z"}));
    QCOMPARE(reader.HeaderItem("other"), QByteArray());
    QCOMPARE(reader.HeaderItem("subject"), QByteArray());
    QCOMPARE(reader.MailTo(), QByteArray("a@b.org"));
}

void TestHeaderReader::emptyReaderAndMessageWithoutHeader()
{
    ClassMailHeaderReader reader;
    // The first round questions a reader that has never seen a text, the second one that was given
    // a text without a blank line. Both must give the same empty answers, even though that text
    // holds lines that look like headers.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(reader.from(), QByteArray());
        QCOMPARE(reader.MailTo(), QByteArray());
        QCOMPARE(reader.cc(), QByteArray());
        QCOMPARE(reader.FirstReceivedFromIP(), QByteArray());
        QCOMPARE(int(reader.NumberOfRecipients()), 0);
        QCOMPARE(int(reader.IPHopCount()), 0);
        QCOMPARE(reader.IPTrail(), QByteArray("No IP trail found"));
        QVERIFY(reader.MailHeadersArray().isEmpty());
        // No blank line at all: the whole text is body.
        reader.Mail("From: a@b.org\r\nTo: c@d.org\r\nReceived: [10.1.1.1]\r\n");
    }
}

void TestHeaderReader::patternsMatchPlainGlobalSearch_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("dotted local parts") << QByteArray("a.b@c.d x..y@z.q .lead@x.org trail.@x.org");
    QTest::newRow("chained at signs") << QByteArray("a@b.c@d e@f@g.h @@ x@");
    QTest::newRow("labels and hyphens") << QByteArray("u@-bad.org u@ok-.org u@a-b.c-d.e-f. u@1.2.3.4");
    QTest::newRow("specials") << QByteArray("!#$%&'*+/=?^_`{|}~-@x.y A+B@EXAMPLE.COM");
    QTest::newRow("brackets") << QByteArray("<a> <<b>> <c\n<d> e> <> <\r> x<y<z>");
}

void TestHeaderReader::patternsMatchPlainGlobalSearch()
{
    QFETCH(QByteArray, text);
    // Addresses are compared as whole matches, group 0. Brackets are compared by group 1, the text
    // between them.
    QCOMPARE(EmailAddressMatches(text), plainSearch(kEmailPattern, text, 0));
    QCOMPARE(AngleBracketCaptures(text), plainSearch(kAnglePattern, text, 1));
}

void TestHeaderReader::patternsMatchPlainGlobalSearchOnRandomText()
{
    // Short texts over the characters that steer the patterns.
    static const char kAlphabet[] = "aZ9.@-<>\n\r _!";
    // The fixed seed makes each run draw the same texts, so a failure can be repeated.
    QRandomGenerator random(20240517);
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        // The upper bound is left out, so a text has 1 to 39 characters. In the draw below, sizeof
        // also counts the closing NUL of the alphabet, and the subtraction keeps that NUL from
        // being drawn.
        const int length = random.bounded(1, 40);
        for (int i = 0; i < length; ++i)
            text.append(kAlphabet[random.bounded(int(sizeof kAlphabet) - 1)]);
        QCOMPARE(EmailAddressMatches(text), plainSearch(kEmailPattern, text, 0));
        QCOMPARE(AngleBracketCaptures(text), plainSearch(kAnglePattern, text, 1));
    }
}

void TestHeaderReader::hostileHeadersFinish_data()
{
    QTest::addColumn<QByteArray>("text");
    // This gives 100,000 characters of "a." and then a second dot right before the @, so no local
    // part can end there. A search that started anew at each character and read on to the @ would
    // need about 5 billion steps.
    const QByteArray longLocal = QByteArray("a.").repeated(50000) + ".@";
    QTest::newRow("long local parts that fail")
        << message({"From: " + longLocal, "To: " + longLocal, "Cc: " + longLocal, "X: y"});
    QTest::newRow("open brackets") << message({"From: " + QByteArray(100000, '<') + "\r\n>", "To: " + QByteArray(100000, '<')});
    // The 34 bytes repeated 30,000 times make 1.02 million. They are passed as one list item that
    // brings its own line ends.
    QTest::newRow("megabyte of headers") << message({QByteArray("Received: from h [1.2.3.4] x@y.z\r\n").repeated(30000)});
    // Builds 60,000 different names with a Received line after each. As an appended entry moves to
    // the end of the table, this costs most where a lookup or a move walks through all entries.
    QTest::newRow("megabyte of names") << [] {
        QByteArray text;
        for (int i = 0; i < 60000; ++i)
            text += "H" + QByteArray::number(i) + ": v\r\nReceived: 9.9.9." + QByteArray::number(i % 256) + "\r\n";
        return text + "\r\nbody";
    }();
    static const char kWithNuls[] = "From: a\0b@c.d <e\0f>\r\nTo\0: x\r\n\r\n\0";
    // The explicit length keeps the NUL bytes inside the text. Built from the pointer alone, the
    // array would stop at the first one.
    QTest::newRow("NUL bytes") << QByteArray(kWithNuls, sizeof kWithNuls - 1);
    QTest::newRow("digits only") << message({"Received: " + QByteArray(100000, '1')});
    QTest::newRow("no header") << QByteArray(200000, 'x');
}

void TestHeaderReader::hostileHeadersFinish()
{
    QFETCH(QByteArray, text);
    const ClassMailHeaderReader reader = readerFor(text);
    // Reaching the end at all is the point; the values only have to be sane.
    QVERIFY(reader.from().size() <= text.size());
    QVERIFY(reader.MailTo().size() <= text.size());
    QVERIFY(reader.cc().size() <= text.size());
    QVERIFY(reader.NumberOfRecipients() >= 0);
    QVERIFY(reader.IPHopCount() >= 0);
    QVERIFY(!reader.IPTrail().isEmpty());
    QVERIFY(reader.FirstReceivedFromIP().size() <= 15);
    QVERIFY(reader.MailHeadersArray().size() <= text.size());
}

QTEST_GUILESS_MAIN(TestHeaderReader)
#include "tst_headerreader.moc"
