#pragma once
#include <QByteArray>
#include <QString>

// Message text, settings and logs are 8-bit Windows-1252 bytes. Widgets show
// them through these two conversions; the five bytes that Windows-1252 leaves
// undefined map to the C1 controls of the same value so that every byte
// survives a round trip.
QString Cp1252ToUnicode(const QByteArray &bytes);
QByteArray UnicodeToCp1252(const QString &text); // unmappable characters become '?'
