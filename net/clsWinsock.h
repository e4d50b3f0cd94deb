#pragma once
#include "net/SendSource.h"
#include "net/WinsockReply.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include <QTcpSocket>

// How long each wait of the wrapper may last. Tests shorten them.
struct WinsockDeadlines {
    int connectMs = 30000;
    int connectPassMs = 20;
    int greetingMs = 30000;
    int greetingPassMs = 100;
    int sendChunkMs = 120000;
    int replyMs = 60000; // at least this long after the send, and after the latest data
    // The reply to the end of an SMTP message's data: servers scan the whole
    // message before they answer, and a client that gives up too early gets
    // the message sent twice (RFC 5321 asks for 10 minutes).
    int dataEndReplyMs = 600000;
    int replyPassMs = 100;
    int retrSendMs = 30000;
    int retrSendPassMs = 100;
    int retrIdleMs = 60000; // after the send completed or the latest data
    // A POP3 reply's whole time, from its command's send: this plus its
    // listed size or the bytes come so far, the larger, at the floor rate
    // (see WholeReplyMs). SMTP's waits have no such bound.
    int popReplyBaseMs = 60000;
    int popFloorRate = 5 * 1024; // bytes a second
};

// An optional trace line that SendData logs in place of the data it sends, so
// that a password never reaches the log (for example "POP->: PASS ****").
struct SendTrace {
    QByteArray text;
    qint16 level = 4;
};

// Blocking request/reply calls over one TCP socket. Every wait runs the event
// loop until its condition changes or its deadline passes, so timers, clicks
// and the other socket's events run inside it; a reply that has arrived ends
// the wait at once. Received bytes are kept as they came, never decoded.
//
// One exchange: Link, Connect, any number of SendData and POPRetr, Disconnect.
// Each request's reply says how it ended (SocketOutcome) and carries the
// first failure of the exchange so far (a socket error, a peer that closed, a
// send that failed, an incomplete RETR, or -1 after Kill): the reply alone
// tells a caller whether it may go on. LastSocketError is that same number.
//
// The wrapper may be killed, disconnected or deleted from a handler that runs
// inside one of its waits: the wait then ends and the call returns at once,
// touching nothing of a deleted wrapper.
class clsWinsock : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kSendChunk = 1048576;

    explicit clsWinsock(QObject *parent = nullptr);
    ~clsWinsock() override;

    // Binds the socket whose events this wrapper handles. With no socket the
    // wrapper makes and owns its own. A bound socket is not owned and may go
    // away; calls then fail.
    void Init(QTcpSocket *theWSock = nullptr);

    // Sets the peer for the next Connect and clears the error of the last
    // exchange. False when nothing is bound or the port is out of range.
    bool Link(const QString &serverName, qint32 serverPort);

    // Connects and waits for a one-line greeting, which comes back with its
    // CR LF. Refused when not bound or on a socket error while connecting,
    // TimedOut when not connected or greeted in time, Closed when the
    // connection failed before the greeting was complete.
    SocketReply Connect();

    // Closes the connection. Called inside one of this wrapper's waits, it
    // also ends that wait as Kill does.
    void Disconnect();

    // Makes every wait of the current call end at its next test (error -1),
    // and every later one of this exchange end at once: until the next Link,
    // a command is still written but its reply is not awaited.
    void Kill();

    // The exchange's first failure, as every reply carries it.
    qint16 LastSocketError() const { return m_lastSocketError; }

    // Sends `data` in chunks of kSendChunk bytes, one write each, and with
    // `wait` returns the raw reply up to and including `responseTerminus`
    // (plus anything that came with it). SendFailed when a chunk could not be
    // sent; TimedOut or Closed, with what came, when the reply is incomplete;
    // without `wait`, Ok with whatever has come. `MsgSize` >= 0 shows receive
    // progress.
    SocketReply SendData(const QByteArray &data, bool wait, const QByteArray &responseTerminus, qint32 MsgSize,
                         const SendTrace &trace = {});
    // The same, with the bytes made piece by piece as each chunk is due: the
    // same chunks, writes, waits and status texts as sending them whole.
    SocketReply SendData(ISendSource &data, bool wait, const QByteArray &responseTerminus, qint32 MsgSize,
                         const SendTrace &trace = {});

    // A POP3 command, sent and awaited as SendData does; its reply's whole
    // time is bounded too (WinsockDeadlines::popReplyBaseMs), so that a server
    // that sends a byte now and then cannot hold the session for hours.
    SocketReply POPCommand(const QByteArray &data, bool wait, const QByteArray &responseTerminus,
                           const SendTrace &trace = {});

    // Sends "RETR n": the message without its status line, its closing "."
    // line and its byte-stuffing, or the server's refusal line. When the reply
    // stops before its end (a stall past the idle deadline, a closed
    // connection, a command that could not be sent, a reply past its whole
    // time as for POPCommand) it is Incomplete with an error: such a message
    // must be neither relayed nor recorded.
    RetrReply POPRetr(qint32 msgNum, qint32 MsgSize);

    void setDeadlines(const WinsockDeadlines &deadlines) { m_deadlines = deadlines; }
    const WinsockDeadlines &deadlines() const { return m_deadlines; }
    QTcpSocket *socket() const { return m_sock; }

signals:
    // Something a wait may be waiting for has happened.
    void woken();

private:
    enum class ChunkResult { Sent, Failed, Gone };

    SocketReply send(ISendSource &data, bool wait, const QByteArray &responseTerminus, qint32 MsgSize,
                     const SendTrace &trace, bool bounded);
    ChunkResult SendChunk(QByteArrayView chunk);
    // When the POP3 reply begun at `start` has had its whole time.
    qint64 wholeReplyEnd(qint64 start) const;
    bool writeToSocket(QByteArrayView bytes, QString *description, qint16 *number);

    // Runs the event loop while `holds` and the deadline has not passed.
    // False when the wrapper was deleted meanwhile: return at once.
    bool waitWhile(const std::function<bool()> &holds, const std::function<qint64()> &deadline, int passMs);

    void abortSocket();
    void resetReply(QByteArrayView terminator);
    void reserveForMessage(qint32 listedSize);
    void recordError(qint16 number, const QString &description);
    SocketReply reply(SocketOutcome outcome, const QByteArray &text = {}) const
    {
        return {outcome, text, m_lastSocketError};
    }
    qint64 now() const { return m_clock.elapsed(); }

    void onConnected();
    void onDataArrival();
    void onSocketError();
    void onBytesWritten();

    QPointer<QTcpSocket> m_sock;
    bool m_ownsSocket = false;
    QString m_remoteHost;
    quint16 m_remotePort = 0;

    bool m_initialised = false;
    bool m_connected = false;
    qint16 m_lastSocketError = 0;
    QByteArray m_receiveBuffer;
    bool m_sendComplete = false;
    bool m_responseComplete = false;
    QByteArray m_terminator = kCrLf.toByteArray();
    qint32 m_expectedSize = -1;
    qint64 m_lastDataTime = 0;
    ReplyScanner m_scanner;

    int m_waits = 0; // waits of this wrapper now running
    WinsockDeadlines m_deadlines;
    QElapsedTimer m_clock;
};
