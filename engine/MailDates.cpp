/*
 * Turns the date a mail message carries into GMT. GetMailReceivedDate takes its text from
 * MessageDateText, cuts off the zone and the weekday, tries the strict ParseHeaderDate and then
 * the lenient ParseMailDate, and last adds the hours and minutes the zone text gives. A message
 * with no date text gets its stored date or the clock's present time. DateSerial and AddSeconds
 * return nothing outside the supported years, and their callers here then keep the date they had.
 */
#include "engine/MailDates.h"
#include "common/NumberText.h"
#include "engine/MessageText.h"
#include "logging/PeerText.h"
#include "logging/clsLogFile.h"

#include <QDateTime>
#include <QList>

namespace {
const QString kStampFormat = QStringLiteral("dd/MM/yyyy hh:nn:ss");
const QString kDayFormat = QStringLiteral("dd/MM/yyyy");
constexpr int kFirstYear = 100;
constexpr int kLastYear = 9999;

// The short and long tables keep one order, since nameIndex returns a shared position: "sep" and
// "september" both give 8, which is month 9.
const char *const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const kMonthNames[12] = {"january", "february", "march",     "april",   "may",      "june",
                                     "july",    "august",   "september", "october", "november", "december"};
const char *const kDays[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const char *const kDayNames[7] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

QByteArray asciiLower(const QByteArray &text)
{
    QByteArray out = text;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

bool inYearRange(const QDate &date) { return date.isValid() && date.year() >= kFirstYear && date.year() <= kLastYear; }

// toInt would also take a sign or blanks, so fields are checked digit by digit first; the length
// limits keep the numbers small.
bool allDigits(const QByteArray &text, int minLength, int maxLength)
{
    if (text.size() < minLength || text.size() > maxLength)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int nameIndex(const QByteArray &lowered, const char *const shortNames[], const char *const longNames[], int count)
{
    for (int i = 0; i < count; ++i)
        if (lowered == shortNames[i] || lowered == longNames[i])
            return i;
    return -1;
}

// The date part of the newest Received header: after its ";", to the end of
// the line that holds it. A header without ";" is taken whole.
QByteArray receivedDateText(const QByteArray &received)
{
    const qsizetype semicolon = received.indexOf(';');
    if (semicolon < 0)
        return received;
    qsizetype start = semicolon + 1;
    // The date may stand on the line after the ";". Skipping that line end first keeps the search
    // for the closing CR LF from stopping before the date.
    while (start < received.size() && QByteArrayView(" \t\r\n").contains(received.at(start)))
        ++start;
    const qsizetype end = received.indexOf("\r\n", start);
    return received.mid(start, end < 0 ? -1 : end - start);
}
}

std::optional<OleDate> DateSerial(int year, int month, int day)
{
    if (year >= 0 && year <= 29)
        year += 2000;
    else if (year >= 30 && year <= 99)
        year += 1900;
    // Months are counted from year 0 and divided rounding down, so a month outside 1 to 12 moves
    // the year: 2008 with month 0 gives 24095, which is year 2007, month 12.
    const qint64 months = qint64(year) * 12 + (month - 1);
    const qint64 y = months >= 0 ? months / 12 : -((-months + 11) / 12);
    const int m = int(months - y * 12) + 1;
    // The 100 spare years let a large day count carry the date back into range; inYearRange makes
    // the final test.
    if (y < kFirstYear - 100 || y > kLastYear + 100)
        return std::nullopt;
    // Counting days from the 1st carries them over: 31 April becomes 1 May, and day 0 of April
    // becomes 31 March.
    const QDate date = QDate(int(y), m, 1).addDays(day - 1);
    if (!inYearRange(date))
        return std::nullopt;
    return OleDate::fromDateTime(date);
}

std::optional<OleDate> AddSeconds(OleDate date, qint64 seconds)
{
    // Reckoned in UTC, so no daylight change of the local zone can add or drop an hour.
    const QDateTime moved = QDateTime(date.date(), date.time(), Qt::UTC).addSecs(seconds);
    if (!inYearRange(moved.date()))
        return std::nullopt;
    return OleDate::fromDateTime(moved.date(), moved.time());
}

OleDate GetGMTTime(const Clock &clock)
{
    const ZoneInformation zone = clock.TimeZoneInformation();
    // The bias is in minutes and is what local time lacks to GMT: 300 with a DaylightBias of -60
    // gives 240, so 08:00 in daylight time becomes 12:00.
    qint32 bias = zone.Bias;
    if (zone.resultCode == 2)
        bias = zone.DaylightBias != 0 ? zone.Bias + zone.DaylightBias : zone.Bias - 60;
    const OleDate local = clock.LocalNow();
    const OleDate gmt = AddSeconds(local, qint64(bias) * 60).value_or(local);
    AppLog().AddLog(QStringLiteral("GetGMTTime: ") + gmt.format(kStampFormat), 4);
    return gmt;
}

qint16 MonthFromName(const QByteArray &name)
{
    // Longer names are cut to three letters, so "Sept" is found here although ParseHeaderDate
    // refuses it.
    QByteArray key = asciiLower(name);
    if (key.size() >= 4)
        key.truncate(3);
    for (int i = 0; i < 12; ++i)
        if (key == kMonths[i])
            return qint16(i + 1);
    return 0;
}

namespace {
qint16 zoneField(const QByteArray &zone, int from)
{
    // The sign is turned round because the value is added to reach GMT: "+0130" gives -1 from
    // position 1 and -30 from position 3, and "-0500" gives 5 hours.
    const qint16 value = Int16FromBytes(zone.mid(from, 2)).value_or(0);
    return zone.startsWith('+') ? qint16(-value) : value;
}
}

qint16 GetTimeZoneHours(const QByteArray &zone) { return zoneField(zone, 1); }
qint16 GetTimeZoneMinutes(const QByteArray &zone) { return zoneField(zone, 3); }

OleDate ParseMailDate(const QByteArray &dateText)
{
    const QList<QByteArray> parts = dateText.split(' ');
    OleDate date;
    if (parts.size() >= 3) {
        QByteArray dayText = parts.at(0);
        if (dayText.startsWith('0'))
            dayText.remove(0, 1);
        const auto day = Int16FromBytes(dayText);
        const auto year = Int16FromBytes(parts.at(2));
        if (day && year)
            date = DateSerial(*year, MonthFromName(parts.at(1)), *day).value_or(date);
    }
    if (parts.size() >= 4) {
        const QList<QByteArray> time = parts.at(3).split(':');
        // Each time field is added as seconds without a range check, so 1 Jan 2008 24:30:00, which
        // ParseHeaderDate refuses, becomes 2 Jan 00:30.
        constexpr qint64 kUnit[3] = {3600, 60, 1};
        for (int i = 0; i < 3 && i < time.size(); ++i) {
            if (const auto amount = Int32FromBytes(time.at(i)))
                date = AddSeconds(date, *amount * kUnit[i]).value_or(date);
        }
    }
    return date;
}

std::optional<OleDate> ParseHeaderDate(const QByteArray &text)
{
    QList<QByteArray> tokens = text.simplified().split(' ');
    if (tokens.size() == 1 && tokens.first().isEmpty())
        return std::nullopt;
    // An optional weekday, with its comma attached or standing alone.
    if (!tokens.isEmpty()) {
        QByteArray first = asciiLower(tokens.first());
        const bool comma = first.endsWith(',');
        if (comma)
            first.chop(1);
        if (nameIndex(first, kDays, kDayNames, 7) >= 0) {
            tokens.removeFirst();
            if (!comma && !tokens.isEmpty() && tokens.first() == ",")
                tokens.removeFirst();
        }
    }
    if (tokens.size() < 3 || tokens.size() > 4)
        return std::nullopt;
    const QByteArray &dayText = tokens.at(0);
    const QByteArray &yearText = tokens.at(2);
    const int month = nameIndex(asciiLower(tokens.at(1)), kMonths, kMonthNames, 12) + 1;
    if (!allDigits(dayText, 1, 2) || month < 1 || !allDigits(yearText, 2, 4))
        return std::nullopt;
    // Here two-digit years turn at 50, not at 30 as in DateSerial: 49 is 2049 and 50 is 1950.
    // Three digits count from 1900, so 108 is 2008.
    int year = yearText.toInt();
    if (yearText.size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearText.size() == 3)
        year += 1900;
    // QDate carries nothing: 31 Feb is invalid here and is left to ParseMailDate.
    const QDate date(year, month, dayText.toInt());
    if (!inYearRange(date))
        return std::nullopt;
    QTime time(0, 0);
    if (tokens.size() == 4) {
        const QList<QByteArray> fields = tokens.at(3).split(':');
        if (fields.size() < 2 || fields.size() > 3 || !allDigits(fields.at(0), 1, 2))
            return std::nullopt;
        for (qsizetype i = 1; i < fields.size(); ++i)
            if (!allDigits(fields.at(i), 2, 2))
                return std::nullopt;
        time = QTime(fields.at(0).toInt(), fields.at(1).toInt(), fields.size() == 3 ? fields.at(2).toInt() : 0);
        if (!time.isValid())
            return std::nullopt;
    }
    return OleDate::fromDateTime(date, time);
}

QByteArray MessageDateText(const QByteArray &message, HeaderLookup &headers)
{
    QByteArray raw = headers.ReadHeader(message, "date:");
    if (raw.isEmpty()) {
        raw = headers.ReadHeader(message, "received:");
        if (!raw.isEmpty())
            raw = receivedDateText(raw);
    }
    return raw;
}

OleDate GetMailReceivedDate(const QByteArray &message, HeaderLookup &headers, const StoredDateLookup &storedDate,
                            const Clock &clock)
{
    clsLogFile &log = AppLog();
    const QByteArray raw = MessageDateText(message, headers);
    if (raw.isEmpty()) {
        log.AddLog(QStringLiteral("GetMailReceivedDate: no date found in email headers"), 4);
        OleDate result;
        // storedDate may be an empty function, which must not be called.
        if (!storedDate || !storedDate(message, result))
            result = GetGMTTime(clock);
        log.AddLog(QStringLiteral("GetMailReceivedDate: ") + result.format(kDayFormat), 4);
        return result;
    }

    log.AddLog("GetMailReceivedDate: raw date found is " + PeerText(raw), 4);
    // Blanks, tabs and the CR that a last header line keeps are all trimmed,
    // so that a time at the end is still seen as one.
    const QByteArray text = raw.trimmed();

    QByteArray zone;
    QByteArray dateText;
    // A sign at the very start would leave no date before it, so only positions from 1 count. The
    // text from the sign on is the zone, of which the zone readers use just the four characters
    // after the sign.
    qsizetype p = text.indexOf('+');
    if (p < 1)
        p = text.indexOf('-');
    if (p >= 1) {
        zone = text.mid(p);
        dateText = text.left(p);
    } else {
        p = text.indexOf("UTC");
        if (p < 1)
            p = text.indexOf("GMT");
        if (p >= 1) {
            zone = "+00:00";
            dateText = text.left(p);
        } else {
            p = text.indexOf("EST");
            if (p < 1)
                p = text.indexOf("EDT");
            if (p >= 1) {
                zone = "-05:00";
                dateText = text.left(p);
            } else {
                zone = "+00:00";
                qsizetype keep = text.size();
                // A colon third from the end means the text ends in a time and is kept whole.
                // Otherwise the last word is dropped and the time is not shifted: "1 Jan 2008
                // 10:00:00 PST" is read as 10:00:00 GMT. The size test guards the index.
                if (text.size() < 3 || text.at(text.size() - 3) != ':') {
                    log.AddLog("Odd date string detected: " + PeerText(text), 0);
                    while (keep > 1 && text.at(keep - 1) != ' ')
                        --keep;
                }
                dateText = text.left(keep);
            }
        }
    }

    dateText = dateText.trimmed();
    const qsizetype comma = dateText.indexOf(',');
    if (comma >= 0)
        dateText = dateText.mid(comma + 1).trimmed();
    log.AddLog("GetMailReceivedDate: cleaned date = " + PeerText(dateText), 0);

    OleDate date = ParseHeaderDate(dateText).value_or(OleDate());
    if (date.isNull())
        date = ParseMailDate(dateText);
    log.AddLog(QStringLiteral("GetMailReceivedDate: converted date = ") + date.format(kStampFormat), 0);

    // A shift that would leave the supported years is skipped. "1 Jan 2008 10:00:00 +0130" loses 1
    // hour and then 30 minutes, giving 08:30.
    date = AddSeconds(date, qint64(GetTimeZoneHours(zone)) * 3600).value_or(date);
    date = AddSeconds(date, qint64(GetTimeZoneMinutes(zone)) * 60).value_or(date);
    log.AddLog(QStringLiteral("GetMailReceivedDate: ") + date.format(kDayFormat), 4);
    return date;
}
