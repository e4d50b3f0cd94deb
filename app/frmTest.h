#pragma once
#include <QDialog>
#include <QPointer>

class QLineEdit;
class QListWidget;
class frmMain;

// "Debug Email Parsing": runs the header reader over a stored message file
// and lists what it found, then every header. A new window for each use,
// modal over the main window but without a nested event loop, so that the
// collection timer and a session already running go on while it is open.
class frmTest : public QDialog {
    Q_OBJECT
public:
    explicit frmTest(frmMain *mainForm);

    void cmdSelectMessage_Click();
    void cmdTest_Click();
    void lstResults_DblClick();

private:
    QString archiveFolder() const;

    QPointer<frmMain> m_mainForm;
    QLineEdit *m_source = nullptr;
    QListWidget *m_results = nullptr;
};
