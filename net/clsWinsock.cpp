/*
 * Turns an event-driven QTcpSocket into calls that block until a reply, a failure or a deadline. A
 * request clears the reply state, writes its bytes and enters waitWhile; the socket's handlers run
 * inside that wait, update the buffer, the flags and the error number, and emit woken so that the
 * condition is tested again. The error number belongs to the whole exchange: once set it cuts
 * short the later waits, until Link or Connect clears it. When a wait reports that the wrapper is
 * gone, the call must return without touching a member.
 */
#include "net/clsWinsock.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"
#include "platform/NestedWait.h"

#include <QTcpSocket>
#include <algorithm>
#include <limits>
#include <new>

namespace {

constexpr qint16 kNotConnected = 10057;
constexpr qint16 kTimedOut = 10060;
constexpr qint16 kOutOfMemory = 7;
// Negative, so it cannot equal a number from SocketErrorNumber, which are all positive.
constexpr qint16 kKilled = -1;

// What a call returns when the wrapper was deleted inside its wait.
const SocketReply kGone{SocketOutcome::Gone, {}, kKilled};

// Status texts that only show at log level 5, and are then logged too.
void Trace(const QString &text) { SetStatus(text, true, true); }

} // namespace

clsWinsock::clsWinsock(QObject *parent) : QObject(parent)
{
    // Deadlines and data times are milliseconds on this one monotonic clock, so it must run before
    // the first now(), and changes of the system time do not move them.
    m_clock.start();
    m_scanner.reset(m_terminator);
}

clsWinsock::~clsWinsock()
{
    Disconnect();
    // The pointer is a QPointer: it is null here if a bound socket was destroyed before the
    // wrapper.
    if (m_sock) {
        // The socket must not call back into a half-destroyed wrapper.
        m_sock->disconnect(this);
        if (m_ownsSocket)
            delete m_sock;
    }
}

void clsWinsock::Init(QTcpSocket *theWSock)
{
    if (m_sock) {
        // Once disconnected, the old socket's destruction no longer reaches Kill, which would
        // otherwise mark the exchange on the new socket as killed.
        m_sock->disconnect(this);
        if (m_ownsSocket)
            m_sock->deleteLater();
    }
    m_ownsSocket = theWSock == nullptr;
    m_sock = theWSock ? theWSock : new QTcpSocket(this);
    connect(m_sock, &QTcpSocket::connected, this, &clsWinsock::onConnected);
    connect(m_sock, &QTcpSocket::readyRead, this, &clsWinsock::onDataArrival);
    connect(m_sock, &QTcpSocket::errorOccurred, this, &clsWinsock::onSocketError);
    connect(m_sock, &QTcpSocket::bytesWritten, this, &clsWinsock::onBytesWritten);
    // A socket that goes away ends any wait on it.
    connect(m_sock, &QObject::destroyed, this, &clsWinsock::Kill);
    m_initialised = true;
}

bool clsWinsock::Link(const QString &serverName, qint32 serverPort)
{
    if (!m_sock)
        return false;
    m_remoteHost = serverName;
    // Tested before the cast, which would turn 65536 into port 0.
    if (serverPort < 0 || serverPort > std::numeric_limits<quint16>::max())
        return false;
    m_remotePort = quint16(serverPort);
    m_lastSocketError = 0;
    return true;
}

SocketReply clsWinsock::Connect()
{
    if (!m_initialised || !m_sock)
        return reply(SocketOutcome::Refused);
    Trace(QStringLiteral("Winsock->Connect: Connecting to ") + m_remoteHost);

    m_connected = false;
    m_lastSocketError = 0;
    // A greeting is one line, whatever the previous exchange awaited.
    m_terminator = kCrLf.toByteArray();
    resetReply(m_terminator);
    // QTcpSocket starts a connection only from the unconnected state. abort() gets there at once
    // and drops unsent bytes, where close() would first try to write them.
    if (m_sock->state() != QAbstractSocket::UnconnectedState)
        m_sock->abort();
    m_sock->connectToHost(m_remoteHost, m_remotePort);

    const qint64 connectDeadline = now() + m_deadlines.connectMs;
    // The constant kGone is returned because reply() would read m_lastSocketError from a deleted
    // wrapper.
    if (!waitWhile([this] { return !m_connected && m_lastSocketError == 0; },
            [connectDeadline] { return connectDeadline; }, m_deadlines.connectPassMs))
        return kGone;

    if (m_lastSocketError != 0) {
        Trace(QStringLiteral("Winsock->Connect: connect failed"));
        abortSocket();
        m_connected = false;
        return reply(SocketOutcome::Refused);
    }
    if (!m_connected) {
        Trace(QStringLiteral("Winsock->Connect: failed to connect to ") + m_remoteHost);
        // Without the abort a late connection could still set m_connected after this call has
        // reported a timeout.
        abortSocket();
        return reply(SocketOutcome::TimedOut);
    }

    Trace(QStringLiteral("Winsock->Connect: connected, waiting for response"));
    // The greeting has its own time, counted from the connection: with the default deadlines
    // Connect may take 30 s for each part, 60 s together.
    const qint64 greetingDeadline = now() + m_deadlines.greetingMs;
    // A peer that closes ends this wait at once.
    if (!waitWhile([this] { return !m_responseComplete && m_lastSocketError == 0; },
            [greetingDeadline] { return greetingDeadline; }, m_deadlines.greetingPassMs))
        return kGone;

    // Completeness decides, not the error: a greeting that came whole just before the peer closed
    // is still Ok, and carries the error beside it.
    if (!m_responseComplete) {
        const SocketOutcome outcome = m_lastSocketError != 0 ? SocketOutcome::Closed : SocketOutcome::TimedOut;
        abortSocket();
        Trace(QStringLiteral("Winsock->Connect: no response received, connect failed"));
        m_connected = false;
        return reply(outcome);
    }
    Trace(QStringLiteral("Winsock->Connect: connected to ") + m_remoteHost);
    return reply(SocketOutcome::Ok, m_receiveBuffer);
}

void clsWinsock::Disconnect()
{
    if (m_connected && m_sock)
        m_sock->close();
    // With no wait running the error number is left alone, so an ordinary end of the exchange does
    // not read as a kill.
    if (m_waits > 0)
        Kill();
}

void clsWinsock::Kill()
{
    // Unlike recordError this replaces an earlier error and logs nothing. It also runs when a
    // bound socket is destroyed.
    m_lastSocketError = kKilled;
    emit woken();
}

SocketReply clsWinsock::SendData(const QByteArray &data, bool wait, const QByteArray &responseTerminus, qint32 MsgSize,
                                 const SendTrace &trace)
{
    if (data.startsWith("RETR"))
        Trace(QStringLiteral("Winsock->SendData: RETR caught in SendData"));
    // The source only views `data`, and event handlers run during the call, so the caller's bytes
    // must stay unchanged until it returns.
    ByteArraySource source(data);
    return SendData(source, wait, responseTerminus, MsgSize, trace);
}

SocketReply clsWinsock::SendData(ISendSource &data, bool wait, const QByteArray &responseTerminus, qint32 MsgSize,
                                 const SendTrace &trace)
{
    return send(data, wait, responseTerminus, MsgSize, trace, false);
}

SocketReply clsWinsock::POPCommand(const QByteArray &data, bool wait, const QByteArray &responseTerminus,
                                   const SendTrace &trace)
{
    ByteArraySource source(data);
    // A size of -1 turns the progress text off and lets the whole-time bound grow with the
    // received bytes alone.
    return send(source, wait, responseTerminus, -1, trace, true);
}

qint64 clsWinsock::wholeReplyEnd(qint64 start) const
{
    // Worked out again at each test, because bytes that arrive move it: with no listed size, the
    // default rate of 5120 a second and 51200 bytes received, the reply may last 60 + 10 = 70 s.
    const qint64 whole =
        WholeReplyMs(m_deadlines.popReplyBaseMs, m_expectedSize, m_receiveBuffer.size(), m_deadlines.popFloorRate);
    // No bound comes back as the largest qint64, and adding `start` to that would overflow.
    return whole > std::numeric_limits<qint64>::max() - start ? whole : start + whole;
}

SocketReply clsWinsock::send(ISendSource &data, bool wait, const QByteArray &responseTerminus, qint32 MsgSize,
                             const SendTrace &trace, bool bounded)
{
    m_terminator = responseTerminus;
    m_expectedSize = MsgSize;
    // Clears what an earlier reply left behind; the terminator is also kept in a member because
    // the last chunk resets once more.
    resetReply(m_terminator);
    if (!trace.text.isEmpty())
        AppLog().AddLog(trace.text, trace.level);

    const qsizetype total = data.size();
    qsizetype position = 0;
    int chunkNumber = 1;
    // An empty source skips the loop and goes straight to the wait for a reply.
    while (position < total) {
        ChunkResult result;
        // Strictly greater, so exactly 1048576 bytes go out as one final chunk, while 1048577 make
        // two, the last of one byte.
        if (total - position > kSendChunk) {
            SetStatus(QStringLiteral("Winsock->SendData: Sending chunk ") + QString::number(chunkNumber));
            // The piece is valid only until the following next(), so SendChunk must have finished
            // with it before the loop asks again.
            result = SendChunk(data.next(kSendChunk));
            position += kSendChunk;
            ++chunkNumber;
        } else {
            if (chunkNumber > 1)
                SetStatus(QStringLiteral("Winsock->SendData: Sending final chunk ") + QString::number(chunkNumber), true);
            // Only the reply to the whole of the data counts.
            resetReply(m_terminator);
            result = SendChunk(data.next(total - position));
            position = total;
        }
        if (result == ChunkResult::Gone)
            return kGone;
        if (result == ChunkResult::Failed)
            return reply(SocketOutcome::SendFailed);
    }

    // After an earlier failure of the exchange nothing is awaited; the result below is then Closed
    // unless the reply is already complete.
    if (m_lastSocketError == 0 && wait) {
        Trace(QStringLiteral("Winsock->SendData: Waiting for response"));
        const qint64 start = now();
        // m_lastDataTime may belong to an earlier reply. With 60 s allowed, data last seen at 10 s
        // and this wait starting at 50 s, the idle limit is 110 s and not 70 s; new data at 90 s
        // moves it to 150 s.
        const qint64 floor = start + m_deadlines.replyMs;
        if (!waitWhile([this] { return !m_responseComplete && m_lastSocketError == 0; },
                [this, floor, start, bounded] {
                    const qint64 idle = std::max(floor, m_lastDataTime + m_deadlines.replyMs);
                    // Steady small arrivals push the idle limit on without end; for a POP3 command
                    // the whole-time limit still cuts them off.
                    return bounded ? std::min(idle, wholeReplyEnd(start)) : idle;
                },
                m_deadlines.replyPassMs))
            return kGone;

        // With an empty terminator a scan completes the reply even if no byte was read; that
        // counts as no reply.
        if (m_responseComplete && m_receiveBuffer.isEmpty()) {
            m_responseComplete = false;
            Trace(QStringLiteral("Winsock->SendData: response received, but no data"));
        } else if (m_responseComplete) {
            Trace(QStringLiteral("Winsock->SendData: response received"));
        } else {
            Trace(QStringLiteral("Winsock->SendData: no response received"));
        }
    }
    if (wait && !m_responseComplete)
        return reply(m_lastSocketError != 0 ? SocketOutcome::Closed : SocketOutcome::TimedOut, m_receiveBuffer);
    return reply(SocketOutcome::Ok, m_receiveBuffer);
}

clsWinsock::ChunkResult clsWinsock::SendChunk(QByteArrayView chunk)
{
    // Cleared before the write, because the flush below can already report the bytes as written,
    // before the wait begins.
    m_sendComplete = false;
    Trace(QStringLiteral("Winsock->SendChunk: sending data"));
    QString description;
    qint16 number = 0;
    if (!writeToSocket(chunk, &description, &number)) {
        Trace(QStringLiteral("Winsock->SendChunk: error ") + description);
        // An error that closed the connection earlier stays recorded; the "not connected" that
        // follows from it must not replace it.
        if (m_lastSocketError == 0)
            m_lastSocketError = number;
        return ChunkResult::Failed;
    }

    Trace(QStringLiteral("Winsock->SendChunk: waiting for send complete"));
    // Handing the bytes to the system now, not at the next pass of the loop,
    // starts the peer's work at once; a chunk the system takes whole is then
    // complete without any pass.
    if (m_sock)
        m_sock->flush();
    const qint64 deadline = now() + m_deadlines.sendChunkMs;
    if (!waitWhile([this] { return !m_sendComplete && m_lastSocketError == 0; },
            [deadline] { return deadline; }, 0))
        return ChunkResult::Gone;

    Trace(m_sendComplete ? QStringLiteral("Winsock->SendChunk: successfully sent")
                         : QStringLiteral("Winsock->SendChunk: sending failed"));
    // The flag decides, not the error: a chunk that the flush handed over whole counts as sent
    // even when an earlier error ended the wait at once.
    return m_sendComplete ? ChunkResult::Sent : ChunkResult::Failed;
}

bool clsWinsock::writeToSocket(QByteArrayView bytes, QString *description, qint16 *number)
{
    if (!m_sock || m_sock->state() != QAbstractSocket::ConnectedState) {
        *description = QStringLiteral("Socket is not connected");
        *number = kNotConnected;
        return false;
    }
    // One write per chunk: small writes meet delayed ACKs.
    if (m_sock->write(bytes.data(), bytes.size()) != bytes.size()) {
        *description = m_sock->errorString();
        *number = SocketErrorNumber(m_sock->error());
        return false;
    }
    return true;
}

RetrReply clsWinsock::POPRetr(qint32 msgNum, qint32 MsgSize)
{
    const QByteArray command = "RETR " + QByteArray::number(msgNum) + "\r\n";
    m_sendComplete = false;
    m_terminator = kMultiLineEnd.toByteArray();
    m_expectedSize = MsgSize;
    // Reset before the write, since the reply can begin to arrive while the wait for the send is
    // still running.
    resetReply(m_terminator);
    // Comes after the reset, because clear() gives the buffer's memory back.
    reserveForMessage(MsgSize);

    QString description;
    qint16 number = 0;
    if (!writeToSocket(command, &description, &number)) {
        if (m_lastSocketError == 0)
            m_lastSocketError = number;
        return {RetrReply::Incomplete, {}, m_lastSocketError};
    }
    m_sock->flush(); // the command leaves now, not at the next pass of the loop

    const qint64 sendDeadline = now() + m_deadlines.retrSendMs;
    if (!waitWhile([this] { return !m_sendComplete && m_lastSocketError == 0; },
            [sendDeadline] { return sendDeadline; }, m_deadlines.retrSendPassMs))
        return {RetrReply::Incomplete, {}, kKilled};

    const qint64 start = now();
    // Without this, data last seen at 10 s and a start at 80 s would put the 60 s idle limit at 70
    // s, already past.
    m_lastDataTime = start;
    // A send wait that merely ran out of time still leads here. The earlier of two limits ends the
    // wait: a message listed at 5120000 bytes has 60 + 1000 = 1060 s at the default rate, however
    // steadily it trickles in.
    if (m_lastSocketError == 0) {
        // A peer that closes ends this wait at once.
        if (!waitWhile([this] { return !m_responseComplete && m_lastSocketError == 0; },
                [this, start] { return std::min(m_lastDataTime + m_deadlines.retrIdleMs, wholeReplyEnd(start)); }, 0))
            return {RetrReply::Incomplete, {}, kKilled};
    }

    // The message is unstuffed where it came and handed over, never copied.
    RetrReply retr = TakeRetrReply(m_receiveBuffer);
    // The buffer has moved into the result, so the scanner's indexes no longer fit it; the reset
    // starts both from empty.
    if (retr.kind == RetrReply::Message) {
        resetReply(m_terminator);
    } else if (retr.kind == RetrReply::Incomplete && m_lastSocketError == 0) {
        // Stalled past the idle deadline, or too slow for its whole time: the
        // rest of the message will not come in time.
        recordError(kTimedOut, QStringLiteral("Timed out waiting for the message"));
    }
    // Read after recordError, so that a timeout goes out with the reply. A whole message also
    // carries an error that came with it, and failed() then rejects it.
    retr.error = m_lastSocketError;
    return retr;
}

bool clsWinsock::waitWhile(const std::function<bool()> &holds, const std::function<qint64()> &deadline, int passMs)
{
    // A counter and not a flag, since a handler that runs inside one wait may start another.
    ++m_waits;
    // The time left is passed as a function, so a deadline that moves with arriving data is looked
    // up anew while the wait runs.
    const NestedWait::End end = NestedWait(this).wakeOn(this, &clsWinsock::woken).whileHolds(
        holds, [this, &deadline] { return deadline() - now(); }, passMs);
    // The counter is not lowered here: it went with the deleted wrapper.
    if (end == NestedWait::End::Gone)
        return false;
    --m_waits;
    return true;
}

void clsWinsock::abortSocket()
{
    if (m_sock)
        m_sock->abort();
}

void clsWinsock::resetReply(QByteArrayView terminator)
{
    // Buffer, flag and scanner describe the same reply and must be cleared together; old scanner
    // indexes would point into the wrong bytes.
    m_receiveBuffer.clear();
    m_responseComplete = false;
    m_scanner.reset(terminator);
}

void clsWinsock::reserveForMessage(qint32 listedSize)
{
    if (listedSize <= 0)
        return;
    // Room for the listed size, the status line, the stuffing and the end mark,
    // with slack for a server that counts line ends as one byte: grown by
    // appends alone, the buffer would be copied on its way up and end up to
    // twice the message. Pages it never writes cost nothing.
    const qsizetype room = qsizetype(listedSize) + listedSize / 16 + 65536;
    // A listed size of 1600000 asks for 1600000 + 100000 + 65536 = 1765536 bytes.
    try {
        m_receiveBuffer.reserve(room);
    } catch (const std::bad_alloc &) {
        // Too large to hold in one piece: the appends find out how much fits.
    }
}

void clsWinsock::recordError(qint16 number, const QString &description)
{
    // Only the first failure is kept and logged, but the wake-up goes out each time so that a
    // running wait tests its condition.
    if (m_lastSocketError == 0) {
        m_lastSocketError = number;
        AppLog().AddLog(QStringLiteral("Socket error: ") + QString::number(number) + QStringLiteral(" (") + description
                            + QLatin1Char(')'),
                        0);
    }
    emit woken();
}

void clsWinsock::onConnected()
{
    m_connected = true;
    // Turns off Nagle's algorithm, so that a short command is not held back until earlier bytes
    // are acknowledged. It needs a live socket, hence a new call for each connection.
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    emit woken();
}

void clsWinsock::onDataArrival()
{
    if (!m_sock)
        return;
    // Taken before the append: it tells the scanner where the new bytes begin.
    const qsizetype oldSize = m_receiveBuffer.size();
    try {
        m_receiveBuffer.append(m_sock->readAll());
    } catch (const std::bad_alloc &) {
        SetStatus(QStringLiteral("DataArrival error: Out of memory"), true);
        if (m_lastSocketError == 0)
            m_lastSocketError = kOutOfMemory;
        emit woken();
        return;
    }
    m_scanner.scan(m_receiveBuffer, oldSize);
    m_responseComplete = m_scanner.complete();
    if (m_expectedSize >= 0)
        SetStatus(QStringLiteral("Received ") + QString::number(ReceivedMessageBytes(m_receiveBuffer.size(), m_scanner))
                  + QStringLiteral(" of ") + QString::number(m_expectedSize));
    // Set before woken is emitted, so that a wait which tests its deadline now already counts this
    // data.
    m_lastDataTime = now();
    emit woken();
}

void clsWinsock::onSocketError()
{
    // Bytes that came before a close are part of the reply.
    if (m_sock->bytesAvailable() > 0)
        onDataArrival();
    // Recorded after the data is read, so a wait that sees the error also sees a reply completed
    // by the last bytes.
    recordError(SocketErrorNumber(m_sock->error()), m_sock->errorString());
}

void clsWinsock::onBytesWritten()
{
    // One chunk may be reported in several parts; only an empty write buffer means that all of it
    // went to the system, which does not yet mean that the peer has it.
    if (m_sock->bytesToWrite() == 0) {
        m_sendComplete = true;
        emit woken();
    }
}
