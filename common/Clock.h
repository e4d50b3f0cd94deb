#pragma once
#include "common/OleDate.h"

#include <QtGlobal>

// Time-zone information in the system's terms: minutes, UTC = local + bias.
struct ZoneInformation {
    qint32 Bias = 0;
    qint32 DaylightBias = 0;
    int resultCode = 1; // 1 standard time, 2 daylight time
};

// The C library's offset in force (seconds east of UTC) and daylight flag in
// the system's terms: in daylight time a standard bias and a daylight bias of
// one hour, whose sum is the offset in force.
ZoneInformation ZoneFromLocalTime(long gmtOffsetSeconds, bool daylight);

// The local clock and the time zone: what the collection schedule, the log's
// stamps and the received dates read. Tests give their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual OleDate LocalNow() const;
    // A count that moves on whenever LocalNow enters a new whole second and
    // is cheap to read, so that what is made from the time once a second
    // (the log's stamps) can be kept until it moves. Unless a clock has a
    // cheaper source, it is LocalNow in whole seconds.
    virtual qint64 SecondCount() const;
    virtual ZoneInformation TimeZoneInformation() const; // from localtime_r
    static const Clock &System();
};
