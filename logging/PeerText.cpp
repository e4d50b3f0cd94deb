#include "logging/PeerText.h"

QByteArray PeerText(QByteArrayView text)
{
    if (text.endsWith("\r\n"))
        text.chop(2);
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}
