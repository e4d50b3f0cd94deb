#include "app/frmMain.h"
#include "app/FramePacer.h"
#include "app/WidgetMirrors.h"
#include "common/Product.h"
#include "engine/clsPOP.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kStatusPanels = 3;
constexpr int kStartupDelayMs = 10000;
constexpr int kCollectionTickMs = 1000;
constexpr int kCloseRetryMs = 5000;
}

frmMain::frmMain(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QLatin1String(ProductName));
    setMinimumSize(650, 400);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *caption = new QLabel(QStringLiteral("Activity Log"), central);
    caption->setObjectName(QStringLiteral("lblActivityLog"));
    m_lstLog = new ActivityLogView(central);
    m_lstLog->setObjectName(QStringLiteral("lstLog"));
    m_logRows = new ActivityLogModel(this);
    m_lstLog->setModel(m_logRows);
    m_chkSuspended = new QCheckBox(QStringLiteral("Suspend mailbox checking (configure mode)"), central);
    m_chkSuspended->setObjectName(QStringLiteral("chkSuspended"));
    m_chkSuspended->setToolTip(QStringLiteral("When ticked, mailboxes will NOT be checked."));
    layout->addWidget(caption);
    layout->addWidget(m_lstLog);
    layout->addWidget(m_chkSuspended);
    setCentralWidget(central);

    m_wSockPOP = new QTcpSocket(this);
    m_wSockPOP->setObjectName(QStringLiteral("wSockPOP"));
    m_wSockSMTP = new QTcpSocket(this);
    m_wSockSMTP->setObjectName(QStringLiteral("wSockSMTP"));

    m_timerCheckPOP = new QTimer(this);
    m_timerCheckPOP->setObjectName(QStringLiteral("timerCheckPOP"));
    m_timerCheckPOP->setInterval(kStartupDelayMs);
    m_timerCheckPOP->setTimerType(Qt::PreciseTimer); // a coarse timer may end the delay early
    connect(m_timerCheckPOP, &QTimer::timeout, this, &frmMain::timerCheckPOP_Timer);
    m_timerClose = new QTimer(this);
    m_timerClose->setObjectName(QStringLiteral("TimerClose"));
    connect(m_timerClose, &QTimer::timeout, this, &frmMain::TimerClose_Timer);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    for (int i = 1; i <= kStatusPanels; ++i) {
        auto *panel = new StatusPanel(m_statusBar);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        m_statusBar->addWidget(panel, i == 1 ? 1 : 0);
        m_panels.append(panel);
    }
    setStatusBar(m_statusBar);
    SetStatusTarget(m_panels.first());
    new FramePacer(this);
}

frmMain::~frmMain() = default; // the engine goes before the sockets it is bound to

StatusPanel *frmMain::statusPanel(int number) const
{
    return (number >= 1 && number <= m_panels.size()) ? m_panels.at(number - 1) : nullptr;
}

void frmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
}

void frmMain::Form_Load()
{
    m_popAccounts = std::make_unique<clsPOP>();
    m_popAccounts->Init(m_wSockPOP, m_wSockSMTP);
    m_timerCheckPOP->start();

    AppLog().ListBoxControl(m_logRows);
    AppLog().AddLog(QLatin1String(ProductName) + QLatin1Char(' ') + ProductVersion() + QStringLiteral(" started"), 0);
}

void frmMain::timerCheckPOP_Timer()
{
    if (m_timerCheckPOP->interval() > kCollectionTickMs) {
        SetStatus(QStringLiteral("Startup delay finished... POP collection starting"), true);
        m_timerCheckPOP->setInterval(kCollectionTickMs);
    }
    if (m_chkSuspended->isChecked()) {
        SetStatus(QStringLiteral("POP Collection suspended"));
        return;
    }
    // Runs nested inside a session's waits too; the engine then refuses.
    if (m_popAccounts)
        m_popAccounts->TransferAllPOP(m_panels.first());
    SetStatus(QStringLiteral("Idle"));
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // A close inside a session's wait must not pull the engine from under it.
    if (m_popAccounts && m_popAccounts->Busy()) {
        SetStatus(QStringLiteral("Waiting for mail process to finish before closing..."), true);
        m_popAccounts->Quit();
        event->ignore();
        m_timerClose->start(kCloseRetryMs);
        return;
    }
    releaseEngine();
    QMainWindow::closeEvent(event);
}

void frmMain::TimerClose_Timer()
{
    if (m_popAccounts && m_popAccounts->Busy()) {
        SetStatus(QStringLiteral("In close-down mode.  Restart Tidewell to resume checking for mails."), true);
        return;
    }
    close();
}

void frmMain::releaseEngine()
{
    m_timerClose->stop();
    m_timerCheckPOP->stop();
    if (!m_popAccounts)
        return;
    m_popAccounts.reset(); // writes the settings file, closes the tracking database
    AppLog().AddLog(QLatin1String(ProductName) + QStringLiteral(" closed."), 0);
}
