#pragma once
#include <QMainWindow>
#include <memory>

class QLabel;
class QListWidget;
class QStatusBar;
class ListWidgetMirror;
class StatusLabelMirror;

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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();

    bool m_loaded = false;
    QListWidget *m_lstLog = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QList<QLabel *> m_panels;
    std::unique_ptr<ListWidgetMirror> m_listMirror;
    std::unique_ptr<StatusLabelMirror> m_panelMirror;
};
