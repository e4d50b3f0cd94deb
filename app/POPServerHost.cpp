#include "app/POPServerHost.h"
#include "app/WidgetMirrors.h"
#include "app/frmPOPSession.h"
#include "common/DataPath.h"
#include "common/SettingsStore.h"
#include "logging/LogSinks.h"
#include "logging/clsLogFile.h"
#include "popserver/POPCommand.h"
#include "popserver/POPServerSettings.h"
#include "popserver/PasswordHash.h"
#include "popserver/clsPOPServer.h"

#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

namespace {
class Host final : public POPServerHost, public IPOPSessionViewer {
public:
    Host(QMainWindow &window, const POPServerAccount &account, bool serviceMode)
        : m_window(&window), m_panel(new StatusPanel(window.statusBar())), m_server(account), m_serviceMode(serviceMode)
    {
        // The server's own panel in the main window's status bar.
        m_panel->setObjectName(QStringLiteral("ServerStatusBar"));
        m_panel->fitTexts(clsPOPServer::StatusTexts());
        window.statusBar()->addPermanentWidget(m_panel);
        // A panel that goes with its window first is not written to again.
        QObject::connect(m_panel, &QObject::destroyed, &m_server, [server = &m_server] { server->setStatusPanel(nullptr); });
        m_server.setStatusPanel(m_panel);
        m_server.setSessionViewer(this);
    }
    ~Host() override
    {
        m_server.setStatusPanel(nullptr);
        delete m_panel;
    }

    clsPOPServer *server() const override { return const_cast<clsPOPServer *>(&m_server); }

    // Listens, or says why not. While the address is in use (a service
    // handing over may still hold the port) it tries again every second,
    // saying so once, and once more when it listens or when a retry fails
    // for another reason, which ends the retrying.
    void listen(const QString &where, const QString &maildrop)
    {
        m_where = where;
        m_maildrop = maildrop;
        m_retry.setInterval(1000);
        QObject::connect(&m_retry, &QTimer::timeout, &m_server, [this] { tryListen(); });
        tryListen();
    }
    bool mainWindowVisible() const override { return !m_serviceMode && m_window && m_window->isVisible(); }
    void showSession(POPSession &session) override
    {
        auto *details = new frmPOPSession(&session, m_window); // a window of its own
        details->show();
    }

private:
    void tryListen()
    {
        if (m_server.ActivateServer()) {
            m_retry.stop();
            AppLog().AddLog(QStringLiteral("POP Server listening on %1, serving %2").arg(m_where, m_maildrop), 0);
            return;
        }
        const bool inUse = m_server.listenErrorCode() == QAbstractSocket::AddressInUseError;
        // A retry that fails for another reason ends the retrying: say why.
        if (!m_retry.isActive() || !inUse) {
            m_server.KillServer();
            AppLog().AddLog(QStringLiteral("POP Server cannot listen on %1: %2%3")
                                .arg(m_where, m_server.listenError(),
                                     inUse ? QStringLiteral(" (trying again every second)") : QString()),
                            0);
        }
        if (inUse)
            m_retry.start();
        else
            m_retry.stop();
    }

    QTimer m_retry;
    QString m_where;
    QString m_maildrop;
    QPointer<QMainWindow> m_window;
    QPointer<StatusPanel> m_panel;
    clsPOPServer m_server;
    bool m_serviceMode;
};

void LogNotStarted(const QString &why)
{
    AppLog().AddLog(QStringLiteral("POP Server not started: ") + why, 0);
}
}

std::unique_ptr<POPServerHost> StartPOPServer(QMainWindow &window, const QByteArray &archiveFolderSetting,
                                              bool serviceMode)
{
    const POPServerSettings settings = ReadPOPServerSettings(DefaultMaildropRoot(archiveFolderSetting, DataPath()));
    if (!settings.Enabled) {
        // Said once when the server is set up but off, so that a hand-edited
        // value the store does not read as true is not silently off. A
        // program without any server settings says nothing.
        if (!POPServerSettingsStored())
            return nullptr;
        const QString stored = RegReadValue(QLatin1String(kPOPServerSection), QStringLiteral("Enabled"));
        LogNotStarted(stored.isEmpty() ? QStringLiteral("Enabled is not set")
                                       : QStringLiteral("Enabled is \"%1\", not true or 1").arg(stored));
        return nullptr;
    }
    if (settings.User.isEmpty()) {
        LogNotStarted(QStringLiteral("no user name is set"));
        return nullptr;
    }
    if (!MaildropFolder(settings.MaildropRoot, settings.User)) {
        LogNotStarted(QStringLiteral("the user name \"%1\" is not a folder name").arg(settings.User));
        return nullptr;
    }
    if (settings.PasswordHash.isEmpty()) {
        LogNotStarted(QStringLiteral("no password is set (tidewell --set-pop-server-password sets one)"));
        return nullptr;
    }
    if (!IsPasswordHash(settings.PasswordHash)) {
        LogNotStarted(QStringLiteral("the stored password cannot be read (tidewell --set-pop-server-password sets it again)"));
        return nullptr;
    }
    const QHostAddress address(settings.ListenAddress);

    auto host = std::make_unique<Host>(window, POPServerAccount{settings.User, settings.PasswordHash,
                                                                settings.MaildropRoot, settings.DefaultDomain,
                                                                ReadPOPServerPasswordHash},
                                       serviceMode);
    clsPOPServer &server = *host->server();
    server.setDomain(settings.Domain);
    server.setPort(settings.Port);
    server.setidleTimeout(std::chrono::seconds(settings.IdleTimeout));
    server.setshowSessionInfo(settings.ShowSessions);
    server.setListenAddress(address);
    const QString where = settings.ListenAddress + QLatin1Char(':') + QString::number(settings.Port);
    if (address.isNull()) {
        server.KillServer();
        AppLog().AddLog(QStringLiteral("POP Server cannot listen on %1: not an IP address").arg(where), 0);
    } else {
        host->listen(where, *MaildropFolder(settings.MaildropRoot, settings.User));
    }
    return host;
}
