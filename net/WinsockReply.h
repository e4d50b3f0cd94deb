#pragma once
#include <QAbstractSocket>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Pure pieces of the socket wrapper: how a request ended, finding the end of
// a reply in a growing buffer, undoing POP3 byte-stuffing and reading a RETR
// reply. No I/O here.

inline constexpr QByteArrayView kCrLf = "\r\n";
inline constexpr QByteArrayView kMultiLineEnd = "\r\n.\r\n";

// How one request of the socket wrapper ended. Whoever logs a reply makes the
// text that the log shows for a failure.
enum class SocketOutcome {
    Ok,         // the reply is complete, or was not awaited
    Refused,    // no connection: nothing bound, or a socket error while connecting
    TimedOut,   // no complete reply (or no connection) before the deadline
    Closed,     // the connection failed or closed before the reply was complete
    SendFailed, // the request could not be sent
    Gone,       // the wrapper was deleted inside the wait
};

// A request's outcome and the bytes that came, as they came.
struct SocketReply {
    SocketOutcome outcome = SocketOutcome::Ok;
    QByteArray text;
    // The exchange's first socket error when the request returned: 0 for
    // none, -1 after Kill or Disconnect. A whole reply may still be followed
    // by the end of the connection; nothing of the exchange can come after
    // that, so whoever goes on from a reply checks this too.
    qint16 error = 0;
    bool ok() const { return outcome == SocketOutcome::Ok; }
};

// Follows one reply as it arrives. Each scan looks only at the bytes added
// since the last scan and the few before them that can start a match, so a
// reply of any size costs linear time.
class ReplyScanner {
public:
    void reset(QByteArrayView terminator);
    // `buffer` is the whole reply so far; its first `oldSize` bytes were
    // scanned before.
    void scan(QByteArrayView buffer, qsizetype oldSize);

    // The terminator has arrived. Two protocol facts refine that: an SMTP
    // reply line "250-..." is continued, so a CR LF reply ends only with its
    // first line that is not; and a multi-line POP3 request refused with a
    // complete line beginning with "-" gets no end mark, so that line ends it.
    bool complete() const { return m_complete; }
    qsizetype firstLineEnd() const { return m_firstLineEnd; } // index of the first CR LF, -1
    qsizetype dotLines() const { return m_dotLines; }          // CR LF "." sequences so far

private:
    QByteArray m_terminator = kCrLf.toByteArray();
    bool m_complete = false;
    qsizetype m_firstLineEnd = -1;
    qsizetype m_lineStart = 0; // start of the first line not yet ended
    qsizetype m_dotLines = 0;
};

// Progress count of the "Received k of n" text: the reply without its status
// line, stuffing dots and closing "." line (once complete).
qsizetype ReceivedMessageBytes(qsizetype bufferSize, const ReplyScanner &scanner);

// How long a POP3 reply may take as a whole, in ms: `baseMs` plus the larger
// of the listed size and the bytes come so far at `bytesPerSecond`. A server
// slower than that on average holds the session no longer; a reply that grows
// past its listed size earns its time as it comes. No bound (the largest
// count) for a rate of 0 or less.
qint64 WholeReplyMs(qint64 baseMs, qint64 listedSize, qint64 received, qint64 bytesPerSecond);

// A line that begins with "." loses that first "." (at the start and after
// every CR LF). One pass, one allocation.
QByteArray RemoveByteStuffing(QByteArrayView text);

struct RetrReply {
    enum Kind { Message, Refusal, Incomplete };
    Kind kind = Incomplete;
    QByteArray text; // the unstuffed message, or the refusal with its CR LF
    qint16 error = 0; // as SocketReply's
    // Cut short, or the connection failed with it: such a message must be
    // neither relayed nor recorded, and the exchange cannot go on.
    bool failed() const { return kind == Incomplete || error != 0; }
};

// Reads a whole RETR reply: "+OK" (any case) gives the message without its
// status line, its closing CR LF "." CR LF and its stuffing; a complete other
// first line is a refusal; no reply, or a "+OK" reply without its end, is
// incomplete.
RetrReply ParseRetrReply(QByteArrayView reply);
// The same, reading `reply` in place: a message is unstuffed where it lies
// (that only ever shortens it) and `reply` itself becomes its text, so a
// large message is never held twice. A refusal or an incomplete reply leaves
// `reply` as it was.
RetrReply TakeRetrReply(QByteArray &reply);

// The number the log gives each kind of socket failure ("Socket error: 10061
// (Connection refused)"), the same in every log; all fit 16 bits.
qint16 SocketErrorNumber(QAbstractSocket::SocketError error);
