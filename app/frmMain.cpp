/*
 * Builds the main window, runs the mail collection on a timer and takes the engine down when the
 * window closes. The constructor makes and places the controls; the first show event runs
 * Form_Load, which creates the engine, loads the pages from it and starts the timer. Ticks, clicks
 * and closes can arrive while a session waits, so a close goes on only when the engine is not busy
 * and is otherwise retried by a second timer. The engine pointer is null before the load, after a
 * failed load and after the release.
 */
#include "app/frmMain.h"
#include "app/AccountPage.h"
#include "app/DialogPrompt.h"
#include "app/FramePacer.h"
#include "app/POPServerHost.h"
#include "app/PageControls.h"
#include "app/SettingsTree.h"
#include "app/SimplePages.h"
#include "app/SmtpPage.h"
#include "app/WidgetMirrors.h"
#include "common/ComputerName.h"
#include "common/Product.h"
#include "engine/clsPOP.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"
#include "platform/Prompt.h"
#include "service/ServiceControl.h"
#include "service/ServiceExecutable.h"
#include "service/ServiceHandOver.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>

namespace {
constexpr int kStatusPanels = 3;
// Must stay longer than kCollectionTickMs: timerCheckPOP_Timer takes an interval above the tick as
// the sign that the start-up delay has just ended, and would otherwise skip its message and the
// change of period.
constexpr int kStartupDelayMs = 10000;
constexpr int kCollectionTickMs = 1000;
// The close-down retry period; the "Quit Failed" box names the same period.
constexpr int kCloseRetryMs = 5000;
const QString kQuitFailedText = QStringLiteral(
    "Cannot quit now - process is busy.  Will automatically try and close every five seconds until successful.");

QPushButton *CommandButton(QWidget *parent, const QString &name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setEnabled(false);
    return button;
}

// A rectangle with a negative width or height leaves the widget where it was, so it keeps its last
// usable place; a zero size is applied.
void SetGeometryIfValid(QWidget *widget, const QRect &rect)
{
    if (widget && rect.width() >= 0 && rect.height() >= 0)
        widget->setGeometry(rect);
}
}

frmMain::frmMain(QWidget *parent) : QMainWindow(parent)
{
    AppLog().AddLog(QStringLiteral("Init common controls"), 0);
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QLatin1String(ProductName));
    setWindowIcon(AppIcon());

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("frmMainClient"));
    setCentralWidget(central);
    createControls(central);
    createLogAndStatusBar(central);
    createMenus();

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

    // Both calls need every control in place: the scale is measured from the captions and pages,
    // and the placement then uses that scale with the height hints of the menu bar and the status
    // bar.
    chooseLayoutScale();
    placeDesignControls();
}

frmMain::~frmMain() = default; // the engine goes before the sockets it is bound to

void frmMain::createControls(QWidget *central)
{
    m_chkSuspended = NamedCheck(central, QStringLiteral("chkSuspended"),
                                QStringLiteral("Suspend mailbox checking (configure mode)"),
                                QStringLiteral("When ticked, mailboxes will NOT be checked."));
    m_lblSelect = NamedLabel(central, QStringLiteral("lblSelect"), QStringLiteral("Select an item to configure:"));
    m_tree = new SettingsTree(central);
    connect(m_tree, &SettingsTree::NodeClick, this, &frmMain::TreeView1_NodeClick);

    m_pages = new QStackedWidget(central);
    m_pages->setObjectName(QStringLiteral("picInfo"));
    // The loop ends at the first index without a node. Each page lands in the stack at the index
    // its node was looked up with, which is what the page index constants below rely on.
    for (int i = 0; const SettingsNode *node = SettingsNodeForPage(i); ++i) {
        SettingsPage *page = node->make(m_flags, m_pages);
        page->setObjectName(QStringLiteral("picInfo%1").arg(i));
        m_pages->addWidget(page);
        connect(page, &SettingsPage::edited, this, &frmMain::SettingsChanged);
    }
    // A cast gives null when the page at that index is of another class; the assert stops a debug
    // build here, since Form_Load uses these pointers without a test.
    m_accountPage = qobject_cast<AccountPage *>(page(AccountPageIndex));
    m_smtpPage = qobject_cast<SmtpPage *>(page(SmtpPageIndex));
    m_aboutPage = qobject_cast<AboutPage *>(page(AboutIndex));
    Q_ASSERT(m_accountPage && m_smtpPage && m_aboutPage);
    // Every tab stays visible: the layout scale makes room for the whole tab bar.
    for (QTabWidget *tabs : m_pages->findChildren<QTabWidget *>())
        tabs->setUsesScrollButtons(false);

    m_cmdCollect = CommandButton(central, QStringLiteral("cmdCollect"), QStringLiteral("Collect Now"));
    m_cmdDelete = CommandButton(central, QStringLiteral("cmdDeletePOPAccount"), QStringLiteral("Delete Account"));
    m_cmdApply = CommandButton(central, QStringLiteral("cmdApply"), QStringLiteral("Apply changes"));
    connect(m_cmdCollect, &QPushButton::clicked, this, &frmMain::cmdCollect_Click);
    connect(m_cmdDelete, &QPushButton::clicked, this, &frmMain::cmdDeletePOPAccount_Click);
    connect(m_cmdApply, &QPushButton::clicked, this, &frmMain::cmdApply_Click);
    m_lblActivityLog = NamedLabel(central, QStringLiteral("lblActivityLog"), QStringLiteral("Activity Log"));
}

// The activity list and the status bar: the log's two on-screen mirrors.
void frmMain::createLogAndStatusBar(QWidget *central)
{
    m_lstLog = new ActivityLogView(central);
    m_lstLog->setObjectName(QStringLiteral("lstLog"));
    m_logRows = new ActivityLogModel(this);
    m_lstLog->setModel(m_logRows);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    for (int i = 1; i <= kStatusPanels; ++i) {
        auto *panel = new StatusPanel(m_statusBar);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        // Panel 1 has stretch 1 and takes the width left over; panels 2 and 3 have 0 and keep to
        // their size hints.
        m_statusBar->addWidget(panel, i == 1 ? 1 : 0);
        m_panels.append(panel);
    }
    setStatusBar(m_statusBar);
    SetStatusTarget(m_panels.first());
    new FramePacer(this);
}

void frmMain::createMenus()
{
    const auto entry = [](QMenu *menu, const QString &name, const QString &caption) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(name);
        return action;
    };
    const auto separator = [](QMenu *menu, const QString &name) {
        QAction *action = menu->addSeparator();
        action->setObjectName(name);
        return action;
    };
    const auto menu = [this](const QString &name, const QString &caption) {
        QMenu *m = menuBar()->addMenu(caption);
        m->setObjectName(name);
        return m;
    };
    menuBar()->setObjectName(QStringLiteral("MenuBar"));

    QMenu *file = menu(QStringLiteral("File"), QStringLiteral("&File"));
    connect(entry(file, QStringLiteral("mnuFileViewLog"), QStringLiteral("Open &Log File...")), &QAction::triggered,
            this, &frmMain::mnuFileViewLog_Click);
    m_openArchive = entry(file, QStringLiteral("mnuFileOpenMailArchive"), QStringLiteral("Open &Mail Archive..."));
    connect(m_openArchive, &QAction::triggered, this, &frmMain::mnuFileOpenMailArchive_Click);
    separator(file, QStringLiteral("mnuFileSep1"));
    // Exit only asks the window to close, so unapplied changes and a running session are handled
    // in closeEvent as with the close box.
    connect(entry(file, QStringLiteral("FileExit"), QStringLiteral("&Exit")), &QAction::triggered, this,
            [this] { close(); });

    QMenu *tools = menu(QStringLiteral("Tools"), QStringLiteral("&Tools"));
    m_installService = entry(tools, QStringLiteral("ToolsInstallService"), QStringLiteral("&Install as a service"));
    m_removeService = entry(tools, QStringLiteral("ToolsRemoveService"), QStringLiteral("&Remove service"));
    connect(m_installService, &QAction::triggered, this, &frmMain::ToolsInstallService_Click);
    connect(m_removeService, &QAction::triggered, this, &frmMain::ToolsRemoveService_Click);
    separator(tools, QStringLiteral("mnuToolsSep1"));
    connect(entry(tools, QStringLiteral("ToolsDebug"), QStringLiteral("&Debug")), &QAction::triggered, this,
            &frmMain::ToolsDebug_Click);

    QMenu *help = menu(QStringLiteral("Help"), QStringLiteral("&Help"));
    connect(entry(help, QStringLiteral("mnuSupport"), QStringLiteral("Support forums...")), &QAction::triggered, this,
            &frmMain::mnuSupport_Click);
    separator(help, QStringLiteral("mnuHelpSep"));
    connect(entry(help, QStringLiteral("HelpAbout"), QStringLiteral("&About")), &QAction::triggered, this,
            &frmMain::HelpAbout_Click);

    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("TreeViewPopupMenu"));
    m_popupCollect = entry(m_popup, QStringLiteral("mnuCollect"), QStringLiteral("Collect now"));
    m_popupSeparator = separator(m_popup, QStringLiteral("mnuCollectSep"));
    QAction *add = entry(m_popup, QStringLiteral("mnuAdd"), QStringLiteral("Add"));
    m_popupDelete = entry(m_popup, QStringLiteral("mnuDelete"), QStringLiteral("Delete..."));
    connect(m_popupCollect, &QAction::triggered, this, &frmMain::cmdCollect_Click);
    connect(add, &QAction::triggered, this, &frmMain::mnuAdd_Click);
    connect(m_popupDelete, &QAction::triggered, this, &frmMain::cmdDeletePOPAccount_Click);
}

// One factor for all design geometry: the smallest at which every caption and
// every page's content fits with this platform's fonts.
void frmMain::chooseLayoutScale()
{
    double scale = 1.0;
    const QList<QPair<QWidget *, TwipRect>> captioned{
        {m_chkSuspended, MainLayout::chkSuspended}, {m_lblSelect, MainLayout::lblSelect},
        {m_cmdCollect, MainLayout::cmdCollect},     {m_cmdDelete, MainLayout::cmdDeletePOPAccount},
        {m_cmdApply, MainLayout::cmdApply},         {m_lblActivityLog, MainLayout::lblActivityLog}};
    for (const auto &[widget, design] : captioned)
        scale = std::max(scale, MainLayout::neededScale(widget, design));
    for (int i = 0; i < m_pages->count(); ++i)
        scale = std::max(scale, MainLayout::neededScale(m_pages->widget(i), MainLayout::picInfo));
    // Rounded up to a hundredth, not down, as a smaller factor would cut the tightest caption:
    // 1.234 becomes 123.4, then 124, then 1.24.
    m_layout = MainLayout(std::ceil(scale * 100.0) / 100.0);
}

void frmMain::placeDesignControls()
{
    m_chkSuspended->setGeometry(m_layout.rect(MainLayout::chkSuspended));
    m_lblSelect->setGeometry(m_layout.rect(MainLayout::lblSelect));
    m_tree->setGeometry(m_layout.rect(MainLayout::TreeView1));
    m_pages->setGeometry(m_layout.rect(MainLayout::picInfo));
    m_cmdCollect->setGeometry(m_layout.rect(MainLayout::cmdCollect));
    m_cmdDelete->setGeometry(m_layout.rect(MainLayout::cmdDeletePOPAccount));
    m_cmdApply->setGeometry(m_layout.rect(MainLayout::cmdApply));
    m_lblActivityLog->setGeometry(m_layout.rect(MainLayout::lblActivityLog));
    m_lstLog->setGeometry(m_layout.rect(MainLayout::lstLog));

    const QSize client = m_layout.clientSize();
    // The design height includes a status bar of its own; that part is taken out and the real bars
    // are added. With a client height of 400, 20 of it status bar, a menu bar of 25 and a real
    // status bar of 22, the window gets 25 + 380 + 22 = 427.
    const int aboveStatusBar = client.height() - m_layout.px(MainLayout::StatusBarHeight);
    resize(client.width(), menuBar()->sizeHint().height() + aboveStatusBar + m_statusBar->sizeHint().height());
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

void frmMain::Form_Resize()
{
    const MainLayout::Placement p = m_layout.resized(frameGeometry().width(), centralWidget()->height());
    SetGeometryIfValid(m_pages, p.pages);
    SetGeometryIfValid(m_tree, p.tree);
    SetGeometryIfValid(m_cmdCollect, p.collect);
    SetGeometryIfValid(m_cmdDelete, p.deleteAccount);
    SetGeometryIfValid(m_cmdApply, p.apply);
    SetGeometryIfValid(m_lstLog, p.log);
    SetGeometryIfValid(m_chkSuspended, p.suspended);
}

StatusPanel *frmMain::statusPanel(int number) const
{
    // Numbers count from 1, as in the panels' object names: 1 gives the first panel and 3 the
    // last, while 0 and 4 give null.
    return (number >= 1 && number <= m_panels.size()) ? m_panels.at(number - 1) : nullptr;
}

void frmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A show event comes each time the window is shown again, but the engine must be made once.
    // The flag is set before the load, so a show event arriving during it does not start a second
    // one.
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
}

void frmMain::Form_Load()
{
    m_flags = PanelFlags();
    setMinimumSize(m_layout.minimumSize()); // the window cannot be made smaller than its design allows

    m_popAccounts = std::make_unique<clsPOP>();
    if (const ErrorRecord problem = m_popAccounts->SettingsFileUnreadable(); problem.isSet()) {
        // Nothing starts; the program ends (Main). The engine leaves the file as it is.
        m_settingsProblem = QStringLiteral("settings file ") + m_popAccounts->POPIniFilename()
                            + QStringLiteral(" cannot be read: ") + problem.description;
        // Without an engine a later close saves nothing and does not start the service, because
        // releaseEngine returns early.
        m_popAccounts.reset();
        return;
    }
    m_popAccounts->Init(m_wSockPOP, m_wSockSMTP);
    m_timerCheckPOP->start();

    m_aboutPage->ShowAboutInfo();
    BuildSettingsTree();
    FillSizeUnitCombo(m_smtpPage->ComboMaxMailUnit());
    FillTimePeriodCombo(m_accountPage->comboPOPConnectTimePeriod());
    FillTimePeriodCombo(m_accountPage->comboPOPDeleteInterval());
    LoadSettings();
    m_tray.AddTrayIcon(this, windowIcon(), QLatin1String(ProductName));
    m_accountPage->txtDefaultSendFrom()->setToolTip(
        QStringLiteral("This is the address from which emails are sent if the\n"
                       "downloaded message does not contain sender information\n"
                       "(which is read from the message header From: line)."));
    enableServiceEntries();

    AppLog().ListBoxControl(m_logRows);
    AppLog().AddLog(QLatin1String(ProductName) + QLatin1Char(' ') + ProductVersion() + QStringLiteral(" started"), 0);
    m_popServer = StartPOPServer(*this, m_popAccounts->DebugSaveMessageFolder(),
                                 IsServiceMode(QCoreApplication::applicationFilePath()));
}

void frmMain::enableServiceEntries()
{
    if (IsServiceMode(QCoreApplication::applicationFilePath()))
        return;
    // A version of 4 or more is what counts as systemd being there; below it both entries are
    // greyed out and nothing is logged.
    if (ServiceControl().GetWindowsVersion() < 4) {
        m_installService->setEnabled(false);
        m_removeService->setEnabled(false);
        return;
    }
    setServiceEntries();
    AppLog().AddLog(QStringLiteral("systemd detected - service configuration enabled."), 0);
}

// One of the two service entries is offered: install when the service is
// missing, remove when it is there.
void frmMain::setServiceEntries()
{
    const bool installed = ServiceControl().IsServiceInstalled(kServiceName, GetComputerName());
    m_removeService->setEnabled(installed);
    m_installService->setEnabled(!installed);
}

void frmMain::LoadSettings()
{
    // Stays set for the whole load, including the call that clears the pending mark, so changes
    // made to the controls by loading can be told from the user's edits. An early return added
    // before the end would leave it set.
    m_flags.LoadingSettings = true;
    for (int i = 0; i < m_pages->count(); ++i)
        page(i)->Load(*m_popAccounts);
    m_openArchive->setEnabled(m_popAccounts->DebugSaveMessages());
    setApplyPending(false);
    m_flags.LoadingSettings = false;
}

void frmMain::SaveSettings()
{
    if (m_popAccounts)
        m_popAccounts->Save();
}

void frmMain::timerCheckPOP_Timer()
{
    // True on the first tick only: the interval is then 10000, above 1000. It is set to 1000,
    // which also restarts the timer, and 1000 > 1000 is false from the next tick on.
    if (m_timerCheckPOP->interval() > kCollectionTickMs) {
        SetStatus(QStringLiteral("Startup delay finished... POP collection starting"), true);
        m_timerCheckPOP->setInterval(kCollectionTickMs);
    }
    // A suspended tick starts no session and returns before closeIfWaiting, so a close that waits
    // is then left to its own retry timer.
    if (m_chkSuspended->isChecked()) {
        SetStatus(QStringLiteral("POP Collection suspended"));
        return;
    }
    // Runs nested inside a session's waits too; the engine then refuses.
    if (m_popAccounts)
        m_popAccounts->TransferAllPOP(m_panels.first());
    SetStatus(QStringLiteral("Idle"));
    closeIfWaiting();
}

void frmMain::cmdCollect_Click()
{
    // Edits not applied yet are not used: the session takes the account as the engine holds it.
    if (m_popAccounts)
        m_popAccounts->TransferActivePOP(m_panels.first());
    closeIfWaiting();
}

// Called after a collection. closeEvent starts m_timerClose when it refuses a close, so the
// running timer doubles as the sign that one is waiting, and the close need not wait out the rest
// of the five seconds.
void frmMain::closeIfWaiting()
{
    // A close that waited for the collection goes on as soon as it ended,
    // from the event loop, once nothing of the engine is under way.
    if (m_timerClose->isActive() && m_popAccounts && !m_popAccounts->Busy())
        QTimer::singleShot(0, this, [this] { close(); });
}

// A close passes three gates in order: unapplied changes, a busy engine, then the release. Either
// of the first two can ignore the event, which keeps the window open.
void frmMain::closeEvent(QCloseEvent *event)
{
    // Must come before the next test, which would open the prompt and hold up the stop until
    // someone answered it.
    if (m_flags.ChangesPending && m_stopping) {
        // Nobody is there to answer the apply prompt; what was applied stays.
        setApplyPending(false);
        AppLog().AddLog(QStringLiteral("Stop signal: changes not applied are dropped"), 0);
    }
    if (m_flags.ChangesPending) {
        m_flags.Closing = true; // asks even for the node already shown
        TreeView1_NodeClick(m_tree->currentItem() ? m_tree->currentItem() : m_lastNode);
        m_flags.Closing = false;
        if (m_flags.ChangesPending) { // Cancel: the window and its edits stay
            event->ignore();
            return;
        }
    }
    // A close inside a session's wait must not pull the engine from under it.
    if (m_popAccounts && m_popAccounts->Busy()) {
        SetStatus(QStringLiteral("Waiting for mail process to finish before closing..."), true);
        m_popAccounts->Quit();
        event->ignore();
        // Starting a running timer restarts its period, so closing again while waiting puts the
        // next retry five seconds off again; the tick count is not reset.
        m_timerClose->start(kCloseRetryMs);
        return;
    }
    releaseEngine();
    QMainWindow::closeEvent(event);
}

void frmMain::TimerClose_Timer()
{
    ++m_closeTicks;
    if (m_popAccounts && m_popAccounts->Busy()) {
        // The box comes on the third busy tick, 3 x 5 = 15 seconds after a refused close if
        // nothing restarted the timer. The test is for equality, so ticks 4, 5 and on show no
        // second box, and during a stop, with nobody to answer, none is shown.
        if (m_closeTicks == 3 && !m_stopping)
            MsgBox(kQuitFailedText, PromptButtons::Ok, QStringLiteral("Quit Failed"), PromptIcon::Warning);
        SetStatus(QStringLiteral("In close-down mode.  Restart Tidewell to resume checking for mails."), true);
        return;
    }
    // The timer is left running here: releaseEngine stops it once the close goes through, and a
    // close refused again is retried.
    close();
}

void frmMain::Stop()
{
    const bool first = !m_stopping;
    // Set before the dialogs are rejected, so code that goes on when its box closes already sees
    // the stop; closeEvent and TimerClose_Timer then ask nothing.
    m_stopping = true;
    RejectOpenDialogs();
    // A later signal finds the close on its way already (queued, or retried
    // by the close-down timer while a session runs).
    if (first)
        WhenNoBoxWaits(this, [this] { close(); });
}

// A second call, or one after a failed load, finds no engine and returns, so the settings are not
// saved again and the service is not started twice.
void frmMain::releaseEngine()
{
    // Both timers stop first, so no tick or close retry can reach an engine that is being taken
    // down.
    m_timerClose->stop();
    m_timerCheckPOP->stop();
    if (!m_popAccounts)
        return;
    // Must come before the reset, since SaveSettings does nothing once the engine is gone.
    SaveSettings();
    m_popAccounts.reset(); // writes the settings file, closes the tracking database
    m_popServer.reset();   // its port and its sessions too: the service runs the same server
    m_tray.RemoveTrayIcon();
    StartServiceOnExit(); // only now: the service opens the same files
    AppLog().AddLog(QLatin1String(ProductName) + QStringLiteral(" closed."), 0);
}
