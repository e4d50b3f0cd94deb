/*
 * Reads integers from text by way of a double, which holds each 16-bit and 32-bit integer exactly;
 * the byte versions widen Latin-1 to QString and take the same route.
 */
#include "common/NumberText.h"

#include <QLocale>
#include <cmath>
#include <limits>

double RoundHalfEven(double value)
{
    return std::nearbyint(value); // default FE_TONEAREST rounds halves to even
}

namespace {
template <typename T>
std::optional<T> toInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(trimmed, &ok);
    // "inf" and "nan" parse as numbers, so they are refused here.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    const double rounded = RoundHalfEven(value);
    // Rounding comes first: for qint16, 32767.4 becomes 32767 and passes, while 32767.5 becomes
    // 32768 and fails.
    if (rounded < double(std::numeric_limits<T>::min()) || rounded > double(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(rounded);
}
}

std::optional<qint16> ToInt16(const QString &text) { return toInteger<qint16>(text); }
std::optional<qint32> ToInt32(const QString &text) { return toInteger<qint32>(text); }

std::optional<qint16> Int16FromBytes(QByteArrayView text) { return ToInt16(QString::fromLatin1(text)); }
std::optional<qint32> Int32FromBytes(QByteArrayView text) { return ToInt32(QString::fromLatin1(text)); }
