#pragma once
#include <QByteArrayView>
#include <QString>
#include <optional>

// Text-to-integer conversion as the settings file and the control panel use it:
// surrounding blanks are allowed, a fractional value is rounded half to even,
// and an empty text, a non-number or a value out of range fails.
std::optional<qint16> ToInt16(const QString &text);
std::optional<qint32> ToInt32(const QString &text);
// The same for 8-bit text as files and servers give it.
std::optional<qint16> Int16FromBytes(QByteArrayView text);
std::optional<qint32> Int32FromBytes(QByteArrayView text);

// Rounds half to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
double RoundHalfEven(double value);
