#include "popserver/clsPOPServer.h"
#include "logging/LogSinks.h"

#include <QTcpSocket>

namespace {
const QString kActive = QStringLiteral("POP Server Active");
const QString kDisabled = QStringLiteral("POP Server Disabled");
constexpr int kListenBacklog = 512;
}

clsPOPServer::clsPOPServer(const POPServerAccount &account, QObject *parent)
    : QObject(parent), m_account(account), m_domain(account.defaultDomain)
{
    m_listener.setMaxPendingConnections(kListenBacklog);
    connect(&m_listener, &QTcpServer::newConnection, this, &clsPOPServer::ws_ConnectionRequest);
}

clsPOPServer::~clsPOPServer() { KillServer(); }

bool clsPOPServer::ActivateServer()
{
    if (m_active) {
        if (m_activePort == m_port)
            return true;
        KillServer();
    }
    // A backlog that holds a burst of clients: with the default of 50 the
    // kernel drops the handshake's last ACK of the rest, and those clients
    // sit connected and never greeted.
    m_listener.setListenBacklogSize(kListenBacklog);
    if (!m_listener.listen(m_address, m_port)) {
        m_listenError = m_listener.errorString();
        m_listenErrorCode = m_listener.serverError();
        return false;
    }
    m_listenError.clear();
    m_activePort = m_port;
    m_active = true;
    setStatus(kActive);
    return true;
}

void clsPOPServer::KillServer()
{
    if (m_active)
        m_listener.close();
    setStatus(kDisabled);
    m_active = false;
}

void clsPOPServer::setidleTimeout(std::chrono::milliseconds timeout)
{
    if (timeout > std::chrono::milliseconds::zero() && timeout < std::chrono::hours(1))
        m_idleTimeout = timeout;
}

void clsPOPServer::setPort(quint16 thePort)
{
    m_port = thePort;
    if (m_active) {
        KillServer();
        ActivateServer();
    }
}

QStringList clsPOPServer::StatusTexts() { return {kActive, kDisabled}; }

void clsPOPServer::setStatus(const QString &text)
{
    // Both states go to the server's own panel, so that it never shows a
    // state the server left.
    if (m_statusPanel)
        m_statusPanel->setText(text);
}

void clsPOPServer::ws_ConnectionRequest()
{
    while (QTcpSocket *socket = m_listener.nextPendingConnection()) {
        POPSessionConfig config;
        config.user = m_account.user.toUtf8();
        config.passwordHash = m_account.passwordHash;
        config.readPasswordHash = m_account.readPasswordHash;
        config.maildropRoot = m_account.maildropRoot;
        config.idleTimeout = m_idleTimeout;
        config.failedLoginDelay = m_failedLoginDelay;
        config.clock = m_idleClock;
        auto *session = new POPSession(socket, config, *m_files, this);
        // No APOP time stamp: APOP is refused, and a stamp makes clients try it.
        session->start("+OK " + m_domain.toUtf8() + " POP Server\r\n");
        emit sessionStarted(session);
        if (m_viewer && m_showSessionInfo && m_viewer->mainWindowVisible())
            m_viewer->showSession(*session);
    }
}
