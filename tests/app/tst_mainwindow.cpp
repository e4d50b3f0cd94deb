/*
 * Builds the real main window through a PanelRig in each test and checks it from outside: by named
 * controls, log lines, recorded prompts and what the settings file holds. A fake service manager,
 * where one is needed, goes behind the process-wide service interface before the rig is made,
 * because the window reads it while loading. The first tests look at the window at rest and as it
 * resizes. The later ones follow the close, where order counts: edits are asked about first, a
 * running transfer holds the window open, and the POP3 port is let go before the service starts.
 * cleanup() resets the process-wide state between tests.
 */
#include "app/MainLayout.h"
#include "app/SettingsTree.h"
#include "app/Startup.h"
#include "app/frmMain.h"
#include "engine/clsPOP.h"
#include "common/SettingsStore.h"
#include "popserver/PasswordHash.h"
#include "service/ServiceControl.h"
#include "support/EngineFixtures.h"
#include "support/PeerProcess.h"
#include "support/gui/PanelRig.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
// A service manager that reports a systemd machine and records its calls.
class FakeService final : public IServiceControl {
public:
    // The call list is borrowed, not owned. It lives in the test function while the fake lives on
    // until cleanup(), so the service must not be started through this fake after the test
    // function has returned.
    FakeService(int version, bool installed, QStringList *calls) : m_version(version), m_installed(installed), m_calls(calls) {}
    int GetServiceStatus(const QString &, const QString &) override { return ServiceStopped; }
    bool ServiceStop(const QString &, const QString &) override { return true; }
    // Notes the call before running the hook and reports success whatever the hook finds. A test
    // therefore judges by the list and by what its hook stored, not by a failed start.
    bool ServiceStart(const QString &name, const QString &) override
    {
        m_calls->append(QStringLiteral("ServiceStart ") + name);
        if (onStart)
            onStart();
        return true;
    }
    bool IsServiceInstalled(const QString &, const QString &) override { return m_installed; }
    void UpdateServiceExecutable() override {}
    // Zero plays a machine without systemd; the rows that pass 5 expect the service entries to be
    // offered.
    int GetWindowsVersion() override { return m_version; }

    // Empty unless a test sets it, which is why ServiceStart tests it first. It has to be set
    // while the test still holds the fake, before ownership passes to SetServiceControl.
    std::function<void()> onStart; // what the service finds as it starts

private:
    int m_version;
    bool m_installed;
    QStringList *m_calls;
};
}

// The main window as a whole: its controls and their captions, the design
// layout and its resize rules, what the load sets up, and the close.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so the store is switched before any window or
    // engine reads its settings.
    void initTestCase() { UsePrivateSettingsStore(); }
    // Qt Test runs this after each test and data row, also after a failed one, where a QVERIFY has
    // left the function early. Resetting at the end of the tests themselves would let a failure
    // pass its fake or its restart request on to the next test.
    void cleanup() { SetServiceControl(nullptr); RestartServiceOnExit = false; }

    void captionsAndToolTips_data();
    void captionsAndToolTips();
    void menuEntries();
    void designLayoutAndResize();
    void loadBuildsTreeAndLists();
    void serviceEntriesFollowTheServiceManager_data();
    void serviceEntriesFollowTheServiceManager();

    void closeWithPendingChanges_data();
    void closeWithPendingChanges();
    void closeWhileTransferRuns();
    void closeRestartsTheServiceAfterRelease();
    void closeFreesThePOPServerPortBeforeTheService();
};

void TestMainWindow::captionsAndToolTips_data()
{
    // The name is the control's object name, by which the rig finds it. An empty tool tip in a row
    // is a claim too: the control must have none.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("chkSuspended") << "chkSuspended" << "Suspend mailbox checking (configure mode)"
                                  << "When ticked, mailboxes will NOT be checked.";
    QTest::newRow("lblSelect") << "lblSelect" << "Select an item to configure:" << "";
    QTest::newRow("cmdCollect") << "cmdCollect" << "Collect Now" << "";
    QTest::newRow("cmdDeletePOPAccount") << "cmdDeletePOPAccount" << "Delete Account" << "";
    QTest::newRow("cmdApply") << "cmdApply" << "Apply changes" << "";
    QTest::newRow("lblActivityLog") << "lblActivityLog" << "Activity Log" << "";
    QTest::newRow("chkSSL") << "chkSSL" << "SSL" << "";
    QTest::newRow("CheckValidate") << "CheckValidate" << "Check message structure for validity"
                                   << "Performs message header validation (required for some POP accounts that "
                                      "return invalid message structure)";
    QTest::newRow("optForwardUser") << "optForwardUser" << "All mail forwarded to this address" << "";
    // The caption ends in a blank, and the comparison is exact, so the blank has to be kept in the
    // window as well.
    QTest::newRow("optForwardGlobal") << "optForwardGlobal" << "Global Mailbox "
                                      << "Mail will be delivered according to recipients in the email, for the "
                                         "domain specified below";
    QTest::newRow("lblDomain") << "lblDomain" << "Domain:" << "";
    QTest::newRow("lblFailsafe") << "lblFailsafe" << "Failsafe:" << "";
    QTest::newRow("optDeleteMailNever") << "optDeleteMailNever" << "Never delete mail" << "";
    QTest::newRow("optDeleteMailImmediately") << "optDeleteMailImmediately"
                                              << "Delete mail immediately after successful delivery"
                                              << "Note: mail will never be deleted until successfully delivered";
    QTest::newRow("optDeleteMailSchedule") << "optDeleteMailSchedule"
                                           << "Delete at this interval after successful delivery:" << "";
    QTest::newRow("chkAccountUseDefaultSMTPSettings") << "chkAccountUseDefaultSMTPSettings"
                                                      << "Use default SMTP settings" << "";
    QTest::newRow("chkAccountSMTPRequiresAuth") << "chkAccountSMTPRequiresAuth" << "Requires auth" << "";
    QTest::newRow("chkSMTPAuthRequired") << "chkSMTPAuthRequired" << "SMTP Server requires authentication" << "";
    QTest::newRow("chkMailArchiveEnabled") << "chkMailArchiveEnabled" << "Archive all received mail" << "";
    QTest::newRow("chkArchiveSubfolders") << "chkArchiveSubfolders" << "Create subfolder for each POP account"
                                          << "If selected, a subfolder will be created under the main archive "
                                             "folder for each POP account";
    QTest::newRow("chkEnableLogging") << "chkEnableLogging" << "Enable logging" << "";
    QTest::newRow("chkLimitLogFileSize") << "chkLimitLogFileSize" << "Limit individual log file size to:" << "";
    QTest::newRow("chkLimitTotalLogFileSize") << "chkLimitTotalLogFileSize" << "Limit total log file(s) size to:" << "";
    // From here on the controls are edit fields. The test compares captions for buttons and labels
    // only, so the empty caption in these rows is a filler and just the tool tip counts.
    QTest::newRow("txtPOPServer") << "txtPOPServer" << "" << "POP server address (IP address or FQDN)";
    QTest::newRow("txtPOPPort") << "txtPOPPort" << "" << "Port to connect to (default is 110)";
    QTest::newRow("txtPOPPassword") << "txtPOPPassword" << "" << "Password for mailbox";
    QTest::newRow("txtPOPGlobalFailsafe") << "txtPOPGlobalFailsafe" << ""
                                          << "Address to which mail delivered if no domain email address can be found.";
    QTest::newRow("txtAccountSMTPPort") << "txtAccountSMTPPort" << "" << "SMTP Server Port (default 25)";
    // The line breaks are part of the expected text, as this tool tip is broken by hand into three
    // lines.
    QTest::newRow("txtDefaultSendFrom") << "txtDefaultSendFrom" << ""
                                        << "This is the address from which emails are sent if the\n"
                                           "downloaded message does not contain sender information\n"
                                           "(which is read from the message header From: line).";
}

void TestMainWindow::captionsAndToolTips()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, toolTip);
    // Each row gets a window of its own, so no row can be affected by what another did to a
    // control.
    PanelRig rig;
    auto *control = rig.control<QWidget>(name);
    // Stops the row here when no control has that name; the tool tip check below would otherwise
    // go through a null pointer.
    QVERIFY(control);
    // QAbstractButton covers push buttons, check boxes and radio buttons alike, so one cast serves
    // the cmd, chk and opt rows.
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        QCOMPARE(button->text(), caption);
    else if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), caption);
    QCOMPARE(control->toolTip(), toolTip);
}

// Writes each entry as "objectName=text", so that one list comparison checks names, captions,
// order and the absence of extra entries together. The ampersands stay in the text, which pins the
// keyboard mnemonics as well.
void TestMainWindow::menuEntries()
{
    PanelRig rig;
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("Tidewell"));
    QStringList menus;
    for (QAction *menu : rig.window->menuBar()->actions())
        menus << menu->menu()->objectName() + QLatin1Char('=') + menu->text();
    QCOMPARE(menus, (QStringList{"File=&File", "Tools=&Tools", "Help=&Help"}));
    // A separator has no useful text and is shown as "-", but it keeps its object name: the first
    // one in the File menu becomes "mnuFileSep1=-".
    const auto entries = [&](const QString &menu) {
        QStringList out;
        for (QAction *a : rig.control<QMenu>(menu)->actions())
            out << a->objectName() + QLatin1Char('=') + (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    QCOMPARE(entries("File"), (QStringList{"mnuFileViewLog=Open &Log File...",
                                           "mnuFileOpenMailArchive=Open &Mail Archive...", "mnuFileSep1=-",
                                           "FileExit=&Exit"}));
    QCOMPARE(entries("Tools"), (QStringList{"ToolsInstallService=&Install as a service",
                                            "ToolsRemoveService=&Remove service", "mnuToolsSep1=-",
                                            "ToolsDebug=&Debug"}));
    QCOMPARE(entries("Help"), (QStringList{"mnuSupport=Support forums...", "mnuHelpSep=-", "HelpAbout=&About"}));
    // The tree's context menu is not on the menu bar, whose list above has just three menus, so it
    // is looked up by its own name.
    QCOMPARE(entries("TreeViewPopupMenu"),
             (QStringList{"mnuCollect=Collect now", "mnuCollectSep=-", "mnuAdd=Add", "mnuDelete=Delete..."}));
    QVERIFY(!rig.control<QAction>("mnuFileOpenMailArchive")->isEnabled()); // archiving is off

    rig.control<QAction>("FileExit")->trigger(); // File > Exit is a close request
    // The rig's pointer turns null when the window is destroyed. That can need a turn of the event
    // loop after the trigger, so the check polls instead of looking once.
    QTRY_VERIFY(rig.window.isNull());
}

void TestMainWindow::designLayoutAndResize()
{
    PanelRig rig;
    frmMain *w = rig.window;
    // Built with the window's own scale, so the expected pixels come from the same conversion as
    // the real ones and the test does not depend on the screen's resolution.
    const MainLayout layout(w->layoutScale());
    QVERIFY(w->layoutScale() >= 1.0);
    QCOMPARE(w->minimumSize(), layout.minimumSize());

    // Fixed tops and sizes; every caption fits its control.
    const QList<QPair<QString, TwipRect>> fixed{{"lblSelect", MainLayout::lblSelect},
                                                {"lblActivityLog", MainLayout::lblActivityLog},
                                                {"cmdCollect", MainLayout::cmdCollect},
                                                {"cmdApply", MainLayout::cmdApply},
                                                {"chkSuspended", MainLayout::chkSuspended}};
    // The x is left out on purpose: cmdCollect, cmdApply and chkSuspended shift with the window's
    // width, which is checked further down. Size and y must match the design exactly.
    for (const auto &[name, design] : fixed) {
        auto *control = rig.control<QWidget>(name);
        QCOMPARE(control->size(), layout.rect(design).size());
        QCOMPARE(control->y(), layout.rect(design).y());
        // sizeHint() is the room the control asks for with the current font and style. If it were
        // larger than the control, the caption would be cut off.
        QVERIFY2(control->sizeHint().width() <= control->width() && control->sizeHint().height() <= control->height(),
                 qPrintable(name));
    }
    // The pattern below takes "picInfo" plus a single digit, which leaves out the stack itself and
    // the controls on the pages. A new page is covered only if its name fits that pattern. Each
    // page's minimum must fit the stack, whose size is fixed by the design.
    auto *pages = rig.control<QWidget>("picInfo");
    QCOMPARE(pages->size(), layout.rect(MainLayout::picInfo).size());
    for (QWidget *page : pages->findChildren<QWidget *>(QRegularExpression("^picInfo\\d$")))
        QVERIFY2(page->minimumSizeHint().width() <= pages->width() && page->minimumSizeHint().height() <= pages->height(),
                 qPrintable(page->objectName()));

    // Widening moves the pages, buttons and suspend box and widens the tree and the list by as much.
    const QStringList moving{"picInfo", "cmdCollect", "cmdDeletePOPAccount", "cmdApply", "chkSuspended"};
    const QStringList growing{"TreeView1", "lstLog"};
    // Taken before the resize, since the checks below are all differences against these
    // rectangles.
    QMap<QString, QRect> before;
    for (const QString &name : moving + growing)
        before[name] = rig.control<QWidget>(name)->geometry();
    // Width grows by 120 and height by 40. The two amounts differ so that a rule tied to the wrong
    // axis cannot pass by chance.
    const int d = 120;
    w->resize(w->width() + d, w->height() + 40);
    // Waits until the resize has reached the controls. Once the pages have moved, the others are
    // read without waiting.
    QTRY_COMPARE(rig.control<QWidget>("picInfo")->x(), before["picInfo"].x() + d);
    for (const QString &name : moving) {
        // One pixel of slack is allowed on the position, where scaled values may round
        // differently. The size gets none: these controls move but must not stretch.
        const QRect now = rig.control<QWidget>(name)->geometry();
        QVERIFY2(qAbs(now.x() - before[name].x() - d) <= 1 && now.size() == before[name].size(), qPrintable(name));
    }
    for (const QString &name : growing)
        QVERIFY2(qAbs(rig.control<QWidget>(name)->width() - before[name].width() - d) <= 1, qPrintable(name));
    // The extra height goes to the log list alone: it gains the full 40 pixels while the tree
    // above keeps its height.
    QCOMPARE(rig.control<QWidget>("lstLog")->height(), before["lstLog"].height() + 40);
    QCOMPARE(rig.control<QWidget>("TreeView1")->height(), before["TreeView1"].height());

    // Minimising and restoring must bring back the widened layout, so the expected x is still the
    // old one plus 120 and not the design position.
    w->showMinimized();
    w->showNormal();
    QTRY_COMPARE(rig.control<QWidget>("picInfo")->x(), before["picInfo"].x() + d);
}

void TestMainWindow::loadBuildsTreeAndLists()
{
    PanelRig rig;
    SettingsTree *tree = rig.window->TreeView1();
    QStringList top;
    // Joins key and caption for each top-level node, so the comparison also fixes their order. The
    // keys are what the other tests pass to the rig to find or click a node.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        top << SettingsTree::key(tree->topLevelItem(i)) + QLatin1Char('=') + tree->topLevelItem(i)->text(0);
    QCOMPARE(top, (QStringList{"SMTP=SMTP Server", "POP 3 Accounts=POP 3 Accounts", "Logging Options=Logging Options",
                               "Mail Archive=Mail Archive", "STunnel Config=STunnel Config", "About=About"}));
    QTreeWidgetItem *accounts = rig.node("POP 3 Accounts");
    QCOMPARE(accounts->childCount(), 1); // no accounts: "Add..." alone
    QCOMPARE(SettingsTree::key(accounts->child(0)), QStringLiteral("AddNode"));
    QCOMPARE(accounts->child(0)->text(0), QStringLiteral("Add..."));
    QVERIFY(accounts->isExpanded());

    // The window opens on the About page, "About" bold, the account buttons off.
    QCOMPARE(rig.pageInFront(), int(frmMain::AboutIndex));
    QVERIFY(rig.node("About")->font(0).bold());
    QVERIFY(!rig.enabled("cmdCollect") && !rig.enabled("cmdDeletePOPAccount") && !rig.enabled("cmdApply"));
    QCOMPARE(rig.control<QLabel>("lblAboutName")->text(), QStringLiteral("Tidewell"));
    QVERIFY(rig.control<QLabel>("LabelVersion")->text().startsWith(QStringLiteral("Version ")));

    // Both interval lists must hold the same units in the same order, with "Never" at index 0.
    for (const QString &name : {QStringLiteral("comboPOPConnectTimePeriod"), QStringLiteral("comboPOPDeleteInterval")}) {
        auto *list = rig.control<QComboBox>(name);
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        QCOMPARE(texts, (QStringList{"Never", "Second(s)", "Minute(s)", "Hour(s)", "Day(s)", "Week(s)", "Month(s)",
                                     "Year(s)"}));
    }
    auto *units = rig.control<QComboBox>("ComboMaxMailUnit");
    QCOMPARE(units->count(), 3);
    QCOMPARE(units->itemText(2), QStringLiteral("Megabytes"));
    QCOMPARE(units->currentIndex(), -1); // no settings file: no limit, no unit
    QVERIFY(!rig.window->trayIcon().icon()); // offscreen has no notification area
    // Having no tray icon is normal here and must not leave a line about it in the log.
    QVERIFY(rig.log.countLines(QStringLiteral("tray")) == 0);
    QVERIFY(rig.logTexts().contains("Init common controls"));
}

void TestMainWindow::serviceEntriesFollowTheServiceManager_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("installEnabled");
    QTest::addColumn<bool>("removeEnabled");
    QTest::addColumn<bool>("logged");
    // Without systemd neither entry is offered. In the two rows with systemd exactly one of them
    // is: install while the service is absent, remove while it is present.
    QTest::newRow("no systemd") << 0 << false << false << false << false;
    QTest::newRow("systemd, not installed") << 5 << false << true << false << true;
    QTest::newRow("systemd, installed") << 5 << true << false << true << true;
}

void TestMainWindow::serviceEntriesFollowTheServiceManager()
{
    QFETCH(int, version);
    QFETCH(bool, installed);
    QFETCH(bool, installEnabled);
    QFETCH(bool, removeEnabled);
    QFETCH(bool, logged);
    QStringList calls;
    // Has to come before the rig, because the entries are set while the window loads. The call
    // list is there only to satisfy the constructor and is not looked at.
    SetServiceControl(std::make_unique<FakeService>(version, installed, &calls));
    PanelRig rig;
    QCOMPARE(rig.control<QAction>("ToolsInstallService")->isEnabled(), installEnabled);
    QCOMPARE(rig.control<QAction>("ToolsRemoveService")->isEnabled(), removeEnabled);
    QCOMPARE(rig.logTexts().contains("systemd detected - service configuration enabled."), logged);
}

void TestMainWindow::closeWithPendingChanges_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QByteArray>("storedHelo");
    // The answer travels as an int, so PromptAnswer needs no metatype registration; the test casts
    // it back. The last column is what the settings file holds at the very end, after the second
    // close that the Cancel row goes through.
    QTest::newRow("Cancel keeps the window and the edit") << int(PromptAnswer::Cancel) << false << QByteArray("old.test");
    QTest::newRow("No closes without applying") << int(PromptAnswer::No) << true << QByteArray("old.test");
    QTest::newRow("Yes applies, then closes") << int(PromptAnswer::Yes) << true << QByteArray("new.test");
}

void TestMainWindow::closeWithPendingChanges()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(QByteArray, storedHelo);
    // The callback sets up the engine before the window loads from it, so "old.test" is the stored
    // value that the edit below departs from.
    PanelRig rig([](clsPOP &engine) { engine.setDefaultSMTPHELO("old.test"); });
    rig.clickNode("SMTP");
    rig.type("txtSMTPhelo", "new.test");
    QVERIFY(rig.window->ChangesPending());

    // The answer is laid ready first, since the prompt comes up inside close() and has to be
    // answered there.
    rig.prompt.answer(PromptAnswer(answer));
    rig.window->close();
    QCOMPARE(rig.prompt.asked.size(), 1);
    QCOMPARE(rig.prompt.asked.at(0).title, QStringLiteral("Confirm"));
    QCOMPARE(rig.prompt.asked.at(0).text, QStringLiteral("Do you want to apply the changes you have made?"));
    QCOMPARE(rig.prompt.asked.at(0).buttons, PromptButtons::YesNoCancel);
    if (!closes) {
        QVERIFY(rig.window && rig.window->isVisible());
        QCOMPARE(rig.text("txtSMTPhelo"), QStringLiteral("new.test"));
        QVERIFY(rig.window->ChangesPending() && rig.enabled("cmdApply"));
        QCOMPARE(rig.pageInFront(), int(frmMain::SmtpPageIndex));
        // After Cancel the edit is still pending, so the close below asks again. Answering No lets
        // the window go and leaves "old.test" in the file, as the Cancel row expects.
        rig.prompt.answer(PromptAnswer::No);
    }
    QVERIFY(rig.closeWindow());
    // A fresh engine reads the file again. Asking the rig's engine would show only what is in
    // memory, not whether the change was saved.
    clsPOP reread; // what the settings file holds now
    QCOMPARE(reread.DefaultSMTPHELO(), storedHelo);
}

// The close is tried from within a running transfer: clicking Collect runs the session, and the
// session calls back into the test while it is under way. The window must refuse, ask the engine
// to quit, and start a timer that tries again until the session is over.
void TestMainWindow::closeWhileTransferRuns()
{
    PanelRig rig([](clsPOP &engine) {
        QVERIFY(engine.AddAccount());
        engine.setFriendlyName("box");
        engine.setPOPAddress("127.0.0.1");
    });
    // Shared with the engine, while the test keeps its own reference to set the callback and to
    // read the recorded calls afterwards.
    auto session = std::make_shared<RecordingSession>(&rig.engine());
    rig.engine().setPopSession(session);
    QPointer<frmMain> window = rig.window;
    // A QVERIFY that fails in here leaves only the lambda; the test function carries on, with the
    // failure recorded. The captured window pointer must outlive the click on Collect below.
    session->during = [&](clsPOP &engine, const AccountHandle &) {
        QVERIFY(!window->close()); // inside the session's wait: the window stays
        QVERIFY(engine.QuitRequested());
        QVERIFY(window->TimerClose()->isActive());
        // The interval is only read. The ticks are made by hand below, so the test does not have
        // to wait five seconds for each.
        QCOMPARE(window->TimerClose()->interval(), 5000);
        for (int tick = 1; tick <= 4; ++tick)
            window->TimerClose_Timer(); // still busy: the box on the third tick only
    };
    rig.clickNode("POPAccount1");
    // Returns only after the session has ended, so the results of the callback can be checked
    // straight away.
    rig.click("cmdCollect");

    QCOMPARE(session->calls.size(), size_t(1));
    QVERIFY(window);
    QCOMPARE(rig.prompt.asked.size(), 1);
    QCOMPARE(rig.prompt.asked.at(0).title, QStringLiteral("Quit Failed"));
    QCOMPARE(rig.prompt.asked.at(0).text, QStringLiteral("Cannot quit now - process is busy.  Will automatically try "
                                                         "and close every five seconds until successful."));
    QCOMPARE(rig.prompt.asked.at(0).icon, PromptIcon::Warning);
    const QByteArrayList texts = rig.logTexts();
    QCOMPARE(texts.count("Waiting for mail process to finish before closing..."), 1);
    // Four, like the ticks made by hand, whereas the waiting line above appears once and the box
    // was shown once.
    QCOMPARE(texts.count("In close-down mode.  Restart Tidewell to resume checking for mails."), 4);

    // Removed so that finding it again after the close proves that the close itself wrote the
    // settings.
    QFile::remove(rig.settingsFile());
    window->TimerClose_Timer(); // the session has ended: the window closes
    QTRY_VERIFY(window.isNull());
    QVERIFY(QFile::exists(rig.settingsFile()));
    QVERIFY(rig.logTexts().endsWith("Tidewell closed."));
}

void TestMainWindow::closeRestartsTheServiceAfterRelease()
{
    QStringList calls;
    // The restart depends on RestartServiceOnExit and not on the version: 0 switches the service
    // menu entries off, yet the start is still expected.
    SetServiceControl(std::make_unique<FakeService>(0, true, &calls));
    RestartServiceOnExit = true;
    PanelRig rig;
    QVERIFY(rig.closeWindow());
    QCOMPARE(calls, QStringList{"ServiceStart Tidewell"});
    const QByteArrayList texts = rig.logTexts();
    const qsizetype starting = texts.indexOf("Starting Tidewell service");
    // Checked on its own because indexOf gives -1 for a missing line, and the comparison below
    // would then look for the closing line at index 0.
    QVERIFY(starting >= 0);
    QCOMPARE(texts.indexOf("Tidewell closed."), starting + 1);
}

// The service runs the same local POP3 server: the window lets go of its
// port before it starts the service.
void TestMainWindow::closeFreesThePOPServerPortBeforeTheService()
{
    const quint16 port = FreePort();
    QTemporaryDir maildrops;
    QVERIFY(QDir().mkpath(maildrops.filePath(QStringLiteral("alice"))));
    QStringList calls;
    auto service = std::make_unique<FakeService>(0, true, &calls);
    bool portFree = false;
    // Runs inside ServiceStart and so sees the port as the service would at that moment. The probe
    // gives the port back when the lambda ends.
    service->onStart = [&] {
        QTcpServer probe;
        portFree = probe.listen(QHostAddress::LocalHost, port);
    };
    SetServiceControl(std::move(service));
    RestartServiceOnExit = true;
    // The server settings are written before the window reads them, so that it starts its POP3
    // server on the chosen port while loading. The maildrop folder made above carries the same
    // name as the User value.
    PanelRig rig([&](clsPOP &) {
        const QMap<QString, QString> values{{"Enabled", "true"},
                                            {"Port", QString::number(port)},
                                            {"User", "alice"},
                                            {"PasswordHash", MakePasswordHash("secret", 100)},
                                            {"MaildropRoot", maildrops.path()}};
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QVERIFY(RegWriteValue(QStringLiteral("POP Server"), it.key(), it.value()));
    });
    QTcpServer taken;
    // Shows that the port really was held. Without this, the check at the end would also pass if
    // the window's server had never started.
    QVERIFY(!taken.listen(QHostAddress::LocalHost, port)); // the window's server listens
    QVERIFY(rig.closeWindow());
    QCOMPARE(calls, QStringList{"ServiceStart Tidewell"});
    // It starts out false, so this fails as well if the hook was never run.
    QVERIFY(portFree);
}

// Supplies main(). The moc include after it is needed because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
