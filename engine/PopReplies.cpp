/*
 * Cuts POP3 replies into numbers, sizes and ids by position and blanks, keeping nothing between
 * calls. PopSession takes the message total from the whole LIST reply, then parses that reply
 * again line by line.
 */
#include "engine/PopReplies.h"
#include "common/NumberText.h"
#include "common/TextLines.h"

namespace {
// The text up to and including the first blank, as the reply fields are cut.
QByteArray firstField(const QByteArray &text)
{
    const qsizetype blank = text.indexOf(' ');
    // Text without a blank yields an empty field, even when it is a number.
    return blank < 0 ? QByteArray() : text.left(blank + 1);
}
}

qint32 ListTotal(const QByteArray &listReply)
{
    QByteArray body = listReply;
    // Relies on the full terminator being there: "+OK\r\n1 120\r\n2 300\r\n.\r\n" leaves "2 300"
    // as the last line, so the total is 2.
    body.chop(5); // the closing CR LF "." CR LF
    body = body.trimmed();
    const qsizetype lastBreak = body.lastIndexOf("\r\n");
    const QByteArray lastLine = (lastBreak < 0 ? body : body.mid(lastBreak + 2)).trimmed();
    const std::optional<qint32> total = Int32FromBytes(firstField(lastLine).trimmed());
    return total && *total > 0 ? *total : 0;
}

ListLine ParseListLine(const QByteArray &line)
{
    ListLine out;
    if (line == ".") {
        out.end = true;
        return out;
    }
    const std::optional<qint32> n = Int32FromBytes(firstField(line));
    if (!n)
        return out;
    out.number = *n;
    const qsizetype blank = line.indexOf(' ');
    out.size = Int32FromBytes(line.mid(blank)).value_or(0);
    return out;
}

QByteArray UidlRawId(const QByteArray &uidlReply)
{
    // Skips "+OK ", so "+OK 3 abc\r\n" gives "abc\r\n".
    const QByteArray rest = uidlReply.mid(4);
    return rest.mid(rest.indexOf(' ') + 1);
}

QHash<qint32, QByteArray> UidlListing(const QByteArray &listing)
{
    QHash<qint32, QByteArray> ids;
    const QByteArrayList lines = MessageLines(listing);
    // Line 1 is the status line; the closing "." line ends the listing.
    for (qsizetype index = 1; index < lines.size() && lines.at(index) != "."; ++index) {
        const QByteArray &line = lines.at(index);
        const std::optional<qint32> n = Int32FromBytes(firstField(line));
        // The line end keeps these ids comparable with those of UidlRawId when PopSession looks
        // for repeats; a number listed twice keeps its later id.
        if (n && *n > 0)
            ids.insert(*n, line.mid(line.indexOf(' ') + 1) + "\r\n");
    }
    return ids;
}

QByteArray MaskedPassTrace(const QByteArray &password)
{
    return "POP->: PASS " + QByteArray(password.size(), '*');
}
