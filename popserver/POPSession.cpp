#include "popserver/POPSession.h"
#include "popserver/PasswordHash.h"

#include <QTcpSocket>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

struct PendingPasswordCheck {
    QString hash;
    QByteArray password;
    QPromise<bool> promise;
    QFuture<bool> future;
    bool waiting = false; // in PasswordCheckQueue::m_waiting, at `where`
    std::list<std::shared_ptr<PendingPasswordCheck>>::iterator where;
};

namespace {
constexpr qint64 kReadChunk = 4096;
// Output queued in the socket beyond this waits before more is made.
constexpr qint64 kMaxQueuedOutput = 256 * 1024;
// Bytes the socket buffers for a session that is not reading its input.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
}

POPSession::POPSession(QTcpSocket *socket, const POPSessionConfig &config, IMaildropFiles &files, QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_config(config),
      m_dialogue(config.user, config.maildropRoot, files),
      m_check(new QFutureWatcher<bool>(this)),
      m_delayTimer(new QTimer(this)),
      m_idleTimer(new QTimer(this))
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSocketReadBuffer);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_remoteAddress = m_socket->peerAddress();
    m_remotePort = m_socket->peerPort();
    m_connected.start();
    touch();

    m_delayTimer->setSingleShot(true);
    m_delayTimer->setTimerType(Qt::PreciseTimer); // the delay is a floor
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setTimerType(Qt::PreciseTimer); // never early
    connect(m_check, &QFutureWatcher<bool>::finished, this, &POPSession::passwordChecked);
    connect(m_delayTimer, &QTimer::timeout, this, &POPSession::sendDelayedReply);
    connect(m_idleTimer, &QTimer::timeout, this, &POPSession::idleTimerFired);

    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        touch();
        processInput();
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        touch(); // a client that is still taking a reply is not idle
        pumpBody();
        processInput();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &POPSession::end);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &POPSession::end);
}

POPSession::~POPSession() { dropCheck(); }

void POPSession::start(const QByteArray &greeting)
{
    write(greeting);
    m_idleTimer->start(m_config.idleTimeout + std::chrono::milliseconds(1));
    processInput(); // the client may have spoken first
}

bool POPSession::busy() const
{
    return m_ended || m_closing || m_body || checking() || m_delayTimer->isActive()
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
        // The slow hash runs on a worker, a few at a time; the others wait
        // their turn, and this thread goes on serving meanwhile.
        const QString hash = m_config.readPasswordHash ? m_config.readPasswordHash() : m_config.passwordHash;
        m_passClock.start();
        m_checking = true;
        m_pending = PasswordCheckQueue::instance().submit(hash, reply.password);
        m_check->setFuture(m_pending->future);
        return;
    }
    if (reply.delayed) {
        // Answered on a timer, a second after the PASS came in whatever the
        // check took: other sessions go on meanwhile.
        m_delayedReply = reply.text;
        const qint64 spent = m_passClock.isValid() ? m_passClock.elapsed() : 0;
        m_passClock.invalidate();
        m_delayTimer->start(std::max(std::chrono::milliseconds(0), m_config.failedLoginDelay - std::chrono::milliseconds(spent)));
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

void POPSession::passwordChecked()
{
    const bool matches = m_check->future().resultCount() > 0 && m_check->result();
    m_pending.reset();
    m_checking = false;
    touch(); // the client waited on us until now, not idle
    send(m_dialogue.finishLogin(matches));
    processInput();
}

QThreadPool &PasswordCheckPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives to the end: checks may still run at exit
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

void LowerThisWorker()
{
    // A thread priority means nothing to Linux's normal scheduler: only a
    // nice value puts a thread below the others, and each thread has its own.
    // Relative to the nice the thread started with: a program started
    // niced keeps its workers below it too.
    thread_local const bool lowered = [] {
        ::pthread_setname_np(::pthread_self(), "POP password"); // as top and ps show it
        const id_t self = id_t(::gettid());
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, self);
        return errno == 0 && ::setpriority(PRIO_PROCESS, self, std::min(nice + kPasswordWorkerNiceSteps, 19)) == 0;
    }();
    Q_UNUSED(lowered);
}

PasswordCheckQueue &PasswordCheckQueue::instance()
{
    static PasswordCheckQueue *queue = new PasswordCheckQueue; // lives to the end, as the pool
    return *queue;
}

std::shared_ptr<PendingPasswordCheck> PasswordCheckQueue::submit(const QString &hash, const QByteArray &password)
{
    auto check = std::make_shared<PendingPasswordCheck>();
    check->hash = hash;
    check->password = password;
    check->future = check->promise.future();
    check->promise.start();
    if (m_handed < kHandedChecks) {
        hand(check);
    } else {
        check->where = m_waiting.insert(m_waiting.end(), check);
        check->waiting = true;
    }
    return check;
}

void PasswordCheckQueue::withdraw(const std::shared_ptr<PendingPasswordCheck> &check)
{
    if (check->waiting) {
        m_waiting.erase(check->where);
        check->waiting = false;
    }
    check->future.cancel(); // seen by the worker before it starts and between slices
}

void PasswordCheckQueue::hand(std::shared_ptr<PendingPasswordCheck> check)
{
    ++m_handed;
    PasswordCheckPool().start([this, check = std::move(check)] {
        if (!check->promise.isCanceled()) {
            LowerThisWorker();
            PasswordCheck hash(check->hash, check->password);
            while (!hash.step(kSliceRounds) && !check->promise.isCanceled()) {
            }
            if (hash.done())
                check->promise.addResult(hash.matches());
        }
        check->promise.finish();
        QMetaObject::invokeMethod(this, &PasswordCheckQueue::released, Qt::QueuedConnection);
    });
}

void PasswordCheckQueue::released()
{
    --m_handed;
    while (m_handed < kHandedChecks && !m_waiting.empty()) {
        std::shared_ptr<PendingPasswordCheck> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next->waiting = false;
        hand(std::move(next));
    }
}

qint64 IdleClock::nowMs() const
{
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}

const IdleClock &IdleClock::Steady()
{
    static const IdleClock clock;
    return clock;
}

void POPSession::sendDelayedReply()
{
    touch(); // as after a check: the client's idle time starts with the answer
    write(m_delayedReply);
    m_delayedReply.clear();
    processInput();
}

void POPSession::idleTimerFired()
{
    const qint64 timeout = m_config.idleTimeout.count();
    if (checking() || m_delayTimer->isActive())
        touch(); // the session, not the client, is busy
    const qint64 idle = idleMs();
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

void POPSession::dropCheck()
{
    if (m_pending) {
        PasswordCheckQueue::instance().withdraw(m_pending);
        m_pending.reset();
    }
}

void POPSession::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_check->disconnect(this);
    dropCheck(); // nobody is left to answer
    m_delayTimer->stop();
    m_idleTimer->stop();
    m_body.reset();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    emit finished();
    deleteLater();
}
