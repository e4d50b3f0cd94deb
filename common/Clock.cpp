#include "common/Clock.h"

#include <QDateTime>
#include <cmath>
#include <ctime>

namespace {
// The system's clock: its seconds since the epoch come without turning the
// time into local time, which costs more than a log line.
class SystemClock final : public Clock {
public:
    qint64 SecondCount() const override { return QDateTime::currentSecsSinceEpoch(); }
};
}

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

qint64 Clock::SecondCount() const { return std::llround(LocalNow().wholeSecond().value() * 86400.0); }

ZoneInformation Clock::TimeZoneInformation() const
{
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return ZoneFromLocalTime(local.tm_gmtoff, local.tm_isdst > 0);
}

const Clock &Clock::System()
{
    static const SystemClock clock;
    return clock;
}
