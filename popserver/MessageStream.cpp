/*
 * Turns a message file into the dot-stuffed lines and closing "." of a multi-line reply, one piece
 * per call to next. What a piece boundary may cut, such as a CR from its LF or a line in two, is
 * remembered in members, so the output does not depend on where the cuts fall. Once finish or a
 * failure sets m_done, the file is released and later calls return nothing.
 */
#include "popserver/MessageStream.h"

#include <cstring>

MessageStream::MessageStream(std::unique_ptr<QIODevice> file, std::optional<qint32> topLines, std::optional<qint64> listedOctets)
    : m_file(std::move(file)), m_top(topLines.has_value()), m_limit(topLines ? qint64(*topLines) + 1 : 0), m_listed(listedOctets)
{
}

// With a line count of 2 the limit is 3: the empty line after the headers sets the count to 1, the
// next two lines make it 2 and 3, and the second of them stops the reply.
bool MessageStream::lineEnded(bool emptyLine)
{
    if (!m_top)
        return false;
    if (m_inBody) {
        ++m_count;
    } else if (emptyLine) {
        m_inBody = true;
        m_count = 1;
    }
    return m_count >= m_limit;
}

void MessageStream::finish(QByteArray &out)
{
    if (m_anyByte && !m_atLineStart)
        out.append("\r\n");
    out.append(".\r\n");
    m_done = true;
    m_file.reset();
}

QByteArray MessageStream::next(qint64 maxBytes)
{
    QByteArray out;
    if (m_done)
        return out;
    // True here only for a negative line count: -1 gives limit 0, so the closing line goes out
    // before any read.
    if (m_top && m_count >= m_limit) {
        finish(out);
        return out;
    }
    if (m_buffer.size() < maxBytes)
        m_buffer.resize(maxBytes);
    const qint64 n = m_file->read(m_buffer.data(), maxBytes);
    if (n < 0) {
        m_failed = true;
        m_done = true;
        m_file.reset();
        return out;
    }
    if (n == 0) {
        // The listing counted a missing last line end as the 2 octets sent for it.
        const qint64 octets = m_octets + (m_anyByte && !m_atLineStart ? 2 : 0);
        // For "a\nb", 3 bytes are read, the bare LF adds 1 and the missing line end 2: 6 octets,
        // as sent. A file that gives more than was listed still passes.
        if (m_listed && octets < *m_listed) {
            m_failed = true;
            m_done = true;
            m_file.reset();
            return out;
        }
        finish(out);
        return out;
    }
    m_anyByte = true;
    m_octets += n;

    const char *data = m_buffer.constData();
    out.reserve(n + n / 16 + 8);
    qint64 segment = 0;   // first byte not yet copied to out
    qint64 lineStart = 0; // where the current line begins in this piece
    qint64 carried = m_lineBytes;
    // The loop below stuffs a dot only when the LF before it is in the same piece; this covers a
    // line that starts with the piece.
    if (m_atLineStart && data[0] == '.')
        out.append('.');
    m_atLineStart = false;

    qint64 at = 0;
    while (at < n) {
        const void *found = std::memchr(data + at, '\n', size_t(n - at));
        if (!found)
            break;
        const qint64 pos = static_cast<const char *>(found) - data;
        at = pos + 1;
        const bool crlf = pos > 0 ? data[pos - 1] == '\r' : m_prevCr;
        // The CR counts as a byte of the line. If it ended the last piece, carried is 1 and pos is
        // 0, which still makes an empty line.
        const bool emptyLine = carried + pos - lineStart == (crlf ? 1 : 0);
        carried = 0;
        lineStart = pos + 1;
        if (!crlf) {
            ++m_octets;
            // A bare LF goes out as CR LF, so that stuffing and the final
            // "." hold for a file copied in with LF line ends.
            out.append(data + segment, pos - segment);
            out.append("\r\n");
            segment = pos + 1;
        }
        if (lineEnded(emptyLine)) {
            out.append(data + segment, pos + 1 - segment);
            m_atLineStart = true;
            finish(out);
            return out;
        }
        if (pos + 1 == n) {
            m_atLineStart = true;
        } else if (data[pos + 1] == '.') {
            out.append(data + segment, pos + 1 - segment);
            out.append('.');
            segment = pos + 1;
        }
    }
    out.append(data + segment, n - segment);
    m_lineBytes = carried + n - lineStart;
    m_prevCr = data[n - 1] == '\r';
    return out;
}
