#include "popserver/POPSession.h"
#include "popserver/PasswordHash.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr qint64 kReadChunk = 4096;
// Output queued in the socket beyond this waits before more is made.
constexpr qint64 kMaxQueuedOutput = 256 * 1024;
// Bytes the socket buffers for a session that is not reading its input.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// PBKDF2 rounds per turn of the event loop (a few milliseconds each).
constexpr int kCheckSlice = 4000;
}

POPSession::POPSession(QTcpSocket *socket, const POPSessionConfig &config, IMaildropFiles &files, QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_config(config),
      m_dialogue(config.user, config.maildropRoot, files),
      m_checkTimer(new QTimer(this)),
      m_delayTimer(new QTimer(this)),
      m_idleTimer(new QTimer(this))
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSocketReadBuffer);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_remoteAddress = m_socket->peerAddress();
    m_remotePort = m_socket->peerPort();
    m_connected.start();
    m_lastActivity.start();

    m_checkTimer->setInterval(0);
    m_delayTimer->setSingleShot(true);
    m_delayTimer->setTimerType(Qt::PreciseTimer); // the delay is a floor
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setTimerType(Qt::PreciseTimer); // never early
    connect(m_checkTimer, &QTimer::timeout, this, &POPSession::checkPasswordSlice);
    connect(m_delayTimer, &QTimer::timeout, this, &POPSession::sendDelayedReply);
    connect(m_idleTimer, &QTimer::timeout, this, &POPSession::idleTimerFired);

    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        m_lastActivity.restart();
        processInput();
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_lastActivity.restart(); // a client that is still taking a reply is not idle
        pumpBody();
        processInput();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &POPSession::end);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &POPSession::end);
}

POPSession::~POPSession() = default;

void POPSession::start(const QByteArray &greeting)
{
    write(greeting);
    m_idleTimer->start(m_config.idleTimeout + std::chrono::milliseconds(1));
    processInput(); // the client may have spoken first
}

bool POPSession::busy() const
{
    return m_ended || m_closing || m_body || m_check || m_delayTimer->isActive()
           || m_socket->bytesToWrite() > kMaxQueuedOutput;
}

void POPSession::processInput()
{
    while (!busy()) {
        std::optional<LineAssembler::Line> line = m_lines.takeLine();
        if (!line) {
            if (m_socket->bytesAvailable() <= 0)
                return;
            m_lines.append(m_socket->read(kReadChunk));
            continue;
        }
        send(line->tooLong ? m_dialogue.handleTooLongLine() : m_dialogue.handleLine(line->text));
    }
}

void POPSession::send(POPReply &&reply)
{
    if (reply.checkPassword) {
        const QString hash = m_config.readPasswordHash ? m_config.readPasswordHash() : m_config.passwordHash;
        m_check = std::make_unique<PasswordCheck>(hash, reply.password);
        m_checkTimer->start();
        return;
    }
    if (reply.delayed) {
        // Answered later on a timer: other sessions go on meanwhile.
        m_delayedReply = reply.text;
        m_delayTimer->start(m_config.failedLoginDelay);
        return;
    }
    write(reply.text);
    if (reply.body) {
        m_body = std::move(reply.body);
        pumpBody();
    }
    if (reply.close)
        closeWhenSent();
}

void POPSession::write(const QByteArray &bytes)
{
    if (!bytes.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

void POPSession::pumpBody()
{
    while (m_body && m_socket->bytesToWrite() <= kMaxQueuedOutput) {
        const QByteArray piece = m_body->next();
        if (m_body->failed()) {
            // The "+OK" is out: an unfinished message must not look complete.
            m_body.reset();
            m_socket->abort();
            return;
        }
        write(piece);
        if (m_body->atEnd())
            m_body.reset();
    }
}

void POPSession::checkPasswordSlice()
{
    if (!m_check->step(kCheckSlice))
        return;
    m_checkTimer->stop();
    const bool matches = m_check->matches();
    m_check.reset();
    send(m_dialogue.finishLogin(matches));
    processInput();
}

void POPSession::sendDelayedReply()
{
    write(m_delayedReply);
    m_delayedReply.clear();
    processInput();
}

void POPSession::idleTimerFired()
{
    const qint64 timeout = m_config.idleTimeout.count();
    if (m_check || m_delayTimer->isActive())
        m_lastActivity.restart(); // the session, not the client, is busy
    const qint64 idle = m_lastActivity.elapsed();
    if (idle <= timeout) {
        m_idleTimer->start(std::chrono::milliseconds(timeout - idle + 1));
        return;
    }
    if (m_closing) { // the client never took the last reply
        m_socket->abort();
        return;
    }
    if (m_body) {
        m_socket->abort(); // a line written now would land inside the message
        return;
    }
    write("-ERR Timeout reached\r\n");
    closeWhenSent();
}

void POPSession::closeWhenSent()
{
    m_closing = true;
    m_socket->disconnectFromHost(); // after what is queued has gone out
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_idleTimer->start(m_config.idleTimeout + std::chrono::milliseconds(1));
}

void POPSession::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_checkTimer->stop();
    m_delayTimer->stop();
    m_idleTimer->stop();
    m_body.reset();
    m_check.reset();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    emit finished();
    deleteLater();
}
