#include "engine/PopReplies.h"
#include "common/NumberText.h"

namespace {
std::optional<qint32> number(const QByteArray &text) { return ToInt32(QString::fromLatin1(text)); }

// The text up to and including the first blank, as the reply fields are cut.
QByteArray firstField(const QByteArray &text)
{
    const qsizetype blank = text.indexOf(' ');
    return blank < 0 ? QByteArray() : text.left(blank + 1);
}
}

QByteArrayList SplitReplyLines(const QByteArray &reply)
{
    QByteArrayList lines;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype cr = reply.indexOf('\r', pos);
        if (cr < 0)
            return lines;
        lines.append(reply.mid(pos, cr - pos));
        pos = cr;
        while (pos < reply.size() && (reply.at(pos) == '\r' || reply.at(pos) == '\n'))
            ++pos;
    }
}

qint32 ListTotal(const QByteArray &listReply)
{
    QByteArray body = listReply;
    body.chop(5); // the closing CR LF "." CR LF
    body = body.trimmed();
    const qsizetype lastBreak = body.lastIndexOf("\r\n");
    const QByteArray lastLine = (lastBreak < 0 ? body : body.mid(lastBreak + 2)).trimmed();
    const std::optional<qint32> total = number(firstField(lastLine).trimmed());
    return total && *total > 0 ? *total : 0;
}

ListLine ParseListLine(const QByteArray &line)
{
    ListLine out;
    if (line == ".") {
        out.end = true;
        return out;
    }
    const std::optional<qint32> n = number(firstField(line));
    if (!n)
        return out;
    out.number = *n;
    const qsizetype blank = line.indexOf(' ');
    out.size = number(line.mid(blank)).value_or(0);
    return out;
}

QByteArray UidlRawId(const QByteArray &uidlReply)
{
    const QByteArray rest = uidlReply.mid(4);
    return rest.mid(rest.indexOf(' ') + 1);
}

bool ReplyTimedOut(const QByteArray &reply) { return reply.endsWith(" CONNECTION TIMEOUT"); }

QByteArray MaskedPassTrace(const QByteArray &password)
{
    return "POP->: PASS " + QByteArray(password.size(), '*');
}
