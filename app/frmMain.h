#pragma once
#include <QMainWindow>
#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class QStatusBar;
class QTcpSocket;
class QTimer;
class ListWidgetMirror;
class StatusLabelMirror;
class POPServerHost;
class clsPOP;

// The control panel: activity list, status bar and (with later work) the
// settings pages. It also keeps the program running in service mode.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    QListWidget *lstLog() const { return m_lstLog; }
    QStatusBar *StatusBar1() const { return m_statusBar; }
    QLabel *statusPanel(int number) const; // 1-based as the panels are numbered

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
    QListWidget *m_lstLog = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QList<QLabel *> m_panels;
    QCheckBox *m_chkSuspended = nullptr;
    QTcpSocket *m_wSockPOP = nullptr;
    QTcpSocket *m_wSockSMTP = nullptr;
    QTimer *m_timerCheckPOP = nullptr;
    QTimer *m_timerClose = nullptr;
    std::unique_ptr<clsPOP> m_popAccounts;
    std::unique_ptr<ListWidgetMirror> m_listMirror;
    std::unique_ptr<StatusLabelMirror> m_panelMirror;
    std::unique_ptr<POPServerHost> m_popServer; // the local POP3 server, when enabled
};
