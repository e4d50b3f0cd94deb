/*
 * Triggers menu entries and clicks the About page's links, then checks what they reach: a desktop
 * that records addresses, a fake service manager, the prompt or a page of the window. Entries are
 * judged by their enabled state before and after an action, so the rules are tested as they change
 * and not only as loaded. Fakes are in place before the PanelRig builds the window, and cleanup()
 * removes the service fake after each test.
 */
#include "app/SettingsTree.h"
#include "app/frmMain.h"
#include "common/DataPath.h"
#include "engine/clsPOP.h"
#include "common/SettingsStore.h"
#include "logging/clsLogFile.h"
#include "service/ServiceControl.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"
#include "support/gui/RecordingDesktop.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QtTest>

namespace {
// A systemd machine whose service appears or goes as the install or removal
// works or fails.
class FakeService final : public IServiceControl {
public:
    bool installed = false;
    // When false, an install or removal is still recorded but leaves the installed state as it
    // was.
    bool works = true;
    QStringList calls;

    int GetServiceStatus(const QString &, const QString &) override { return installed ? ServiceStopped : ServiceNotFound; }
    bool ServiceStop(const QString &, const QString &) override { return true; }
    bool ServiceStart(const QString &, const QString &) override { return true; }
    bool IsServiceInstalled(const QString &, const QString &) override { return installed; }
    void UpdateServiceExecutable() override {}
    // Not zero, so the window takes the machine for one with systemd and offers the service
    // entries.
    int GetWindowsVersion() override { return 5; }
    void InstallAsService() override
    {
        calls << QStringLiteral("install");
        // Only a working install changes the state: false with works gives true, false without it
        // stays false. A service already there stays installed either way.
        installed = installed || works;
    }
    void RemoveService() override
    {
        calls << QStringLiteral("remove");
        // The mirror image: an installed service goes when removal works (true and not true is
        // false) and stays when it fails.
        installed = installed && !works;
    }
};

// The backend is process-wide and owns its object; the test keeps a view of it.
FakeService *InstallFakeService(bool installed, bool works)
{
    auto fake = std::make_unique<FakeService>();
    fake->installed = installed;
    fake->works = works;
    // Taken before the move, which leaves the unique_ptr empty. The view is good until the next
    // SetServiceControl call, which here is the one in cleanup().
    FakeService *view = fake.get();
    SetServiceControl(std::move(fake));
    return view;
}

// The entry must exist, as the found action is used without a null check.
bool Enabled(const PanelRig &rig, const QString &entry) { return rig.control<QAction>(entry)->isEnabled(); }

void MoveOver(QWidget *widget)
{
    const QPointF at = QRectF(widget->rect()).center();
    // No button is held, so this is a hover and not a drag; Qt passes such moves on only to
    // widgets with mouse tracking. sendEvent() returns after the handling, so colours can be
    // compared right after the call.
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
}

// The menus' handlers and enabled rules, and the About page.
class TestMenus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void cleanup() { SetServiceControl(nullptr); }

    void archiveEntryFollowsArchiving();
    void openArchive_data();
    void openArchive();
    void logAndWebPagesOpenOnTheDesktop();
    void serviceEntriesAfterInstallAndRemoval_data();
    void serviceEntriesAfterInstallAndRemoval();
    void helpAboutIsAClickOnTheAboutNode();
    void aboutPageLabelsAndLinks();
    void aboutPageHover();
};

// "Open Mail Archive..." is offered exactly while archiving is on: as loaded,
// and as applied on the Mail Archive page (where the browse button follows the tick).
void TestMenus::archiveEntryFollowsArchiving()
{
    {
        // Kept in its own block so that this window is gone before the next rig is built. The
        // second rig starts with archiving off again.
        PanelRig rig([](clsPOP &engine) { engine.setDebugSaveMessages(true); });
        QVERIFY(Enabled(rig, "mnuFileOpenMailArchive"));
    }
    PanelRig rig;
    QVERIFY(!Enabled(rig, "mnuFileOpenMailArchive"));
    rig.clickNode("Mail Archive");
    QVERIFY(!rig.enabled("cmdBrowseMailArchiveFolder"));
    auto *archiving = rig.control<QCheckBox>("chkMailArchiveEnabled");
    archiving->click();
    QVERIFY(rig.enabled("cmdBrowseMailArchiveFolder"));
    QVERIFY(!Enabled(rig, "mnuFileOpenMailArchive")); // not yet applied
    rig.click("cmdApply");
    QVERIFY(Enabled(rig, "mnuFileOpenMailArchive"));
    // The way back follows the same rule: the browse button reacts to the tick at once, the menu
    // entry only to Apply.
    archiving->click();
    QVERIFY(!rig.enabled("cmdBrowseMailArchiveFolder"));
    rig.click("cmdApply");
    QVERIFY(!Enabled(rig, "mnuFileOpenMailArchive"));
}

void TestMenus::openArchive_data()
{
    QTest::addColumn<QString>("folder"); // below the data folder; "-" for an empty setting
    QTest::addColumn<bool>("opens");
    QTest::newRow("folder exists") << "archive" << true;
    QTest::newRow("folder missing") << "gone" << false;
    QTest::newRow("empty setting") << "-" << false;
    // Finding something at the path is not enough: the entry opens folders, so a file gets the
    // same warning as a missing folder.
    QTest::newRow("a file, not a folder") << "POPTransfer.ini" << false;
}

void TestMenus::openArchive()
{
    QFETCH(QString, folder);
    QFETCH(bool, opens);
    RecordingDesktop desktop;
    PanelRig rig([&](clsPOP &engine) {
        engine.setDebugSaveMessages(true);
        // For "-" the folder setter is not called at all, though archiving is still switched on so
        // that the entry can be triggered.
        if (folder != QLatin1String("-"))
            engine.setDebugSaveMessageFolder(QFile::encodeName(DataPath() + QLatin1Char('/') + folder));
    });
    const QString path = rig.dataPath() + QLatin1Char('/') + folder;
    // Made after the window has loaded, so the folder is looked for when the entry is triggered
    // and not before. It is made in every row, which means the "gone" row fails on its own name.
    QVERIFY(QDir(rig.dataPath()).mkpath(QStringLiteral("archive")));

    rig.control<QAction>("mnuFileOpenMailArchive")->trigger();
    if (opens) {
        QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        QVERIFY(rig.prompt.asked.isEmpty());
    } else {
        QVERIFY(desktop.opened.isEmpty());
        QCOMPARE(rig.prompt.asked.size(), 1);
        QCOMPARE(rig.prompt.asked.at(0).title, QStringLiteral("Cannot open folder"));
        QCOMPARE(rig.prompt.asked.at(0).text, QStringLiteral("Mail archive folder not found"));
        QCOMPARE(rig.prompt.asked.at(0).icon, PromptIcon::Warning);
        QCOMPARE(rig.prompt.asked.at(0).buttons, PromptButtons::Ok);
    }
}

// The log in the desktop's editor, the support and donation pages in its web
// browser: as addresses handed over whole, never through a command line. The
// web addresses are the settings store's, with the project's defaults.
void TestMenus::logAndWebPagesOpenOnTheDesktop()
{
    RecordingDesktop desktop;
    {
        PanelRig rig;
        rig.control<QAction>("mnuFileViewLog")->trigger();
        rig.control<QAction>("mnuSupport")->trigger();
        QTest::mouseClick(rig.control<QLabel>("LabelLink"), Qt::LeftButton);
        QTest::mouseClick(rig.control<QLabel>("PictureDonate"), Qt::LeftButton);
        // The forum address is expected twice, since the menu entry and the link label lead to the
        // same page. The list also fixes the order of the four actions.
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(AppLog().FullFilename()),
                                              QUrl("https://tidewell.example/forum"),
                                              QUrl("https://tidewell.example/forum"),
                                              QUrl("https://tidewell.example/donate")}));
        QVERIFY(rig.prompt.asked.isEmpty());
    }
    // The recorder outlives the first rig, so its list is emptied before the second window is
    // tried.
    desktop.opened.clear();
    PanelRig rig([](clsPOP &) { // the rig's own settings store, before the window reads it
        QVERIFY(RegWriteValue("Control Panel", "SupportForumAddress", "https://help.tidewell.example/board"));
        // Stored without a scheme on purpose: the address opened below must have the http scheme
        // put in front, while the forum address is used as stored.
        QVERIFY(RegWriteValue("Control Panel", "DonationPageAddress", "tidewell.example/give"));
    });
    // The label shows only the host of the stored address, without scheme or path.
    QVERIFY(rig.control<QLabel>("LabelLink")->text().endsWith(" at help.tidewell.example"));
    rig.control<QAction>("mnuSupport")->trigger();
    QTest::mouseClick(rig.control<QLabel>("PictureDonate"), Qt::LeftButton);
    QCOMPARE(desktop.opened, (QList<QUrl>{QUrl("https://help.tidewell.example/board"),
                                          QUrl("http://tidewell.example/give")}));
}

void TestMenus::serviceEntriesAfterInstallAndRemoval_data()
{
    QTest::addColumn<bool>("installedBefore");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("works");
    QTest::addColumn<bool>("installedAfter");
    // In each row the entry is the one that is enabled for the starting state. After an install
    // the service is there only if it worked, after a removal only if it failed.
    QTest::newRow("install works") << false << "ToolsInstallService" << true << true;
    QTest::newRow("install fails") << false << "ToolsInstallService" << false << false;
    QTest::newRow("removal works") << true << "ToolsRemoveService" << true << false;
    QTest::newRow("removal fails") << true << "ToolsRemoveService" << false << true;
}

void TestMenus::serviceEntriesAfterInstallAndRemoval()
{
    QFETCH(bool, installedBefore);
    QFETCH(QString, entry);
    QFETCH(bool, works);
    QFETCH(bool, installedAfter);
    FakeService *service = InstallFakeService(installedBefore, works);
    PanelRig rig;
    QCOMPARE(Enabled(rig, "ToolsInstallService"), !installedBefore);
    QCOMPARE(Enabled(rig, "ToolsRemoveService"), installedBefore);

    rig.control<QAction>(entry)->trigger();
    QCOMPARE(service->calls, QStringList{entry == "ToolsInstallService" ? "install" : "remove"});
    // The entries must follow what the service manager reports after the action, not the fact that
    // it was tried. After a failed install, Install is still on and Remove still off.
    QCOMPARE(Enabled(rig, "ToolsInstallService"), !installedAfter);
    QCOMPARE(Enabled(rig, "ToolsRemoveService"), installedAfter);
}

// Help > About leaves a page with edits through the same prompt as a click on
// the tree: Cancel stays, No goes to the About page without applying.
void TestMenus::helpAboutIsAClickOnTheAboutNode()
{
    PanelRig rig([](clsPOP &engine) { engine.setDefaultSMTPHELO("old.test"); });
    rig.clickNode("SMTP");
    rig.type("txtSMTPhelo", "new.test");
    QAction *about = rig.control<QAction>("HelpAbout");

    // Answers are set before each trigger because the prompt comes up inside it. Cancel keeps the
    // edit pending, so the second trigger asks again and gets No.
    rig.prompt.answer(PromptAnswer::Cancel);
    about->trigger();
    QCOMPARE(rig.prompt.asked.size(), 1);
    QCOMPARE(rig.prompt.asked.at(0).title, QStringLiteral("Confirm"));
    QCOMPARE(rig.pageInFront(), int(frmMain::SmtpPageIndex));
    QVERIFY(rig.window->ChangesPending());

    rig.prompt.answer(PromptAnswer::No);
    about->trigger();
    QCOMPARE(rig.pageInFront(), int(frmMain::AboutIndex));
    QCOMPARE(rig.window->TreeView1()->currentItem(), rig.node("About"));
    QVERIFY(rig.node("About")->font(0).bold());
    QVERIFY(!rig.window->ChangesPending());
    // Read from the live engine: No must drop the edit without it ever reaching the engine.
    QCOMPARE(rig.engine().DefaultSMTPHELO(), QByteArray("old.test"));
}

void TestMenus::aboutPageLabelsAndLinks()
{
    PanelRig rig;
    QCOMPARE(rig.control<QLabel>("lblAboutName")->text(), QStringLiteral("Tidewell"));
    QCOMPARE(rig.control<QLabel>("Label10")->text(), QStringLiteral("Written by Orvane"));
    QCOMPARE(rig.control<QLabel>("LabelLink")->text(),
             QStringLiteral("For support, queries, or requests, visit the support forums at tidewell.example"));
    QVERIFY(rig.control<QLabel>("LabelVersion")->text().startsWith(QStringLiteral("Version ")));
    auto *picture = rig.control<QLabel>("PictureDonate");
    QCOMPARE(picture->size(), QSize(92, 26));
    // The size check above would pass with an empty label too, so the picture itself is checked
    // separately.
    QVERIFY(!picture->pixmap().isNull());
    QCOMPARE(picture->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(rig.control<QLabel>("LabelLink")->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(rig.control<QGroupBox>("FrameAbout")->title(), QStringLiteral("About"));
}

// The link and the picture light up under the mouse and go back when it
// moves onto the page around them.
void TestMenus::aboutPageHover()
{
    PanelRig rig;
    auto *link = rig.control<QLabel>("LabelLink");
    auto *picture = rig.control<QLabel>("PictureDonate");
    auto *frame = rig.control<QWidget>("FrameAbout");
    // Kept only for the check further down that the link did not start out blue; otherwise turning
    // blue under the mouse would prove nothing.
    const QColor defaultText = link->palette().color(QPalette::WindowText);
    const QColor buttonFace = rig.window->palette().color(QPalette::Button);
    const QColor blue(0, 0, 255);
    QVERIFY(!link->font().underline());
    QCOMPARE(picture->palette().color(QPalette::Window), buttonFace);

    MoveOver(link);
    QCOMPARE(link->palette().color(QPalette::WindowText), blue);
    QVERIFY(link->font().underline());
    MoveOver(frame);
    // Leaving sets the text to plain black, not to the colour the link had at the start, so the
    // saved colour is not what is compared here.
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    QVERIFY(!link->font().underline());
    QVERIFY(defaultText != blue);

    MoveOver(picture);
    QCOMPARE(picture->palette().color(QPalette::Window), blue);
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 0)); // the picture leaves the link alone
    // Moving straight from the picture to the link skips the frame, and the frame is what resets
    // both. The picture therefore stays blue until the next move.
    MoveOver(link);
    QCOMPARE(picture->palette().color(QPalette::Window), blue); // only the page around them resets
    MoveOver(frame);
    QCOMPARE(picture->palette().color(QPalette::Window), buttonFace);
    QVERIFY(!link->font().underline());
}

QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
