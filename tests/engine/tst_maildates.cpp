/*
 * Checks how mail dates are read and brought to GMT: time zone rules, the date taken from a
 * message's headers, and the two date parsers. Most tests are tables whose expected dates are
 * written as text in the kStamp form. The fake clock supplies local time and zone, and init() sets
 * both again before each row, so a zone set by one test cannot reach the next.
 * GetMailReceivedDate() brings the pieces together: it takes a date from the headers, else from
 * the caller's lookup, else from the clock.
 */
#include "engine/MailDates.h"
#include "engine/MessageText.h"
#include "support/FakeClock.h"
#include "support/LogFileCapture.h"

#include <QtTest>

namespace {
// In this format "mm" is the month after the year and the minutes after the hours: 10:20:30 on 1
// January 2008 gives "2008-01-01 10:20:30". Qt's own formats need "MM" for the month.
const QString kStamp = QStringLiteral("yyyy-mm-dd hh:mm:ss");

QByteArray withHeader(const QByteArray &headerLine)
{
    // The header line is passed without its line end. It stands between two others, so it is not
    // the last header of the message.
    return "From: a@b.org\r\n" + headerLine + "\r\nSubject: s\r\n\r\nbody";
}
}

class TestMailDates : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void gmtTimeBiasRule_data();
    void gmtTimeBiasRule();
    void zoneFromLocalTime_data();
    void zoneFromLocalTime();
    void receivedDate_data();
    void receivedDate();
    void oddDateIsLogged();
    void dateWithoutHeaderUsesStoredDateOrClock();
    void zoneFields_data();
    void zoneFields();
    void parseMailDate_data();
    void parseMailDate();
    void monthFromName_data();
    void monthFromName();
    void headerDateForms_data();
    void headerDateForms();

private:
    std::unique_ptr<LogFileCapture> m_log;
    // Handed to the date functions in place of the system clock, which keeps the expected times
    // fixed.
    FakeClock m_clock;
};

void TestMailDates::initTestCase()
{
    m_log = std::make_unique<LogFileCapture>(4);
}

void TestMailDates::init()
{
    m_log->clear();
    // Noon on 1 June 2008 is the local time from which the expected GMT values in the bias and
    // zone tables are counted.
    m_clock.local = OleDate::fromParts(2008, 6, 1, 12, 0, 0);
    m_clock.zone = ZoneInformation{};
}

void TestMailDates::gmtTimeBiasRule_data()
{
    // Biases are minutes added to local time to reach GMT, so zones east of Greenwich are
    // negative.
    QTest::addColumn<int>("bias");
    QTest::addColumn<int>("daylightBias");
    QTest::addColumn<int>("resultCode");
    QTest::addColumn<QString>("expected");
    // 12:00 plus 300 minutes is 17:00; the daylight bias plays no part at result code 1.
    QTest::newRow("standard, west") << 300 << -60 << 1 << "2008-06-01 17:00:00";
    QTest::newRow("standard ignores daylight bias") << -60 << -60 << 1 << "2008-06-01 11:00:00";
    // At result code 2 both biases add up: -60 and -60 make -120, so 12:00 becomes 10:00.
    QTest::newRow("daylight adds daylight bias") << -60 << -60 << 2 << "2008-06-01 10:00:00";
    // A daylight bias of zero at result code 2 still takes off a further hour: -60 alone would
    // give 11:00, but 10:00 is expected.
    QTest::newRow("daylight with zero daylight bias") << -60 << 0 << 2 << "2008-06-01 10:00:00";
    QTest::newRow("unknown result code") << 0 << -60 << 0 << "2008-06-01 12:00:00";
}

void TestMailDates::gmtTimeBiasRule()
{
    QFETCH(int, bias);
    QFETCH(int, daylightBias);
    QFETCH(int, resultCode);
    QFETCH(QString, expected);
    m_clock.zone = ZoneInformation{bias, daylightBias, resultCode};
    const OleDate gmt = GetGMTTime(m_clock);
    QCOMPARE(gmt.format(kStamp), expected);
    QVERIFY(m_log->contains(QStringLiteral("GetGMTTime: ") + gmt.format(QStringLiteral("dd/MM/yyyy hh:nn:ss"))));
}

void TestMailDates::zoneFromLocalTime_data()
{
    // Offsets are seconds east of GMT, the opposite sign of the bias: 3600 becomes -60 minutes.
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("daylight");
    QTest::addColumn<int>("bias");
    QTest::addColumn<int>("resultCode");
    QTest::addColumn<int>("minutesToGmt");
    QTest::newRow("CET winter") << 3600 << false << -60 << 1 << -60;
    // The bias stays that of standard time, -60; daylight time shows in result code 2, and
    // together they give -120 minutes.
    QTest::newRow("CEST summer") << 7200 << true << -60 << 2 << -120;
    QTest::newRow("EST") << -18000 << false << 300 << 1 << 300;
    // The offset of -14400 seconds is 240 minutes to GMT. The daylight hour is taken out of it, so
    // the bias is 240 + 60 = 300, the same as for EST.
    QTest::newRow("EDT") << -14400 << true << 300 << 2 << 240;
    QTest::newRow("India") << 19800 << false << -330 << 1 << -330;
}

void TestMailDates::zoneFromLocalTime()
{
    QFETCH(int, offset);
    QFETCH(bool, daylight);
    QFETCH(int, bias);
    QFETCH(int, resultCode);
    QFETCH(int, minutesToGmt);
    m_clock.zone = ZoneFromLocalTime(offset, daylight);
    QCOMPARE(int(m_clock.zone.Bias), bias);
    QCOMPARE(m_clock.zone.resultCode, resultCode);
    // Through the bias rule, the offset in force is what comes out.
    QCOMPARE(GetGMTTime(m_clock).format(kStamp),
             QDateTime(QDate(2008, 6, 1), QTime(12, 0), Qt::UTC).addSecs(minutesToGmt * 60).toString("yyyy-MM-dd hh:mm:ss"));
}

void TestMailDates::receivedDate_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("expected");
    // A positive offset is taken off to reach GMT: 10:00 at +0100 is 09:00.
    QTest::newRow("+0100") << QByteArray("Date: Tue, 01 Jan 2008 10:00:00 +0100") << "2008-01-01 09:00:00";
    QTest::newRow("-0500") << QByteArray("Date: Tue, 01 Jan 2008 10:00:00 -0500") << "2008-01-01 15:00:00";
    QTest::newRow("-0500 with zone name") << QByteArray("Date: Tue, 01 Jan 2008 10:00:00 -0500 (EST)")
                                         << "2008-01-01 15:00:00";
    QTest::newRow("GMT") << QByteArray("Date: Tue, 1 Jan 2008 10:00:00 GMT") << "2008-01-01 10:00:00";
    QTest::newRow("UTC") << QByteArray("Date: Tue, 1 Jan 2008 10:00:00 UTC") << "2008-01-01 10:00:00";
    QTest::newRow("EST") << QByteArray("Date: Tue, 1 Jan 2008 10:00:00 EST") << "2008-01-01 15:00:00";
    QTest::newRow("EDT") << QByteArray("Date: Tue, 1 Jan 2008 10:00:00 EDT") << "2008-01-01 15:00:00";
    // A zone name that is not converted is removed and the time taken as it stands, so 10:00 stays
    // 10:00.
    QTest::newRow("CET dropped") << QByteArray("Date: Tue, 01 Jan 2008 10:00:00 CET") << "2008-01-01 10:00:00";
    QTest::newRow("no zone") << QByteArray("Date: Tue, 01 Jan 2008 10:00:00") << "2008-01-01 10:00:00";
    QTest::newRow("+0530 without weekday") << QByteArray("Date: 1 Jan 2008 10:00:00 +0530") << "2008-01-01 04:30:00";
    // 00:30 less one hour is 23:30 of the day before, which here changes the month and the year
    // too.
    QTest::newRow("zone carries into the day before") << QByteArray("Date: 1 Jan 2008 00:30:00 +0100")
                                                     << "2007-12-31 23:30:00";
    // An unknown month counts as month 0, and month 0 of 2008 is December 2007.
    QTest::newRow("unknown month falls back") << QByteArray("Date: 01 Foo 2008 10:00:00 +0000")
                                              << "2007-12-01 10:00:00";
    // The topmost Received line is the newest, and its date stands on a folded second line. 10:00
    // at -0500 gives 15:00; the hyphen in "mail-1" is not taken for a zone.
    QTest::newRow("newest Received when no Date")
        << QByteArray("Received: from mail-1.example.org by mx;\r\n\tTue, 01 Jan 2008 10:00:00 -0500\r\n"
                      "Received: from other by mail-1; Mon, 31 Dec 2007 08:00:00 +0000")
        << "2008-01-01 15:00:00";
}

void TestMailDates::receivedDate()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, expected);
    HeaderLookup headers;
    // The empty function means no stored date is looked up, so the headers must supply it.
    const OleDate date = GetMailReceivedDate(withHeader(header), headers, {}, m_clock);
    QCOMPARE(date.format(kStamp), expected);
}

void TestMailDates::oddDateIsLogged()
{
    HeaderLookup headers;
    GetMailReceivedDate(withHeader("Date: Tue, 01 Jan 2008 10:00:00 CET"), headers, {}, m_clock);
    QVERIFY(m_log->contains("Odd date string detected: Tue, 01 Jan 2008 10:00:00 CET"));
    // The cleaned text has lost both the weekday and the zone name.
    QVERIFY(m_log->contains("GetMailReceivedDate: cleaned date = 01 Jan 2008 10:00:00"));
    QVERIFY(m_log->contains("GetMailReceivedDate: converted date = 01/01/2008 10:00:00"));

    // A time at the very end is no odd date, also when the Date line is the
    // last header line and keeps its CR.
    m_log->clear();
    const OleDate last = GetMailReceivedDate("Date: Tue, 01 Jan 2008 10:00:00\r\n\r\nbody", headers, {}, m_clock);
    QCOMPARE(last.format(kStamp), QString("2008-01-01 10:00:00"));
    QVERIFY(!m_log->anyStartsWith("Odd date string detected"));
}

void TestMailDates::dateWithoutHeaderUsesStoredDateOrClock()
{
    HeaderLookup headers;
    const QByteArray noDate("From: a@b.org\r\nMessage-ID: <x@y>\r\n\r\nbody");
    // Standard time with a bias of -60, so the clock's 12:00 is 11:00 GMT.
    m_clock.zone = ZoneInformation{-60, 0, 1};
    int lookups = 0;
    const OleDate stored = OleDate::fromParts(2001, 2, 3, 4, 5, 6);
    const OleDate found = GetMailReceivedDate(
        noDate, headers,
        [&](const QByteArray &message, OleDate &date) {
            // Counts 1 for a call with the right message and 100 for any other, so a total of 1
            // proves both a single call and its argument.
            lookups += message == noDate ? 1 : 100;
            date = stored;
            return true;
        },
        m_clock);
    QCOMPARE(found, stored);
    // A lookup that returns false leaves the clock as the last source, giving GMT and not local
    // time.
    const OleDate fresh = GetMailReceivedDate(noDate, headers, [](const QByteArray &, OleDate &) { return false; }, m_clock);
    QCOMPARE(fresh.format(kStamp), QString("2008-06-01 11:00:00"));
    QCOMPARE(lookups, 1);
    // Logged once in each of the two calls, also when the stored date was found.
    QCOMPARE(m_log->count("GetMailReceivedDate: no date found in email headers"), 2);
}

void TestMailDates::zoneFields_data()
{
    // The sign is turned round: the fields are what must be added to reach GMT, so +0100 gives -1.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::newRow("+0100") << QByteArray("+0100") << -1 << 0;
    QTest::newRow("-0530") << QByteArray("-0530") << 5 << 30;
    QTest::newRow("+00:00") << QByteArray("+00:00") << 0 << 0;
    QTest::newRow("-05:00") << QByteArray("-05:00") << 5 << 0;
    // Hours and minutes both carry the sign, -5 and -45; the comment in brackets is ignored.
    QTest::newRow("+0545 (NPT)") << QByteArray("+0545 (NPT)") << -5 << -45;
    // A zone that cannot be read gives zero for both fields, which leaves the time unchanged.
    QTest::newRow("garbage") << QByteArray("-x") << 0 << 0;
}

void TestMailDates::zoneFields()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QCOMPARE(int(GetTimeZoneHours(zone)), hours);
    QCOMPARE(int(GetTimeZoneMinutes(zone)), minutes);
}

void TestMailDates::parseMailDate_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("full") << QByteArray("01 Jan 2008 10:20:30") << "2008-01-01 10:20:30";
    QTest::newRow("unknown month is December before") << QByteArray("1 Foo 2008 10:00:00") << "2007-12-01 10:00:00";
    // January has 31 days, so day 32 becomes 1 February. A missing time is midnight.
    QTest::newRow("day past the month carries") << QByteArray("32 Jan 2008") << "2008-02-01 00:00:00";
    QTest::newRow("two-digit year window") << QByteArray("1 Feb 08 01:00") << "2008-02-01 01:00:00";
    QTest::newRow("two-digit year, last century") << QByteArray("1 Feb 95") << "1995-02-01 00:00:00";
    // Without a usable day the date part is zero, which an OLE date shows as 1899-12-30; the time
    // is kept.
    QTest::newRow("day not a number keeps the time") << QByteArray("x Jan 2008 10:00:00") << "1899-12-30 10:00:00";
    QTest::newRow("missing parts") << QByteArray("Jan") << "1899-12-30 00:00:00";
    // 75 minutes are an hour and a quarter, so 10:75 becomes 11:15.
    QTest::newRow("minutes carry") << QByteArray("1 Jan 2008 10:75:00") << "2008-01-01 11:15:00";
}

void TestMailDates::parseMailDate()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    QCOMPARE(ParseMailDate(text).format(kStamp), expected);
}

void TestMailDates::monthFromName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("month");
    QTest::newRow("Jan") << QByteArray("Jan") << 1;
    QTest::newRow("JUNE") << QByteArray("JUNE") << 6;
    QTest::newRow("Sept") << QByteArray("Sept") << 9;
    QTest::newRow("dec") << QByteArray("dec") << 12;
    // Two letters are not enough to name a month, and 0 stands for "not found".
    QTest::newRow("too short") << QByteArray("ja") << 0;
    QTest::newRow("unknown") << QByteArray("Foo") << 0;
}

void TestMailDates::monthFromName()
{
    QFETCH(QByteArray, name);
    QFETCH(int, month);
    QCOMPARE(int(MonthFromName(name)), month);
}

void TestMailDates::headerDateForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // "" when the form is not read
    QTest::newRow("weekday and seconds") << QByteArray("Tue, 1 Jan 2008 10:00:05") << "2008-01-01 10:00:05";
    QTest::newRow("no seconds") << QByteArray("1 Jan 2008 10:00") << "2008-01-01 10:00:00";
    QTest::newRow("no time") << QByteArray("1 January 2008") << "2008-01-01 00:00:00";
    // A two-digit year can fall in this century: 49 becomes 2049.
    QTest::newRow("two-digit year") << QByteArray("1 Jan 49") << "2049-01-01 00:00:00";
    // A three-digit year counts from 1900: 1900 + 108 = 2008.
    QTest::newRow("three-digit year") << QByteArray("1 Jan 108") << "2008-01-01 00:00:00";
    QTest::newRow("folding whitespace") << QByteArray("1\tJan  2008\r\n 10:00") << "2008-01-01 10:00:00";
    // Unlike ParseMailDate(), which carries day 32 into the next month, this parser rejects a day
    // the month does not have.
    QTest::newRow("no such day") << QByteArray("31 Feb 2008") << "";
    QTest::newRow("bad time") << QByteArray("1 Jan 2008 25:00") << "";
    // Text left over after the time makes the whole date unreadable, whereas GetMailReceivedDate()
    // drops the same zone name and goes on.
    QTest::newRow("trailing word") << QByteArray("1 Jan 2008 10:00 CET") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestMailDates::headerDateForms()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const auto date = ParseHeaderDate(text);
    // A null QString compares equal to an empty one, so "" in the table stands for "no date
    // returned".
    QCOMPARE(date ? date->format(kStamp) : QString(), expected);
}

QTEST_GUILESS_MAIN(TestMailDates)
#include "tst_maildates.moc"
