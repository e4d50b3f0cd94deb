#pragma once
#include "common/Clock.h"
#include "common/OleDate.h"

#include <QByteArray>
#include <functional>
#include <optional>

class HeaderLookup;

// The present time in GMT: the local time plus the bias, where in daylight
// time the bias is Bias + DaylightBias, or Bias - 60 when DaylightBias is 0.
OleDate GetGMTTime(const Clock &clock = Clock::System());

// Looks up the stored date of a message by its Message-ID (the tracking database).
using StoredDateLookup = std::function<bool(const QByteArray &message, OleDate &stored)>;

// The text the received date is read from: the Date header's value, else the
// date part of the newest Received header; empty when the message has neither.
QByteArray MessageDateText(const QByteArray &message, HeaderLookup &headers);

// The message's received date in GMT, from its Date header, else from its
// newest Received header, shifted by the zone the text names; without either,
// its stored date, else the present GMT time.
OleDate GetMailReceivedDate(const QByteArray &message, HeaderLookup &headers, const StoredDateLookup &storedDate,
                            const Clock &clock = Clock::System());

// Hours and minutes to add to reach GMT: digits 2-3 and 4-5 of the zone text,
// negated for a zone that begins with "+"; 0 when they are no number.
qint16 GetTimeZoneHours(const QByteArray &zone);
qint16 GetTimeZoneMinutes(const QByteArray &zone);

// "day month-name year hh:mm:ss" by blank-separated parts, carrying out-of-range
// parts as calendar arithmetic does; a part that cannot be read is skipped.
OleDate ParseMailDate(const QByteArray &dateText);
qint16 MonthFromName(const QByteArray &name); // 1-12, 0 when unknown

// The usual header date forms ("[Tue,] 1 Jan 2008 [10:00[:00]]", two-, three-
// and four-digit years, English month names); no zone. Empty when the text is
// not one of them.
std::optional<OleDate> ParseHeaderDate(const QByteArray &text);

// Calendar arithmetic as the system's dates do it: years 0-29 are 2000-2029,
// 30-99 are 1930-1999; months and days out of range carry. Empty outside the
// years 100 to 9999.
std::optional<OleDate> DateSerial(int year, int month, int day);
std::optional<OleDate> AddSeconds(OleDate date, qint64 seconds);
