/*
 * Puts arbitrary text through the mail date parsers, as a Date header, as a Received header and
 * bare, and checks that the dates stay in range. The clock stands still and the stored-date lookup
 * finds nothing, so a failure can be repeated from its input alone.
 */
#include "FuzzSupport.h"
#include "engine/MailDates.h"
#include "engine/MessageText.h"

namespace {
class StillClock : public Clock {
public:
    OleDate LocalNow() const override { return OleDate::fromParts(2020, 1, 1, 12); }
    ZoneInformation TimeZoneInformation() const override { return ZoneInformation{-60, -60, 2}; }
};

// Days of the years 100 to 9999, the range every date stays in.
bool inRange(OleDate date) { return date.value() >= -657435.0 && date.value() <= 2958466.0; }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SilenceLogForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = FuzzBytes(data, size);
    const StillClock clock;
    HeaderLookup headers;
    const StoredDateLookup none = [](const QByteArray &, OleDate &) { return false; };

    // The input may hold line breaks of its own, and so add headers or end the header block early.
    const OleDate fromDate = GetMailReceivedDate("Date: " + text + "\r\nX: y\r\n\r\n", headers, none, clock);
    const OleDate fromReceived = GetMailReceivedDate("Received: " + text + "\r\n\r\n", headers, none, clock);
    const OleDate parsed = ParseMailDate(text);
    FuzzCheck(inRange(fromDate) && inRange(fromReceived) && inRange(parsed), "dates stay in range");
    fromDate.format(QStringLiteral("ddmmyyyyhhmmss"));
    // Finding no date is a valid outcome; only a date that was found is checked.
    if (const auto header = ParseHeaderDate(text))
        FuzzCheck(inRange(*header), "header date in range");
    MonthFromName(text);
    GetTimeZoneHours(text);
    GetTimeZoneMinutes(text);
    return 0;
}
