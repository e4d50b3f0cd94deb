/*
 * Opens the application's main window on a temporary data folder and drives it through its named
 * controls. The constructor fixes the data and log paths, lets an optional engine write settings,
 * and only then creates the window that reads them. The actions find a widget or tree node and
 * check it with QVERIFY, which records a failure and returns from the helper, not from the calling
 * test.
 */
#include "support/gui/PanelRig.h"
#include "app/SettingsTree.h"
#include "app/frmMain.h"
#include "common/DataPath.h"
#include "engine/clsPOP.h"
#include "logging/clsLogFile.h"
#include "support/IsolatedSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>

PanelRig::PanelRig(const std::function<void(clsPOP &)> &prepare)
{
    // Otherwise closing the rig's window could quit the application while later tests still need
    // its event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    SetDataPath(m_data.path());
    AppLog().setPath(m_data.path());
    if (prepare) {
        // The block ends this engine's life before the window is created, so the two do not
        // overlap.
        clsPOP engine;
        prepare(engine);
    } // its release writes the settings file
    window = new frmMain();
    // Deletion on close is what turns the QPointer null, which closeWindow() waits for.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
}

PanelRig::~PanelRig()
{
    if (window)
        closeWindow();
}

bool PanelRig::closeWindow()
{
    window->close();
    // The deletion comes through the event loop, so it must run for a while. A window that refuses
    // to close is still there after 5 seconds and gives false.
    return QTest::qWaitFor([this] { return window.isNull(); }, 5000);
}

QTreeWidgetItem *PanelRig::node(const QString &key) const { return window->TreeView1()->node(key); }

void PanelRig::clickNode(const QString &key, Qt::MouseButton button)
{
    SettingsTree *tree = window->TreeView1();
    QTreeWidgetItem *item = tree->node(key);
    QVERIFY2(item, qPrintable(key));
    // Scrolling comes first because the rectangle is in viewport coordinates: taken earlier, it
    // could lie outside the visible part or be out of date.
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), button, {}, tree->visualItemRect(item).center());
}

void PanelRig::clickArrow(const QString &key)
{
    SettingsTree *tree = window->TreeView1();
    QTreeWidgetItem *item = tree->node(key);
    QVERIFY2(item && item->childCount() > 0, qPrintable(key));
    tree->scrollToItem(item);
    // The arrow sits in the indent just before the node's own rectangle.
    const QRect node = tree->visualItemRect(item);
    // With the node's left edge at 40 and an indentation of 20, the click lands at x = 30, the
    // middle of the indent.
    const QPoint arrow(node.left() - tree->indentation() / 2, node.center().y());
    QVERIFY(arrow.x() >= 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, arrow);
}

void PanelRig::click(const QString &buttonName)
{
    auto *button = control<QAbstractButton>(buttonName);
    // click() on a disabled button does nothing, so the state is checked to make the test fail
    // here.
    QVERIFY2(button && button->isEnabled(), qPrintable(buttonName));
    button->click();
}

void PanelRig::type(const QString &boxName, const QString &text)
{
    auto *box = control<QLineEdit>(boxName);
    QVERIFY(box);
    // The selection makes the first key replace the old text. An empty text sends no keys, so
    // Delete has to clear the box.
    box->selectAll();
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Delete);
    else
        QTest::keyClicks(box, text);
}

QString PanelRig::text(const QString &boxName) const
{
    auto *box = control<QLineEdit>(boxName);
    return box ? box->text() : QString();
}

bool PanelRig::enabled(const QString &name) const
{
    auto *w = control<QWidget>(name);
    return w && w->isEnabled();
}

void PanelRig::showTab(const QString &tabsName, const QString &caption)
{
    auto *tabs = control<QTabWidget>(tabsName);
    QVERIFY(tabs);
    // A caption that no tab carries leaves the current page in front.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == caption)
            tabs->setCurrentIndex(i);
}

int PanelRig::pageInFront() const { return control<QStackedWidget>(QStringLiteral("picInfo"))->currentIndex(); }

clsPOP &PanelRig::engine() const { return *window->POPAccounts(); }

// The log file is read anew on each call, so the result includes lines written since the last one.
QByteArrayList PanelRig::logTexts() const { return LogTexts(ReadLogLines(AppLog().FullFilename())); }
