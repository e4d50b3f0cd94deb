/*
 * Converts between 8-bit text and UTF-16 with one table, which is indexed one way and searched the
 * other.
 */
#include "common/Cp1252.h"

#include <array>

namespace {
// 0x80..0x9F; the undefined positions keep their own value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}

QString Cp1252ToUnicode(const QByteArray &bytes)
{
    QString out;
    out.resize(bytes.size());
    QChar *dst = out.data();
    // Byte 0x80 takes entry 0, U+20AC; a byte outside 0x80..0x9F is its own code point.
    for (unsigned char c : bytes)
        *dst++ = (c >= 0x80 && c <= 0x9F) ? QChar(kHigh[c - 0x80]) : QChar(c);
    return out;
}

QByteArray UnicodeToCp1252(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    // Works per UTF-16 unit, so a character outside the BMP becomes two question marks.
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
            continue;
        }
        char mapped = '?';
        // U+20AC matches at index 0 and gives 0x80; U+0081 matches at 1 and gives 0x81.
        for (int i = 0; i < 32; ++i) {
            if (kHigh[i] == u) {
                mapped = char(0x80 + i);
                break;
            }
        }
        out.append(mapped);
    }
    return out;
}
