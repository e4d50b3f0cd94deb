#include "engine/MessageValidity.h"

#include <cstring>

namespace {
bool isMalformedHeaderLine(QByteArrayView line)
{
    if (line.isEmpty() || line.at(0) == ' ' || line.at(0) == '\t')
        return false; // continuation lines always stay
    const qsizetype colon = line.indexOf(':');
    if (colon < 1)
        return false;
    return colon + 1 == line.size() || line.at(colon + 1) != ' ';
}

QString summaryFor(int removed)
{
    if (removed == 0)
        return QStringLiteral("Message passed validity check");
    if (removed == 1)
        return QStringLiteral("One invalid header line removed");
    return QString::number(removed) + QStringLiteral(" invalid header lines removed");
}
}

QByteArray CheckMessageValidity(QByteArray message, QString &summary)
{
    summary.clear();
    // A text that opens with an empty line has no header: nothing in it is a
    // header line, so the body is left alone.
    if (message.startsWith("\r\n")) {
        summary = summaryFor(0);
        return message;
    }
    // Kept lines move down over the dropped ones; nothing moves until a line
    // is dropped, and the body moves once, at the end.
    int removed = 0;
    qsizetype out = 0;
    qsizetype pos = 0;
    const auto keep = [&message, &out](qsizetype from, qsizetype length) {
        if (out != from)
            std::memmove(message.data() + out, message.constData() + from, size_t(length));
        out += length;
    };
    for (;;) {
        const qsizetype end = message.indexOf("\r\n", pos);
        if (end < 0) {
            keep(pos, message.size() - pos);
            break;
        }
        if (isMalformedHeaderLine(QByteArrayView(message).sliced(pos, end - pos)))
            ++removed;
        else
            keep(pos, end + 2 - pos);
        const qsizetype next = end + 2;
        if (QByteArrayView(message).sliced(next).startsWith("\r\n")) {
            keep(next, message.size() - next);
            break;
        }
        pos = next;
    }
    message.truncate(out);
    summary = summaryFor(removed);
    return message;
}
