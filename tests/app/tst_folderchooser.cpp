#include "app/frmChoosePath.h"
#include "engine/clsPOP.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"
#include "support/ScriptedPrompt.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {
FolderList *Folders(frmChoosePath &chooser) { return chooser.findChild<FolderList *>(QStringLiteral("Dir1")); }

void Click(QWidget &window, const char *button) { window.findChild<QPushButton *>(QLatin1String(button))->click(); }

// A double click on a folder of the list, as a mouse gives it: a click, then
// the double click and its release.
void OpenFolder(FolderList *list, const QString &path)
{
    const auto found = list->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive);
    for (QTreeWidgetItem *item : found)
        if (item->data(0, Qt::UserRole).toString() == path) {
            list->scrollToItem(item);
            QWidget *viewport = list->viewport();
            const QPoint at = list->visualItemRect(item).center();
            QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
            QMouseEvent twice(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &twice);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no folder ") + path));
}

// Volumes as a chroot sees them: those listed, and none found for any path.
class NoVolumeFound final : public VolumeSource {
public:
    explicit NoVolumeFound(QStringList listed) : m_listed(std::move(listed)) {}
    QStringList mountedRoots() const override { return m_listed; }
    QString rootOf(const QString &) const override { return {}; }

private:
    QStringList m_listed;
};
}

// "Select Directory": the drive and folder lists, and the remembered-path
// rule by which an unchanged folder comes back as an empty text.
class TestFolderChooser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rememberedPathRule_data();
    void rememberedPathRule();
    void listsShowTheFolderAndItsParents();
    void driveListChangesTheFolder();
    void noFolderToShowSaysInvalidDrive();
    void noVolumeFoundListsTheRoot_data();
    void noVolumeFoundListsTheRoot();
    void archiveBrowseButtonFillsTheFolderBox();

private:
    QTemporaryDir m_root;
    QString m_start, m_other;
};

void TestFolderChooser::initTestCase()
{
    UsePrivateSettingsStore();
    m_start = m_root.path() + QStringLiteral("/start");
    m_other = m_start + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(m_other));
    QVERIFY(QDir().mkpath(m_start + QStringLiteral("/.hidden")));
}

void TestFolderChooser::rememberedPathRule_data()
{
    QTest::addColumn<QString>("given"); // ~ stands for the start folder
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer"); // ~/other for the other folder
    QTest::newRow("OK without a change") << "~" << QStringList{} << "Command1" << "";
    QTest::newRow("OK after a change") << "~" << QStringList{"~/other"} << "Command1" << "~/other";
    QTest::newRow("there and back") << "~" << QStringList{"~/other", "~"} << "Command1" << "";
    QTest::newRow("Cancel after a change") << "~" << QStringList{"~/other"} << "Command2" << "";
    QTest::newRow("the same folder spelt with a trailing slash") << "~/" << QStringList{} << "Command1" << "";
    QTest::newRow("the same folder spelt with a dot") << "~/other/.." << QStringList{} << "Command1" << "";
}

void TestFolderChooser::rememberedPathRule()
{
    QFETCH(QString, given);
    QFETCH(QStringList, moves);
    QFETCH(QString, button);
    QFETCH(QString, answer);
    const auto real = [this](QString text) { return text.replace(QLatin1Char('~'), m_start); };
    ScriptedPrompt prompt;
    frmChoosePath chooser;
    QString path = real(given);
    chooser.SetPath(path);
    QCOMPARE(path, real(given)); // shown, so left as given
    QSignalSpy chosen(&chooser, &frmChoosePath::pathChosen);
    chooser.GetPath();
    QVERIFY(chooser.isVisible() && chooser.isModal());
    for (const QString &move : moves)
        OpenFolder(Folders(chooser), real(move));
    Click(chooser, qPrintable(button));

    QVERIFY(!chooser.isVisible());
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), real(answer));
    QVERIFY(prompt.asked.isEmpty());
    if (button == QLatin1String("Command2"))
        QCOMPARE(Folders(chooser)->path(), m_start); // Cancel brings the lists back
}

void TestFolderChooser::listsShowTheFolderAndItsParents()
{
    frmChoosePath chooser;
    QString path = m_start;
    chooser.SetPath(path);
    QCOMPARE(chooser.windowTitle(), QStringLiteral("Select Directory"));
    QCOMPARE(chooser.findChild<QPushButton *>("Command3")->text(), QStringLiteral("New Folder..."));
    FolderList *list = Folders(chooser);
    QCOMPARE(list->path(), m_start);
    QTreeWidgetItem *current = list->currentItem();
    QCOMPARE(current->data(0, Qt::UserRole).toString(), m_start);
    QStringList children;
    for (int i = 0; i < current->childCount(); ++i)
        children << current->child(i)->text(0);
    QCOMPARE(children, (QStringList{".hidden", "other"})); // hidden folders too: the data folder may sit in one
    QStringList parents;
    for (QTreeWidgetItem *up = current; up; up = up->parent())
        parents.prepend(up->data(0, Qt::UserRole).toString());
    QCOMPARE(parents.first(), QStringLiteral("/"));
    QCOMPARE(parents.size(), m_start.count(QLatin1Char('/')) + 1);
}

// The drive list offers the mounted volumes; choosing one shows its root.
void TestFolderChooser::driveListChangesTheFolder()
{
    frmChoosePath chooser;
    QString path = m_start;
    chooser.SetPath(path);
    auto *drives = chooser.findChild<QComboBox *>("Drive1");
    QCOMPARE(drives->currentText(), QStorageInfo(m_start).rootPath());
    const int root = drives->findText(QStringLiteral("/"));
    QVERIFY(root >= 0);
    drives->setCurrentIndex(root);
    emit drives->activated(root);
    QCOMPARE(Folders(chooser)->path(), QStringLiteral("/"));
}

// A starting path that cannot be shown leaves the lists where they are and
// makes that folder the remembered one; only when the lists show no folder
// at all does the chooser say so.
void TestFolderChooser::noFolderToShowSaysInvalidDrive()
{
    ScriptedPrompt prompt;
    {
        frmChoosePath chooser; // on the working folder
        QString path = m_root.path() + QStringLiteral("/missing");
        chooser.SetPath(path);
        QCOMPARE(path, QDir::currentPath());
        QCOMPARE(chooser.rememberedPath(), QDir::currentPath());
        QVERIFY(prompt.asked.isEmpty());
    }
    const QString home = QDir::currentPath();
    QTemporaryDir gone;
    QVERIFY(QDir::setCurrent(gone.path()));
    QVERIFY(gone.remove()); // a working folder that no longer exists
    frmChoosePath chooser;
    QString path = m_root.path() + QStringLiteral("/missing");
    chooser.SetPath(path);
    QVERIFY(QDir::setCurrent(home));
    QCOMPARE(prompt.asked.size(), 1);
    QCOMPARE(prompt.asked.at(0).title, QStringLiteral("Unexpected error"));
    QCOMPARE(prompt.asked.at(0).text, QStringLiteral("Invalid drive"));
    QCOMPARE(prompt.asked.at(0).icon, PromptIcon::Warning);
}

void TestFolderChooser::noVolumeFoundListsTheRoot_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("drives");
    QTest::newRow("no volume at all") << QStringList() << QStringList{"/"};
    QTest::newRow("volumes listed, none for the path") << QStringList{"/mnt/usb"} << QStringList{"/mnt/usb", "/"};
}

// In a chroot whose "/" is not a mount point no volume holds any path: the
// folder is shown all the same, on "/" as its drive.
void TestFolderChooser::noVolumeFoundListsTheRoot()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, drives);
    const NoVolumeFound volumes(listed);
    SetVolumeSource(&volumes);
    const auto restore = qScopeGuard([] { SetVolumeSource(nullptr); });
    ScriptedPrompt prompt;
    frmChoosePath chooser;
    QString path = m_start;
    chooser.SetPath(path);

    QVERIFY2(prompt.asked.isEmpty(), qPrintable(prompt.asked.isEmpty() ? QString() : prompt.asked.at(0).text));
    QCOMPARE(path, m_start);
    QCOMPARE(Folders(chooser)->path(), m_start);
    auto *list = chooser.findChild<QComboBox *>("Drive1");
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->itemText(i);
    QCOMPARE(shown, drives);
    QCOMPARE(list->currentText(), QStringLiteral("/"));
    emit list->activated(list->currentIndex());
    QCOMPARE(Folders(chooser)->path(), QStringLiteral("/"));
}

// The Mail Archive page's browse button: a chosen folder goes into the box
// and marks the page changed; an unchanged one leaves the box as it was.
void TestFolderChooser::archiveBrowseButtonFillsTheFolderBox()
{
    PanelRig rig([this](clsPOP &engine) {
        engine.setDebugSaveMessages(true);
        engine.setDebugSaveMessageFolder(QFile::encodeName(m_start + QLatin1Char('/')));
    });
    rig.clickNode("Mail Archive");
    rig.click("cmdBrowseMailArchiveFolder");
    auto *chooser = rig.window->findChild<frmChoosePath *>();
    QVERIFY(chooser && chooser->isVisible() && chooser->isModal());
    QCOMPARE(Folders(*chooser)->path(), m_start);
    Click(*chooser, "Command1");
    QCOMPARE(rig.text("txtMailArchiveFolder"), m_start + QLatin1Char('/'));
    QVERIFY(!rig.window->ChangesPending());
    QTRY_VERIFY(!rig.window->findChild<frmChoosePath *>()); // released after use

    rig.click("cmdBrowseMailArchiveFolder");
    chooser = rig.window->findChild<frmChoosePath *>();
    OpenFolder(Folders(*chooser), m_other);
    Click(*chooser, "Command1");
    QCOMPARE(rig.text("txtMailArchiveFolder"), m_other);
    QVERIFY(rig.window->ChangesPending());
    rig.click("cmdApply");
    QCOMPARE(rig.engine().DebugSaveMessageFolder(), QFile::encodeName(m_other));
}

QTEST_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
