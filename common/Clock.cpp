#include "common/Clock.h"

#include <ctime>

ZoneInformation ZoneFromLocalTime(long gmtOffsetSeconds, bool daylight)
{
    ZoneInformation zone;
    const qint32 current = qint32(-gmtOffsetSeconds / 60);
    if (daylight) {
        zone.resultCode = 2;
        zone.DaylightBias = -60;
        zone.Bias = current - zone.DaylightBias;
    } else {
        zone.Bias = current;
    }
    return zone;
}

OleDate Clock::LocalNow() const { return OleDate::now(); }

ZoneInformation Clock::TimeZoneInformation() const
{
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return ZoneFromLocalTime(local.tm_gmtoff, local.tm_isdst > 0);
}

const Clock &Clock::System()
{
    static const Clock clock;
    return clock;
}
