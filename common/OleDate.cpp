/*
 * Packs a calendar date and a time of day into one double and takes them apart again. Both now and
 * fromParts end in fromDateTime; date, time and format all go through split, so they agree on
 * rounding to the nearest second. In contrast, wholeSecond cuts the fraction and gives another
 * OleDate.
 */
#include "common/OleDate.h"

#include <cmath>

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kSecondsPerDay = 86400;
}

OleDate OleDate::fromDateTime(const QDate &date, const QTime &time)
{
    const double days = double(kEpoch.daysTo(date));
    const double frac = double(QTime(0, 0).msecsTo(time)) / (kSecondsPerDay * 1000.0);
    // The fraction grows away from zero: day -1 at 06:00 is -1 - 0.25 = -1.25, and day 1 at 06:00
    // is 1.25.
    return OleDate(days >= 0 ? days + frac : days - frac);
}

OleDate OleDate::fromParts(int year, int month, int day, int hour, int minute, int second)
{
    return fromDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

OleDate OleDate::now()
{
    return fromDateTime(QDateTime::currentDateTime());
}

void OleDate::split(QDate *date, QTime *time) const
{
    double whole = std::trunc(m_value);
    double frac = std::fabs(m_value - whole);
    // Rounding can reach a full day: 1.999999 gives about 86399.9, so 86400 seconds, which becomes
    // 00:00:00 on day 2.
    qint64 secs = std::llround(frac * kSecondsPerDay);
    if (secs >= kSecondsPerDay) {
        secs -= kSecondsPerDay;
        whole += (m_value < 0 ? -1 : 1);
    }
    if (date)
        *date = kEpoch.addDays(qint64(whole));
    if (time)
        *time = QTime(0, 0).addSecs(int(secs));
}

OleDate OleDate::wholeSecond() const
{
    const double whole = std::trunc(m_value);
    // Every value here comes from whole milliseconds; rounding finds them again.
    const qint64 ms = std::llround(std::fabs(m_value - whole) * kSecondsPerDay * 1000.0);
    // Integer division drops the milliseconds: 23:59:59.7 is 86399700 ms and keeps 86399 seconds.
    const double frac = double(ms / 1000) / kSecondsPerDay;
    return OleDate(m_value >= 0 ? whole + frac : whole - frac);
}

QDate OleDate::date() const
{
    QDate d;
    split(&d, nullptr);
    return d;
}

QTime OleDate::time() const
{
    QTime t;
    split(nullptr, &t);
    return t;
}

QString OleDate::format(const QString &pattern) const
{
    QDate d;
    QTime t;
    split(&d, &t);
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString out;
    // Set by an hour field and kept across separators, so in "dd/mm/yyyy hh:mm:ss" the first mm is
    // the month and the second the minutes.
    bool afterHour = false;
    for (int i = 0; i < pattern.size();) {
        auto run = [&](QChar c) {
            int n = 0;
            while (i + n < pattern.size() && pattern.at(i + n).toLower() == c)
                ++n;
            return n;
        };
        const QChar c = pattern.at(i).toLower();
        int n = 0;
        if (c == u'd') {
            n = run(c);
            out += n >= 2 ? two(d.day()) : QString::number(d.day());
        } else if (c == u'y') {
            n = run(c);
            // Fewer than four letters give two digits: 2005 % 100 is 5, written 05.
            out += n >= 4 ? QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) : two(d.year() % 100);
        } else if (c == u'h') {
            n = run(c);
            out += n >= 2 ? two(t.hour()) : QString::number(t.hour());
            afterHour = true;
            i += n;
            // Skips the reset at the end of the loop, which would lose the flag before the minutes
            // are reached.
            continue;
        } else if (c == u'm') {
            n = run(c);
            const int v = afterHour ? t.minute() : d.month();
            out += n >= 2 ? two(v) : QString::number(v);
        } else if (c == u'n') {
            n = run(c);
            out += n >= 2 ? two(t.minute()) : QString::number(t.minute());
        } else if (c == u's') {
            n = run(c);
            out += n >= 2 ? two(t.second()) : QString::number(t.second());
        } else {
            out += pattern.at(i);
            i += 1;
            continue;
        }
        afterHour = false;
        i += n;
    }
    return out;
}
