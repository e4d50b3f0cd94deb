#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// A date-time as days since 30 December 1899 with the time of day as the
// fraction; 0 means "no date". Values before the epoch keep the time as a
// positive fraction (-1.25 is 29 Dec 1899 06:00), as the stored files expect.
class OleDate {
public:
    constexpr OleDate() = default;
    constexpr explicit OleDate(double days) : m_value(days) {}

    static OleDate fromDateTime(const QDate &date, const QTime &time = QTime(0, 0));
    static OleDate fromDateTime(const QDateTime &dt) { return fromDateTime(dt.date(), dt.time()); }
    static OleDate fromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    static OleDate now(); // the local clock

    constexpr double value() const { return m_value; }
    constexpr bool isNull() const { return m_value == 0.0; }

    // Calendar parts, rounded to the nearest second.
    QDate date() const;
    QTime time() const;

    // Patterns: dd, d, mm (minutes when it follows hh), m, yyyy, yy, hh, h, nn, ss;
    // every other character is copied. "/" and ":" are the separators here.
    QString format(const QString &pattern) const;

    OleDate addDays(double days) const { return OleDate(m_value + days); }
    // Cut to its whole second, as a clock face shows it: 23:59:59.7 stays on
    // its day, where date() and time() round to the nearest second.
    OleDate wholeSecond() const;
    friend constexpr bool operator<(OleDate a, OleDate b) { return a.m_value < b.m_value; }
    friend constexpr bool operator==(OleDate a, OleDate b) { return a.m_value == b.m_value; }

private:
    void split(QDate *date, QTime *time) const;
    double m_value = 0.0;
};

// The patterns the program writes.
inline const QString kLogLineStamp = QStringLiteral("dd/mm/yyyy hh:mm:ss");
inline const QString kListRowStamp = QStringLiteral("hh:mm:ss");
inline const QString kRotatedStamp = QStringLiteral("dd-mm-yy hh.mm.ss");
