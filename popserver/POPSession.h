#pragma once
#include "popserver/LineAssembler.h"
#include "popserver/POPDialogue.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QObject>
#include <chrono>
#include <functional>
#include <list>
#include <memory>

class QTcpSocket;
class QThreadPool;
class QTimer;

// The time a session's idle time-out counts, in ms: a steady clock, or one a
// test drives, so that a stall of the whole process is not taken for a
// client that has gone quiet.
class IdleClock {
public:
    virtual ~IdleClock() = default;
    virtual qint64 nowMs() const;
    static const IdleClock &Steady();
};

struct PendingPasswordCheck;

// What a session checks a login against, and its timing.
struct POPSessionConfig {
    QByteArray user;     // the one user name
    QString passwordHash;
    std::function<QString()> readPasswordHash; // when set, read at each PASS in place of passwordHash
    QString maildropRoot;
    std::chrono::milliseconds idleTimeout{60000};
    std::chrono::milliseconds failedLoginDelay{1000};
    const IdleClock *clock = &IdleClock::Steady();
};

// One client connection of the local POP3 server: assembles the client's
// lines, runs them through the dialogue one at a time and in order, and
// sends the replies. A message is sent from its file a piece at a time, and
// no more input is read while a reply is still going out, so the session's
// memory stays bounded whatever the client does. Ends when the client closes
// the connection, after QUIT, on a socket error or after the idle time-out,
// and then deletes itself.
class POPSession : public QObject {
    Q_OBJECT
public:
    // Takes over `socket`, which holds an accepted connection.
    POPSession(QTcpSocket *socket, const POPSessionConfig &config, IMaildropFiles &files, QObject *parent = nullptr);
    ~POPSession() override;

    // Sends the greeting and starts serving.
    void start(const QByteArray &greeting);

    QHostAddress remoteAddress() const { return m_remoteAddress; }
    quint16 remotePort() const { return m_remotePort; }
    qint64 connectedMs() const { return m_connected.elapsed(); }
    qint64 idleMs() const { return m_config.clock->nowMs() - m_lastActivityMs; }
    POPDialogue::State state() const { return m_dialogue.state(); }

signals:
    void finished();

private:
    bool busy() const;
    void processInput();
    void send(POPReply &&reply);
    void write(const QByteArray &bytes);
    void pumpBody();
    void passwordChecked();
    bool checking() const { return m_checking; }
    void sendDelayedReply();
    void idleTimerFired();
    void closeWhenSent();
    void touch() { m_lastActivityMs = m_config.clock->nowMs(); }
    void dropCheck();
    void end();

    QTcpSocket *m_socket;
    POPSessionConfig m_config;
    LineAssembler m_lines;
    POPDialogue m_dialogue;
    std::unique_ptr<MessageStream> m_body;
    QFutureWatcher<bool> *m_check;
    std::shared_ptr<PendingPasswordCheck> m_pending; // until its answer comes
    bool m_checking = false;
    QElapsedTimer m_passClock; // since the PASS whose check runs
    QByteArray m_delayedReply;
    QTimer *m_delayTimer;
    QTimer *m_idleTimer;
    QHostAddress m_remoteAddress;
    quint16 m_remotePort = 0;
    QElapsedTimer m_connected;
    qint64 m_lastActivityMs = 0; // on m_config.clock
    bool m_closing = false; // no more commands: QUIT answered or timed out
    bool m_ended = false;
};

// The workers that check passwords: four, each below the serving thread
// (kPasswordWorkerNiceSteps more nice, set by LowerThisWorker at the start of
// each check), so that logins that loop take little time from the sessions,
// the window or the collection.
QThreadPool &PasswordCheckPool();
inline constexpr int kPasswordWorkerNiceSteps = 10;
void LowerThisWorker();

// The password checks of every session, first come first served. At most
// kHandedChecks are with the workers at a time; a PASS that finds no room
// waits on the serving thread for it (none is refused), so that what waits
// is bounded by the sessions that are open. A check whose session has ended
// is dropped unrun, or stopped between slices when a worker runs it.
class PasswordCheckQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kHandedChecks = 8;
    static constexpr int kSliceRounds = 4096; // a few ms between looks at the session's end

    static PasswordCheckQueue &instance(); // lives on the thread that first asks
    std::shared_ptr<PendingPasswordCheck> submit(const QString &hash, const QByteArray &password);
    // The session has ended: its check will not be run, or not run on.
    void withdraw(const std::shared_ptr<PendingPasswordCheck> &check);
    int waiting() const { return int(m_waiting.size()); }
    int handed() const { return m_handed; }

private:
    PasswordCheckQueue() = default;
    void hand(std::shared_ptr<PendingPasswordCheck> check);
    void released();

    std::list<std::shared_ptr<PendingPasswordCheck>> m_waiting;
    int m_handed = 0;
};
