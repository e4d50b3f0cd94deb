#pragma once
#include <QtGlobal>

// Unit codes of the collection and delete periods, in the order of the
// control panel's period lists.
enum class TimeFrame : qint16 {
    None = 0,
    Seconds = 1,
    Minutes = 2,
    Hours = 3,
    Days = 4,
    Weeks = 5,
    Months = 6,
    Years = 7,
};

// The span of `interval` units of `timeFrame` in days. Months and years are
// calendar months counted from 30 December 1899 (1 month is 31 days, 12 are
// 365); an unknown code gives 0.
double GetTimeSpan(qint16 interval, qint16 timeFrame);
