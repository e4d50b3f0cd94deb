#pragma once
#include "app/MainLayout.h"
#include "app/PanelFlags.h"
#include "app/SettingsPages.h"
#include "app/TrayIcon.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

class AboutPage;
class AccountPage;
class QAction;
class QCheckBox;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTcpSocket;
class QTimer;
class QTreeWidgetItem;
class SettingsPage;
class SettingsTree;
class SmtpPage;
class ActivityLogModel;
class StatusPanel;
class POPServerHost;
class clsPOP;
class frmTest;

// The control panel: the settings tree and its seven pages (the stack
// `picInfo`, pages `picInfo0` to `picInfo6`), the command buttons, the
// activity list and the status bar. It owns the engine, drives collection
// with its timer and governs the orderly close; it keeps the program running
// in service mode too. What each page shows and applies lives in its page
// class, which node shows which page in one table (SettingsPages.h); this
// window switches pages, guards pending edits and applies the page of the
// selected node.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    using enum SettingsPageIndex; // the pages of `picInfo`

    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    QListView *lstLog() const { return m_lstLog; } // its model holds the rows, newest first
    QStatusBar *StatusBar1() const { return m_statusBar; }
    StatusPanel *statusPanel(int number) const; // 1-based as the panels are numbered

    // The engine, from the window's load until its close; null outside that.
    clsPOP *POPAccounts() const { return m_popAccounts.get(); }
    QTimer *timerCheckPOP() const { return m_timerCheckPOP; }
    QTimer *TimerClose() const { return m_timerClose; }
    QCheckBox *chkSuspended() const { return m_chkSuspended; }
    SettingsTree *TreeView1() const { return m_tree; }
    bool ChangesPending() const { return m_flags.ChangesPending; }
    double layoutScale() const { return m_layout.scale(); }
    const TrayIcon &trayIcon() const { return m_tray; }
    // Set when the load found a settings file it cannot read: what to say
    // ("settings file ... cannot be read: ..."); the window then runs nothing.
    const QString &settingsProblem() const { return m_settingsProblem; }

    // One tick of the collection timer: the first ends the start-up delay,
    // then every tick runs a collection pass unless checking is suspended.
    void timerCheckPOP_Timer();
    // While a POP3 session keeps the window from closing: close once it ended.
    void TimerClose_Timer();

    // A stop signal: the window closes as a closed window does, but waits for
    // nobody. Every box and dialog open is closed as its close button closes
    // it, no box is shown from then on, and edits not applied are dropped.
    // The close itself comes once no box waits, so the code that raised a box
    // returns while its window is still there.
    void Stop();
    bool stopping() const { return m_stopping; }

    // The tree and its pages.
    void TreeView1_NodeClick(QTreeWidgetItem *node);
    void ShowInfoPage(int index);
    void BringButtonsToFront();
    void DisplayPOPAccount();
    void DisplaySMTPSettings();
    void SettingsChanged();
    bool ApplyChanges();
    void SaveSettings();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void createControls(QWidget *central);
    void createLogAndStatusBar(QWidget *central);
    void createMenus();
    void chooseLayoutScale();
    void placeDesignControls();
    void Form_Resize();
    void Form_Load();
    void enableServiceEntries();
    void setServiceEntries();
    void LoadSettings();
    void BuildSettingsTree();
    void AddAccountNodes();
    void addAccount();
    void cmdCollect_Click();
    void closeIfWaiting();
    void cmdDeletePOPAccount_Click();
    void cmdApply_Click();
    void mnuAdd_Click();
    void openPopup(bool accountEntries);
    SettingsPage *page(int index) const;
    void showPage(const SettingsNode &node);
    void setApplyPending(bool pending);
    void releaseEngine();

    // The menus.
    void mnuFileViewLog_Click();
    void mnuFileOpenMailArchive_Click();
    void ToolsInstallService_Click();
    void ToolsRemoveService_Click();
    void ToolsDebug_Click();
    void mnuSupport_Click();
    void HelpAbout_Click();

    PanelFlags m_flags;
    MainLayout m_layout;
    bool m_loaded = false;
    QString m_settingsProblem;
    bool m_cannotAddShown = false;
    bool m_stopping = false;
    qint16 m_closeTicks = 0;

    QCheckBox *m_chkSuspended = nullptr;
    QLabel *m_lblSelect = nullptr;
    QLabel *m_lblActivityLog = nullptr;
    SettingsTree *m_tree = nullptr;
    QTreeWidgetItem *m_lastNode = nullptr;
    QStackedWidget *m_pages = nullptr;
    // The pages the window also reaches by their own type.
    AccountPage *m_accountPage = nullptr;
    SmtpPage *m_smtpPage = nullptr;
    AboutPage *m_aboutPage = nullptr;
    QPushButton *m_cmdCollect = nullptr;
    QPushButton *m_cmdDelete = nullptr;
    QPushButton *m_cmdApply = nullptr;

    QAction *m_openArchive = nullptr;
    QAction *m_installService = nullptr;
    QAction *m_removeService = nullptr;
    QMenu *m_popup = nullptr;
    QAction *m_popupCollect = nullptr;
    QAction *m_popupSeparator = nullptr;
    QAction *m_popupDelete = nullptr;
    QPointer<frmTest> m_debugWindow;

    QListView *m_lstLog = nullptr;
    ActivityLogModel *m_logRows = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QList<StatusPanel *> m_panels;
    QTcpSocket *m_wSockPOP = nullptr;
    QTcpSocket *m_wSockSMTP = nullptr;
    QTimer *m_timerCheckPOP = nullptr;
    QTimer *m_timerClose = nullptr;
    TrayIcon m_tray;
    std::unique_ptr<clsPOP> m_popAccounts;
    std::unique_ptr<POPServerHost> m_popServer; // the local POP3 server, when enabled
};
