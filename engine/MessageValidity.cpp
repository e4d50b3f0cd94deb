#include "engine/MessageValidity.h"

namespace {
bool isMalformedHeaderLine(const QByteArray &line)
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

QByteArray CheckMessageValidity(const QByteArray &message, QString &summary)
{
    summary.clear();
    // A text that opens with an empty line has no header: nothing in it is a
    // header line, so the body is left alone.
    if (message.startsWith("\r\n")) {
        summary = summaryFor(0);
        return message;
    }
    QByteArray out;
    out.reserve(message.size());
    int removed = 0;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype end = message.indexOf("\r\n", pos);
        if (end < 0) {
            out.append(message.constData() + pos, message.size() - pos);
            break;
        }
        const QByteArray line = message.mid(pos, end - pos);
        if (isMalformedHeaderLine(line))
            ++removed;
        else
            out.append(line).append("\r\n");
        const qsizetype next = end + 2;
        if (message.mid(next, 2) == "\r\n") {
            out.append(message.constData() + next, message.size() - next);
            break;
        }
        pos = next;
    }
    summary = summaryFor(removed);
    return out;
}
