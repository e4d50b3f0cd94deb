#pragma once
#include "common/Clock.h"

// A clock standing still at a chosen local time in a chosen zone.
class FakeClock : public Clock {
public:
    OleDate local;
    ZoneInformation zone;
    int zoneReads = 0;

    OleDate LocalNow() const override { return local; }
    ZoneInformation TimeZoneInformation() const override
    {
        ++const_cast<FakeClock *>(this)->zoneReads;
        return zone;
    }
};
