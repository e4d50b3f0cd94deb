#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>

class QTcpServer;

// How long a peer may take to start and answer: far above the second or so
// it takes on a busy machine; waits end as soon as it answers.
constexpr int kPeerStartMs = 60000;

// Listens on 127.0.0.1 at a free port the system picks.
bool ListenOnTestPort(QTcpServer &server);

// Such a port that was free a moment ago (bound, then released).
quint16 FreePort();

// A free port below the system's ephemeral range, for a peer that binds it
// only seconds later: no outgoing connection of a busy machine takes such a
// port in the meantime, as one may take a port of FreePort().
quint16 FreePortOutsideEphemeralRange();

// Runs the event loop until 127.0.0.1:port accepts a connection, at most
// timeoutMs. Gives up at once when `process` (if given) has ended.
bool WaitForPort(quint16 port, int timeoutMs = 10000, const QProcess *process = nullptr);

// One peer program started by a test. The child gets SIGTERM if the test
// process dies, so no peer outlives a crashed test; stop() and the destructor
// send SIGTERM, wait for the exit and only then SIGKILL.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    bool start(const QString &program, const QStringList &arguments, const QString &workingDir = QString());
    void setEnvironment(const QProcessEnvironment &environment) { m_process.setProcessEnvironment(environment); }
    void stop(int graceMs = 15000);
    // Ends it at once with SIGKILL, as a crash or a power cut would.
    void kill();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    const QProcess &process() const { return m_process; }
    QByteArray output(); // stdout and stderr so far, merged

private:
    QProcess m_process;
    QByteArray m_output;
};
