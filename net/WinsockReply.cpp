/*
 * Finds the end of a mail server's reply while it is still arriving, and decodes a finished POP3
 * message where it lies. ReplyScanner is reset with a terminator and then shown the same buffer
 * after each arrival; it keeps indexes into that buffer, so until the next reset bytes may only be
 * added at the end. TakeRetrReply reads the finished buffer on its own, without the scanner's
 * results. Both ways of undoing byte-stuffing end in one routine that moves the kept bytes toward
 * the front.
 */
#include "net/WinsockReply.h"
#include "common/TextLines.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool StartsWithOk(QByteArrayView text)
{
    // OR with 0x20 folds an ASCII capital to lower case, so "+Ok" passes as well. The size test
    // comes first because at() needs a valid index.
    return text.size() >= 3 && text.at(0) == '+' && (text.at(1) | 0x20) == 'o' && (text.at(2) | 0x20) == 'k';
}

// First index of `needle` that ends at or after `newFrom`.
qsizetype IndexFrom(QByteArrayView buffer, QByteArrayView needle, qsizetype newFrom)
{
    // Stepping back by one byte less than the needle finds one split between two arrivals: for CR
    // LF and newFrom 10 the search starts at 9. A needle wholly inside the old bytes is not found
    // again, so nothing is counted twice.
    const qsizetype from = std::max<qsizetype>(0, newFrom - (needle.size() - 1));
    return buffer.indexOf(needle, from);
}

// "250-..." is an SMTP reply line that more lines follow.
bool IsContinuationLine(QByteArrayView line)
{
    const auto digit = [&line](int i) { return line.at(i) >= '0' && line.at(i) <= '9'; };
    return line.size() >= 4 && digit(0) && digit(1) && digit(2) && line.at(3) == '-';
}

// Moves data[from, to) to the front of `data` without its byte-stuffing and
// returns its new length. The write position never passes the read one.
qsizetype UnstuffToFront(char *data, qsizetype from, qsizetype to)
{
    qsizetype out = 0;
    if (from < to && data[from] == '.')
        ++from;
    constexpr QByteArrayView dotLine = "\r\n.";
    for (;;) {
        const QByteArrayView rest(data + from, to - from);
        const qsizetype hit = rest.indexOf(dotLine);
        const qsizetype keep = hit < 0 ? rest.size() : hit + 2;
        // Until the first dot is dropped from a text that starts at 0, both positions are equal
        // and nothing moves. Afterwards the ranges may overlap, which memmove allows.
        if (out != from && keep > 0)
            std::memmove(data + out, data + from, size_t(keep));
        out += keep;
        if (hit < 0)
            return out;
        // Skips CR LF and the dot, so a second dot is kept: "a CR LF ..b" has its hit at 1, keeps
        // 3 bytes, and goes on at ".b".
        from += hit + 3;
    }
}

} // namespace

void ReplyScanner::reset(QByteArrayView terminator)
{
    m_terminator = terminator.toByteArray();
    m_complete = false;
    m_firstLineEnd = -1;
    m_lineStart = 0;
    m_dotLines = 0;
}

void ReplyScanner::scan(QByteArrayView buffer, qsizetype oldSize)
{
    if (m_firstLineEnd < 0)
        m_firstLineEnd = IndexFrom(buffer, kCrLf, oldSize);

    constexpr QByteArrayView dotLine = "\r\n.";
    // Runs before the early return below, so the count stays right for bytes that come after the
    // reply is complete.
    for (qsizetype at = IndexFrom(buffer, dotLine, oldSize); at >= 0; at = buffer.indexOf(dotLine, at + 1))
        ++m_dotLines;

    if (m_complete)
        return;
    // With no terminator the first scan completes the reply, whatever it holds.
    if (m_terminator.isEmpty()) {
        m_complete = true;
        return;
    }
    if (m_terminator == kCrLf) {
        // A one-line reply ends with its first line that is not continued.
        for (qsizetype end = IndexFrom(buffer, kCrLf, oldSize); end >= 0; end = buffer.indexOf(kCrLf, end + 2)) {
            const QByteArrayView line = buffer.sliced(m_lineStart, end - m_lineStart);
            // Kept between scans: after "250-a" CR LF the next line starts at 7, even if it
            // arrives later.
            m_lineStart = end + 2;
            if (!IsContinuationLine(line)) {
                m_complete = true;
                return;
            }
        }
        return;
    }
    if (IndexFrom(buffer, m_terminator, oldSize) >= 0) {
        m_complete = true;
        return;
    }
    // POP3 answers a refused multi-line request with one "-ERR" line.
    if (m_terminator == kMultiLineEnd && m_firstLineEnd >= 0) {
        const QByteArrayView first = TrimBlanks(buffer.first(m_firstLineEnd));
        m_complete = first.startsWith('-');
    }
}

qint64 WholeReplyMs(qint64 baseMs, qint64 listedSize, qint64 received, qint64 bytesPerSecond)
{
    if (bytesPerSecond <= 0)
        return std::numeric_limits<qint64>::max();
    // An unlisted size of -1 drops out here. With a base of 60000 ms, 10240 bytes at 5120 a second
    // give 62000 ms.
    const qint64 bytes = std::max({listedSize, received, qint64(0)});
    return baseMs + bytes * 1000 / bytesPerSecond;
}

qsizetype ReceivedMessageBytes(qsizetype bufferSize, const ReplyScanner &scanner)
{
    // "+OK" CR LF "ab" CR LF "." CR LF has 12 bytes; less 1 dot, 3 + 1 + 2 and 1, that leaves 4,
    // "ab" with its CR LF.
    return bufferSize - scanner.dotLines() - (scanner.firstLineEnd() + 1 + 2) - (scanner.complete() ? 1 : 0);
}

QByteArray RemoveByteStuffing(QByteArrayView text)
{
    QByteArray out = text.toByteArray();
    out.truncate(UnstuffToFront(out.data(), 0, out.size()));
    return out;
}

RetrReply ParseRetrReply(QByteArrayView reply)
{
    QByteArray copy = reply.toByteArray();
    return TakeRetrReply(copy);
}

RetrReply TakeRetrReply(QByteArray &reply)
{
    const QByteArrayView t = TrimBlanks(reply);
    const qsizetype firstLineEnd = t.indexOf(kCrLf);
    if (StartsWithOk(t)) {
        if (firstLineEnd < 0)
            return {};
        // The end mark may begin with the status line's own CR LF (an empty message).
        const qsizetype end = t.indexOf(kMultiLineEnd, firstLineEnd);
        if (end < 0)
            return {};
        // The view's indexes become indexes into `reply` before data() is called, which may detach
        // a shared array and leave the view on the old bytes.
        const qsizetype offset = t.data() - reply.constData();
        const qsizetype bodyStart = offset + firstLineEnd + 2;
        // For an empty message the end mark is found at 3 while the body starts at 5; the larger
        // value gives an empty range, not a negative one.
        const qsizetype bodyEnd = std::max(offset + end, bodyStart);
        reply.truncate(UnstuffToFront(reply.data(), bodyStart, bodyEnd));
        return {RetrReply::Message, std::move(reply)};
    }
    if (firstLineEnd < 0)
        return {};
    return {RetrReply::Refusal, t.toByteArray()};
}

qint16 SocketErrorNumber(QAbstractSocket::SocketError error)
{
    // No case may give 0, which the wrapper reads as no error: its waits would run on to their
    // deadlines.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return 10061;
    case QAbstractSocket::RemoteHostClosedError: return 10054;
    case QAbstractSocket::HostNotFoundError: return 11001;
    case QAbstractSocket::SocketAccessError: return 10013;
    case QAbstractSocket::SocketResourceError: return 10055;
    case QAbstractSocket::SocketTimeoutError: return 10060;
    case QAbstractSocket::DatagramTooLargeError: return 10040;
    case QAbstractSocket::NetworkError: return 10050;
    case QAbstractSocket::AddressInUseError: return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError: return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError: return 10045;
    default: return 10053; // aborted for any other reason
    }
}
