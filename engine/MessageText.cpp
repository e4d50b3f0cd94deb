#include "engine/MessageText.h"

QByteArray GetMessageLine(const QByteArray &text, qint16 n)
{
    qsizetype pos = 0;
    for (int line = 1;; ++line) {
        const qsizetype cr = text.indexOf('\r', pos);
        if (cr < 0)
            return "#ERR";
        if (line >= n)
            return text.mid(pos, cr - pos);
        pos = cr;
        while (pos < text.size() && (text.at(pos) == '\r' || text.at(pos) == '\n'))
            ++pos;
    }
}

QByteArray HeaderLookup::ReadHeader(const QByteArray &message, const QByteArray &name)
{
    m_reader.Mail(message);
    return m_reader.HeaderItem(name);
}
