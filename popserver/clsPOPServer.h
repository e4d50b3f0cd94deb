#pragma once
#include "popserver/MaildropFiles.h"
#include "popserver/POPSession.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <memory>

class IStatusPanel;

// Shows a session's details window; the program's window side supplies it.
class IPOPSessionViewer {
public:
    virtual ~IPOPSessionViewer() = default;
    virtual bool mainWindowVisible() const = 0;
    virtual void showSession(POPSession &session) = 0;
};

// Who may log in, and where the maildrops are.
struct POPServerAccount {
    QString user;
    QString passwordHash;
    QString maildropRoot;
    QString defaultDomain; // the greeting's domain until Domain is set
    // When set, read at every PASS in place of passwordHash, so that a
    // password changed while the server runs applies at the next login.
    std::function<QString()> readPasswordHash = {};
};

// The local POP3 server's listener: listens on ListenAddress and Port, and
// for each connection starts a session, greets the client and, when asked
// to and the main window is visible, shows the session's window. It writes
// its state into its status panel and nothing into the program's log; its
// owner reports failures. Sessions it started live on when it stops
// listening, and end when it is destroyed.
class clsPOPServer : public QObject {
    Q_OBJECT
public:
    explicit clsPOPServer(const POPServerAccount &account, QObject *parent = nullptr);
    ~clsPOPServer() override; // KillServer

    // True when the server listens on Port (again, or already).
    bool ActivateServer();
    void KillServer();
    bool active() const { return m_active; }
    // Why the last ActivateServer failed.
    QString listenError() const { return m_listenError; }
    QAbstractSocket::SocketError listenErrorCode() const { return m_listenErrorCode; }
    // The port listened on (Port, or the one picked for Port 0).
    quint16 listeningPort() const { return m_listener.serverPort(); }

    QString Domain() const { return m_domain; }
    void setDomain(const QString &theDomain) { m_domain = theDomain; }
    // Only spans above 0 and below one hour are taken.
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }
    void setidleTimeout(std::chrono::milliseconds timeout);
    quint16 Port() const { return m_port; }
    void setPort(quint16 thePort); // an active server listens on the new port at once
    bool showSessionInfo() const { return m_showSessionInfo; }
    void setshowSessionInfo(bool showSession) { m_showSessionInfo = showSession; }
    // Applies at the next ActivateServer.
    QHostAddress ListenAddress() const { return m_address; }
    void setListenAddress(const QHostAddress &address) { m_address = address; }

    // Written until the server is destroyed: the panel outlives it, or is unset first.
    void setStatusPanel(IStatusPanel *panel) { m_statusPanel = panel; }
    // Every text the server writes into its panel, so that a panel can be
    // made wide enough for each before any is shown.
    static QStringList StatusTexts();
    void setSessionViewer(IPOPSessionViewer *viewer) { m_viewer = viewer; }
    void setFailedLoginDelay(std::chrono::milliseconds delay) { m_failedLoginDelay = delay; }
    void setMaildropFiles(IMaildropFiles *files) { m_files = files; }
    // For the sessions started from now on; it outlives them.
    void setIdleClock(const IdleClock *clock) { m_idleClock = clock; }

signals:
    void sessionStarted(POPSession *session);

private:
    void ws_ConnectionRequest();
    void setStatus(const QString &text);

    POPServerAccount m_account;
    QTcpServer m_listener;
    bool m_active = false;
    quint16 m_activePort = 0;
    QString m_listenError;
    QAbstractSocket::SocketError m_listenErrorCode = QAbstractSocket::UnknownSocketError;
    QString m_domain;
    std::chrono::milliseconds m_idleTimeout{60000};
    quint16 m_port = 110;
    bool m_showSessionInfo = true;
    QHostAddress m_address{QHostAddress::LocalHost};
    std::chrono::milliseconds m_failedLoginDelay{1000};
    IStatusPanel *m_statusPanel = nullptr;
    IPOPSessionViewer *m_viewer = nullptr;
    FileSystemMaildrop m_fileSystem;
    IMaildropFiles *m_files = &m_fileSystem;
    const IdleClock *m_idleClock = &IdleClock::Steady();
};
