/*
 * Finds local ports for tests and runs peer programs as child processes. A test typically picks a
 * port, hands it to the peer through start(), and polls with WaitForPort() until the peer accepts;
 * stop() or kill() then ends it. What the peer prints gathers in one buffer, which output(),
 * stop() and kill() top up from the process.
 */
#include "PeerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <csignal>
#include <sys/prctl.h>

bool ListenOnTestPort(QTcpServer &server)
{
    // The system's own choice, from its ephemeral range (above 32767 here):
    // every port an account can name, 1 to 65535, must work.
    return server.listen(QHostAddress::LocalHost, 0);
}

quint16 FreePort()
{
    QTcpServer probe;
    // The probe's destructor releases the port on return, so another program may take it before
    // the caller does. 0 means that listening failed.
    return ListenOnTestPort(probe) ? probe.serverPort() : 0;
}

quint16 FreePortOutsideEphemeralRange()
{
    int low = 32768; // Linux's default when the range cannot be read
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int read = range.readAll().simplified().split(' ').value(0).toInt(&ok);
        // Ports are drawn from 10000 up to, but not including, `low`. A start of 11000 or less
        // would leave a narrow or empty range, so the default stays in force then.
        if (ok && read > 11000)
            low = read;
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(10000, low));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // After 200 draws that were all taken, a port from the ephemeral range is better than none.
    return FreePort();
}

bool WaitForPort(quint16 port, int timeoutMs, const QProcess *process)
{
    QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        // QProcess learns of the child's exit while events run, which the two loops below see to
        // between these checks.
        if (process && process->state() == QProcess::NotRunning)
            return false;
        QTcpSocket probe;
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&probe, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&probe, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        probe.connectToHost(QHostAddress::LocalHost, port);
        // The deadline can pass after the loop's own test, so the timer gets at least 1 ms. One
        // attempt may use up all the time that is left.
        limit.start(int(std::max<qint64>(1, deadline.remainingTime())));
        loop.exec();
        if (probe.state() == QAbstractSocket::ConnectedState) {
            probe.abort();
            return true;
        }
        // Refused: not listening yet. Poll again shortly, still running events.
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return false;
}

PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::start(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        m_process.setWorkingDirectory(workingDir);
    // Runs in the child between fork and exec, and the setting survives the exec. Linux ties the
    // signal to the thread that started the child, so that thread must live as long as the peer is
    // needed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(program, arguments);
    return m_process.waitForStarted(kPeerStartMs);
}

void PeerProcess::stop(int graceMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // The worst case takes graceMs plus 5 seconds: the peer may first shut down by itself, and
    // SIGKILL follows only when it has not.
    if (!m_process.waitForFinished(graceMs)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_output += m_process.readAll();
}

void PeerProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
    m_output += m_process.readAll();
}

QByteArray PeerProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}
