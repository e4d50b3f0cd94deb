/*
 * Makes bytes from a peer fit for a log line: PeerLines cuts a reply at CR LF and runs each piece
 * through PeerText, which escapes byte by byte.
 */
#include "logging/PeerText.h"
#include "common/TextLines.h"

QByteArray PeerText(QByteArrayView text)
{
    if (text.endsWith("\r\n"))
        text.chop(2);
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (IsControlByte(c) || IsC1ControlByte(c)) {
            // Unsigned, since a negative char would index outside kHex; 0x81 gives "\x81".
            const auto byte = static_cast<unsigned char>(c);
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

QByteArrayList PeerLines(QByteArrayView text)
{
    if (text.endsWith("\r\n"))
        text.chop(2);
    QByteArrayList lines = SplitAt(text, "\r\n");
    for (QByteArray &line : lines)
        line = PeerText(line);
    return lines;
}
