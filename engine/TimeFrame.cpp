#include "engine/TimeFrame.h"

#include <QDate>

namespace {
// Day counts are taken from the date-time epoch, so a month's length depends
// on where it falls after 30 December 1899, as the stored dates do.
double calendarMonths(int months)
{
    const QDate epoch(1899, 12, 30);
    return double(epoch.daysTo(epoch.addMonths(months)));
}
}

double GetTimeSpan(qint16 interval, qint16 timeFrame)
{
    const double n = interval;
    switch (TimeFrame(timeFrame)) {
    case TimeFrame::Seconds:
        return n / 86400.0;
    case TimeFrame::Minutes:
        return n / 1440.0;
    case TimeFrame::Hours:
        return n / 24.0;
    case TimeFrame::Days:
        return n;
    case TimeFrame::Weeks:
        return 7.0 * n;
    case TimeFrame::Months:
        return calendarMonths(interval);
    case TimeFrame::Years:
        return calendarMonths(12 * int(interval));
    case TimeFrame::None:
        break;
    }
    return 0.0;
}
