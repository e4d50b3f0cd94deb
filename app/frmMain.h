#pragma once
#include <QMainWindow>
#include <memory>

class QCheckBox;
class QListView;
class QStatusBar;
class QTcpSocket;
class QTimer;
class ActivityLogModel;
class StatusPanel;
class clsPOP;

// The control panel: activity list, status bar and (with later work) the
// settings pages. It also keeps the program running in service mode.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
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

    // One tick of the collection timer: the first ends the start-up delay,
    // then every tick runs a collection pass unless checking is suspended.
    void timerCheckPOP_Timer();
    // While a POP3 session keeps the window from closing: close once it ended.
    void TimerClose_Timer();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Form_Load();
    void releaseEngine();

    bool m_loaded = false;
    QListView *m_lstLog = nullptr;
    ActivityLogModel *m_logRows = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QList<StatusPanel *> m_panels;
    QCheckBox *m_chkSuspended = nullptr;
    QTcpSocket *m_wSockPOP = nullptr;
    QTcpSocket *m_wSockSMTP = nullptr;
    QTimer *m_timerCheckPOP = nullptr;
    QTimer *m_timerClose = nullptr;
    std::unique_ptr<clsPOP> m_popAccounts;
};
