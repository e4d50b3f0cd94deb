/*
 * Converts bytes to Base64 text and back, three bytes to four characters, with one shared table in
 * which a character's index is its 6-bit value. The encoder breaks lines with CR LF; the decoder
 * returns nothing for text that holds them, so line ends must be removed before decoding.
 */
#include "engine/Base64.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int kPadPosition = 64;
// 19 groups of 4 characters make a line of 76, from 57 bytes.
constexpr int kGroupsPerLine = 19;

// Index in the 65-character alphabet, or -1 when the character is not in it.
int alphabetIndex(char c)
{
    for (int i = 0; i <= kPadPosition; ++i)
        if (kAlphabet[i] == c)
            return i;
    return -1;
}
}

QByteArray DecodeBase64String(const QByteArray &str2Decode)
{
    QByteArray out;
    out.reserve(str2Decode.size() / 4 * 3 + 3);
    int slot[4] = {0, 0, 0, 0};
    for (qsizetype pos = 0; pos < str2Decode.size(); pos += 4) {
        int significant = 4;
        for (int i = 0; i < 4; ++i) {
            const qsizetype at = pos + i;
            const int k = at < str2Decode.size() ? alphabetIndex(str2Decode.at(at)) : 0;
            if (k < 0)
                return QByteArray();
            // "TQ==" stops at i = 2, so one byte, 'M', is appended; slots left from an earlier
            // group only reach bytes not appended.
            if (k == kPadPosition) {
                significant = i;
                break;
            }
            slot[i] = k;
        }
        const char bytes[3] = {char(slot[0] * 4 + slot[1] / 16), char((slot[1] % 16) * 16 + slot[2] / 4),
                               char((slot[2] % 4) * 64 + slot[3])};
        if (significant > 1)
            out.append(bytes, significant - 1);
    }
    return out;
}

QByteArray EncodeBase64Bytes(QByteArray bytes)
{
    const int pad = int((3 - bytes.size() % 3) % 3);
    bytes.append(pad, '\0');
    QByteArray out;
    out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 2);
    int groups = 0;
    for (qsizetype i = 0; i < bytes.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(bytes.at(i));
        const auto b1 = static_cast<unsigned char>(bytes.at(i + 1));
        const auto b2 = static_cast<unsigned char>(bytes.at(i + 2));
        // Broken only when another group follows, so a full last line gets one CR LF, not two.
        if (groups == kGroupsPerLine) {
            out.append("\r\n");
            groups = 0;
        }
        out.append(kAlphabet[b0 / 4]);
        out.append(kAlphabet[(b0 % 4) * 16 + b1 / 16]);
        out.append(kAlphabet[(b1 % 16) * 4 + b2 / 64]);
        out.append(kAlphabet[b2 % 64]);
        ++groups;
    }
    // The zero fill was encoded as 'A': "M" has pad 2 and gives "TQAA", which becomes "TQ==". This
    // must precede the final CR LF.
    for (int i = 1; i <= pad; ++i)
        out[out.size() - i] = '=';
    out.append("\r\n");
    return out;
}

QByteArray EncodeBase64String(const QByteArray &text)
{
    // EncodeBase64Bytes would turn empty input into a lone CR LF.
    return text.isEmpty() ? QByteArray() : EncodeBase64Bytes(text);
}
