#pragma once
#include <QByteArray>
#include <QIODevice>
#include <memory>
#include <optional>

// The body of a RETR or TOP reply, read from the message file a piece at a
// time so that no message is ever held whole: every line byte-stuffed (a line
// that begins with "." gets one more), a last line without CR LF ended by
// one, then the closing "." line. A line ends at LF: one without its CR
// (a file copied in with LF line ends) is sent ended by CR LF.
//
// TOP sends the header lines, then counts the empty line that ends them as 1
// and every later line as 1 more, and stops once the count reaches its line
// count plus 1; a negative count sends no line at all.
//
// Given the octets the message was listed with, a file that ends before it
// gave them all (for TOP: before the lines asked) fails instead of ending
// with ".": a message cut short while it is sent must not look whole.
class MessageStream {
public:
    static constexpr qint64 kChunk = 64 * 1024;

    explicit MessageStream(std::unique_ptr<QIODevice> file, std::optional<qint32> topLines = std::nullopt,
                           std::optional<qint64> listedOctets = std::nullopt);

    // The next piece of the reply, built from at most maxBytes of the file;
    // the last piece ends with ".\r\n". Empty once the end was handed out.
    QByteArray next(qint64 maxBytes = kChunk);
    bool atEnd() const { return m_done; }
    // The file could not be read to its end, or ended short of the listed
    // octets: the reply must not be finished.
    bool failed() const { return m_failed; }

private:
    void finish(QByteArray &out);
    bool lineEnded(bool emptyLine); // true when TOP stops after this line

    std::unique_ptr<QIODevice> m_file;
    QByteArray m_buffer;
    bool m_top = false;
    qint64 m_limit = 0;    // TOP: the count at which it stops
    qint64 m_count = 0;    // TOP: lines counted so far
    bool m_inBody = false; // TOP: the empty line after the headers was seen
    bool m_atLineStart = true;
    bool m_prevCr = false;
    bool m_anyByte = false;
    std::optional<qint64> m_listed;
    qint64 m_octets = 0;    // read so far, as counted for the listing: each bare LF as 2
    qint64 m_lineBytes = 0; // bytes of the current line read in earlier pieces, its CR included
    bool m_done = false;
    bool m_failed = false;
};
