#pragma once
#include "app/frmMain.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"

#include <QByteArrayList>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include <QTreeWidgetItem>
class clsPOP;

// The real main window on a fresh data folder, shown (so loaded), with every
// box answered from a script. Tests drive it the way a person does: controls
// are found by their names, text is typed, the tree and buttons are clicked.
//
//   PanelRig rig;                      // or PanelRig rig(prepare) to write a settings file first
//   rig.clickNode("AddNode");
//   rig.type("txtPOPServer", "pop.example.test");
//   rig.click("cmdApply");
class PanelRig {
public:
    // `prepare` runs on an engine over the data folder before the window
    // exists; what it leaves is written to the settings file the window reads.
    explicit PanelRig(const std::function<void(clsPOP &)> &prepare = nullptr);
    ~PanelRig(); // closes the window if it is still open

    template <typename T>
    T *control(const QString &name) const
    {
        T *found = window ? window->findChild<T *>(name) : nullptr;
        if (!found)
            qWarning("no control %s", qPrintable(name));
        return found;
    }
    QTreeWidgetItem *node(const QString &key) const;
    // A press and release on the node, as the mouse gives it.
    void clickNode(const QString &key, Qt::MouseButton button = Qt::LeftButton);
    // A left press and release on the node's expand/collapse arrow.
    void clickArrow(const QString &key);
    void click(const QString &buttonName);
    void type(const QString &boxName, const QString &text); // replaces the box's text
    QString text(const QString &boxName) const;
    bool enabled(const QString &name) const;
    void showTab(const QString &tabsName, const QString &caption);
    int pageInFront() const;
    clsPOP &engine() const;
    QString settingsFile() const { return dataPath() + QStringLiteral("/POPTransfer.ini"); }
    QString dataPath() const { return m_data.path(); }
    QByteArrayList logTexts() const; // the log file's texts so far
    // Closes the window; true when it went.
    bool closeWindow();

    QTemporaryDir m_data;
    LogCapture log{0};
    ScriptedPrompt prompt;
    QPointer<frmMain> window;
};
