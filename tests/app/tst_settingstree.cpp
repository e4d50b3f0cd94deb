/*
 * Drives the main window's settings tree with clicks, typing and scripted prompt answers, and
 * checks the window and the engine behind it together. Each test builds its own PanelRig, often
 * with a callback that puts named accounts into the engine. Where a prompt needs an answer, it is
 * queued before the click that asks. Account keys run from POPAccount1 by position, so a key can
 * come to mean another account after a deletion; the tests therefore compare key and text
 * together.
 */
#include "app/SettingsTree.h"
#include "app/frmMain.h"
#include "engine/clsPOP.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

namespace {
// The setters write to the engine's current account, which is the new one after AddAccount. If
// adding fails, QVERIFY returns before they could overwrite another account.
void AddNamed(clsPOP &engine, const QByteArray &name)
{
    QVERIFY(engine.AddAccount());
    engine.setFriendlyName(name);
    engine.setPOPAddress("pop.example.test");
}

// The account nodes under "POP 3 Accounts" as "key=text".
QStringList AccountNodes(const PanelRig &rig)
{
    // The "Add..." node is a child too and comes last, so the list is one longer than the number
    // of accounts: two accounts give three entries.
    QStringList out;
    QTreeWidgetItem *accounts = rig.node(QStringLiteral("POP 3 Accounts"));
    for (int i = 0; i < accounts->childCount(); ++i)
        out << SettingsTree::key(accounts->child(i)) + QLatin1Char('=') + accounts->child(i)->text(0);
    return out;
}

// An action's isVisible() is its own flag and does not need the menu to be open. The separator is
// an action as well, so it is listed by its object name.
QStringList VisibleEntries(const PanelRig &rig)
{
    QStringList out;
    for (QAction *a : rig.control<QMenu>(QStringLiteral("TreeViewPopupMenu"))->actions())
        if (a->isVisible())
            out << a->objectName();
    return out;
}
}

// The settings tree: adding, applying, leaving a page with pending edits
// (Yes, No, Cancel), deleting, the popup menu and the refusal while a
// download holds the accounts.
class TestSettingsTree : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }

    void addThenApplyNamesTheAccount();
    void leavingAnAddedAccount_data();
    void leavingAnAddedAccount();
    void aReusedNewNodeShowsItsOwnAccount();
    void cancelKeepsThePageAndItsEdits();
    void theShownNodeAgainDoesNothing();
    void rightClicksAndThePopup();
    void theArrowOnlyExpandsAndCollapses();
    void deleteFromThePopupOpensNoOtherPopup();
    void deleteRenumbers();
    void deleteTheOnlyAccount();
    void addRefusedDuringDownloadOncePerRun();
    void anAccountNamedLikeAPageIsAppliedAsAnAccount();
};

void TestSettingsTree::addThenApplyNamesTheAccount()
{
    PanelRig rig;
    rig.clickNode("AddNode");
    QCOMPARE(AccountNodes(rig), (QStringList{"POPAccount1=New", "AddNode=Add..."}));
    // The account exists in the engine from the click on, before anything is applied; only the
    // settings file waits for Apply.
    QCOMPARE(rig.engine().count(), qint16(1));
    QCOMPARE(rig.pageInFront(), int(frmMain::AccountPageIndex));
    QVERIFY(rig.node("POPAccount1")->font(0).bold());
    QVERIFY(!rig.node("AddNode")->font(0).bold());
    QVERIFY(rig.enabled("cmdApply") && rig.enabled("cmdCollect") && rig.enabled("cmdDeletePOPAccount"));
    QVERIFY(!QFile::exists(rig.settingsFile())); // nothing is written until applied

    // With nothing to build a name from, Apply falls back to the account's number and puts
    // "Account 1" in the page, the engine and the tree alike.
    rig.click("cmdApply"); // server and name both empty
    QCOMPARE(rig.text("txtFriendlyName"), QStringLiteral("Account 1"));
    QCOMPARE(rig.engine().FriendlyName(), QByteArray("Account 1"));
    QCOMPARE(rig.node("POPAccount1")->text(0), QStringLiteral("Account 1"));
    QVERIFY(!rig.enabled("cmdApply"));
    QVERIFY(QFile::exists(rig.settingsFile()));
}

void TestSettingsTree::leavingAnAddedAccount_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("nodes");
    // No leaves the unapplied account in place, and "Add..." goes back to it instead of adding a
    // second one.
    QTest::newRow("No: the same new account again")
        << int(PromptAnswer::No) << QStringList{"POPAccount1=New", "AddNode=Add..."};
    // Yes applies first. The name was left empty, so it is made from server and user name as
    // "pop.test: ann"; only then is POPAccount2 added.
    QTest::newRow("Yes: applied, then another")
        << int(PromptAnswer::Yes) << QStringList{"POPAccount1=pop.test: ann", "POPAccount2=New", "AddNode=Add..."};
}

void TestSettingsTree::leavingAnAddedAccount()
{
    QFETCH(int, answer);
    QFETCH(QStringList, nodes);
    PanelRig rig;
    rig.clickNode("AddNode");
    rig.type("txtPOPServer", "pop.test");
    rig.type("txtPOPUsername", "ann");
    // The prompt opens and is answered inside the next click, so the answer has to be waiting by
    // then.
    rig.prompt.answer(PromptAnswer(answer));
    rig.clickNode("AddNode");
    QCOMPARE(rig.prompt.asked.size(), 1);
    QCOMPARE(AccountNodes(rig), nodes);
    // The "Add..." entry is taken off the count. What remains is both the number of accounts and
    // the number in the newest key: 1 for No, 2 for Yes.
    QCOMPARE(rig.engine().count(), qint16(nodes.size() - 1));
    QCOMPARE(rig.window->TreeView1()->currentItem(), rig.node(QStringLiteral("POPAccount%1").arg(nodes.size() - 1)));
    QCOMPARE(rig.text("txtPOPServer"), QString()); // the new account's empty page
    // Nothing has been typed for this account yet, but a newly added account can be applied as it
    // is.
    QVERIFY(rig.enabled("cmdApply"));
}

// "Add..." reuses an added account that was left unapplied; the page then
// shows and applies that account, not the one clicked in between.
void TestSettingsTree::aReusedNewNodeShowsItsOwnAccount()
{
    PanelRig rig([](clsPOP &engine) { AddNamed(engine, "first"); });
    rig.clickNode("AddNode");
    // Account 2 is new and unapplied, so leaving it asks; No keeps its node in the tree for the
    // later "Add..." to find.
    rig.prompt.answer(PromptAnswer::No);
    rig.clickNode("POPAccount1");
    rig.prompt.answer(PromptAnswer::No);
    rig.clickNode("AddNode");
    QCOMPARE(rig.engine().count(), qint16(2));
    // The engine must have moved from account 1 back to account 2. Otherwise the name typed next
    // would be applied to "first", which the last check would show.
    QCOMPARE(rig.engine().Index(), qint16(2));
    QCOMPARE(rig.text("txtFriendlyName"), QString());
    rig.type("txtFriendlyName", "second");
    rig.click("cmdApply");
    QCOMPARE(AccountNodes(rig), (QStringList{"POPAccount1=first", "POPAccount2=second", "AddNode=Add..."}));
    // Selects the account by its number, counted from 1, before reading its name.
    rig.engine().setIndex(1);
    QCOMPARE(rig.engine().FriendlyName(), QByteArray("first"));
}

void TestSettingsTree::cancelKeepsThePageAndItsEdits()
{
    PanelRig rig([](clsPOP &engine) { AddNamed(engine, "first"); });
    rig.clickNode("POPAccount1");
    rig.type("txtPOPServer", "edited.test");
    // Cancel has to undo the tree's move as well: the current item returns to POPAccount1, and the
    // page keeps the typed text.
    rig.prompt.answer(PromptAnswer::Cancel);
    rig.clickNode("SMTP");
    QCOMPARE(rig.prompt.asked.size(), 1);
    QCOMPARE(rig.pageInFront(), int(frmMain::AccountPageIndex));
    QCOMPARE(rig.window->TreeView1()->currentItem(), rig.node("POPAccount1"));
    QCOMPARE(rig.text("txtPOPServer"), QStringLiteral("edited.test"));
    QVERIFY(rig.window->ChangesPending() && rig.enabled("cmdApply"));
    // Typed text stays in the page until it is applied, so the engine still has the address that
    // AddNamed gave it.
    QCOMPARE(rig.engine().POPAddress(), QByteArray("pop.example.test"));

    // The page is filled from the engine again on return, which is how the dropped edit
    // disappears.
    rig.prompt.answer(PromptAnswer::No); // leaving now drops the edit
    rig.clickNode("SMTP");
    rig.clickNode("POPAccount1");
    QCOMPARE(rig.text("txtPOPServer"), QStringLiteral("pop.example.test"));
}

void TestSettingsTree::theShownNodeAgainDoesNothing()
{
    // The edit is there so that a click treated as leaving the page would have to ask. No answer
    // is queued, because no prompt is expected from either button.
    PanelRig rig([](clsPOP &engine) { AddNamed(engine, "first"); });
    rig.clickNode("POPAccount1");
    rig.type("txtPOPServer", "edited.test");
    rig.clickNode("POPAccount1");
    rig.clickNode("POPAccount1", Qt::RightButton);
    QVERIFY(rig.prompt.asked.isEmpty());
    QVERIFY(!rig.control<QMenu>("TreeViewPopupMenu")->isVisible());
    QCOMPARE(rig.text("txtPOPServer"), QStringLiteral("edited.test"));
}

void TestSettingsTree::rightClicksAndThePopup()
{
    PanelRig rig([](clsPOP &engine) { AddNamed(engine, "first"); });
    auto *popup = rig.control<QMenu>("TreeViewPopupMenu");

    rig.clickNode("AddNode", Qt::RightButton); // only makes it bold
    QCOMPARE(rig.engine().count(), qint16(1));
    QVERIFY(rig.node("AddNode")->font(0).bold());
    QVERIFY(!popup->isVisible());

    // The right click also selects the account and shows its page, so the menu's entries act on
    // the node under the mouse.
    rig.clickNode("POPAccount1", Qt::RightButton);
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(VisibleEntries(rig), (QStringList{"mnuCollect", "mnuCollectSep", "mnuAdd", "mnuDelete"}));
    QCOMPARE(rig.pageInFront(), int(frmMain::AccountPageIndex));
    // Hidden before the next right click, so that the wait after it can only be met by the popup
    // opening again.
    popup->hide();

    rig.clickNode("POP 3 Accounts", Qt::RightButton);
    QTRY_VERIFY(popup->isVisible());
    // "POP 3 Accounts" stands for no single account, so collecting, its separator and deleting are
    // hidden and only adding remains.
    QCOMPARE(VisibleEntries(rig), QStringList{"mnuAdd"});
    QCOMPARE(rig.pageInFront(), int(frmMain::AccountsHintIndex));
    popup->hide();
    rig.control<QAction>("mnuAdd")->trigger(); // "Add" adds although the menu came from a right click
    QCOMPARE(rig.engine().count(), qint16(2));
    QCOMPARE(AccountNodes(rig), (QStringList{"POPAccount1=first", "POPAccount2=New", "AddNode=Add..."}));
}

// The expand arrow of "POP 3 Accounts" is no node click: without edits the
// page stays, with edits nobody is asked and the edits stay pending.
void TestSettingsTree::theArrowOnlyExpandsAndCollapses()
{
    PanelRig rig([](clsPOP &engine) { AddNamed(engine, "first"); });
    QTreeWidgetItem *accounts = rig.node("POP 3 Accounts");
    rig.clickNode("POPAccount1");
    QVERIFY(accounts->isExpanded());
    rig.clickArrow("POP 3 Accounts");
    QVERIFY(!accounts->isExpanded());
    QCOMPARE(rig.pageInFront(), int(frmMain::AccountPageIndex));
    rig.clickArrow("POP 3 Accounts");
    QVERIFY(accounts->isExpanded());

    // Collapsing hides POPAccount1 while it is the current node with unsaved text. The two clicks
    // collapse and expand again, after which current node, bold type, page and edit must all be
    // unchanged.
    rig.type("txtPOPServer", "edited.test");
    rig.clickArrow("POP 3 Accounts");
    rig.clickArrow("POP 3 Accounts");
    QVERIFY(rig.prompt.asked.isEmpty());
    QVERIFY(accounts->isExpanded());
    QCOMPARE(rig.pageInFront(), int(frmMain::AccountPageIndex));
    QCOMPARE(rig.window->TreeView1()->currentItem(), rig.node("POPAccount1"));
    QVERIFY(rig.node("POPAccount1")->font(0).bold());
    QVERIFY(!accounts->font(0).bold());
    QVERIFY(rig.window->ChangesPending());
    rig.click("cmdApply"); // the edits are still the account's
    QCOMPARE(rig.engine().POPAddress(), QByteArray("edited.test"));
}

// "Delete..." chosen in the popup of a right click: the accounts page comes
// to the front, and no popup opens there.
void TestSettingsTree::deleteFromThePopupOpensNoOtherPopup()
{
    PanelRig rig([](clsPOP &engine) {
        AddNamed(engine, "one");
        AddNamed(engine, "two");
    });
    auto *popup = rig.control<QMenu>("TreeViewPopupMenu");
    rig.clickNode("POPAccount1", Qt::RightButton);
    QTRY_VERIFY(popup->isVisible());
    // Queued before the key press, since the delete question is asked and answered while the key
    // is being handled.
    rig.prompt.answer(PromptAnswer::Yes);
    // Chosen by keyboard in the open menu, not by triggering the action directly, so the popup
    // closes the way it does for a user.
    popup->setActiveAction(rig.control<QAction>("mnuDelete"));
    QTest::keyClick(popup, Qt::Key_Return);
    QCOMPARE(rig.prompt.asked.size(), 1);
    QCOMPARE(rig.prompt.asked.at(0).title, QStringLiteral("Delete Account"));
    // "two" has moved up and taken the key POPAccount1 from the deleted account.
    QCOMPARE(AccountNodes(rig), (QStringList{"POPAccount1=two", "AddNode=Add..."}));
    QCOMPARE(rig.pageInFront(), int(frmMain::AccountsHintIndex));
    QVERIFY(!popup->isVisible());
    // Covers popups of any kind, where the line before looks at the tree's menu alone.
    QVERIFY(!QApplication::activePopupWidget());
}

void TestSettingsTree::deleteRenumbers()
{
    PanelRig rig([](clsPOP &engine) {
        AddNamed(engine, "one");
        AddNamed(engine, "two");
        AddNamed(engine, "three");
    });
    rig.clickNode("POPAccount2");
    // First round: No must leave all three accounts. The same button is then pressed again with
    // Yes.
    rig.prompt.answer(PromptAnswer::No);
    rig.click("cmdDeletePOPAccount");
    QCOMPARE(rig.prompt.asked.at(0).title, QStringLiteral("Delete Account"));
    QCOMPARE(rig.prompt.asked.at(0).text, QStringLiteral("Delete two\r\n\r\nAre you sure?"));
    QCOMPARE(rig.prompt.asked.at(0).buttons, PromptButtons::YesNo);
    QCOMPARE(rig.engine().count(), qint16(3));

    rig.prompt.answer(PromptAnswer::Yes);
    rig.click("cmdDeletePOPAccount");
    // Deleting the second of three moves "three" from POPAccount3 to POPAccount2. The click below
    // checks that the new key also reaches that account in the engine.
    QCOMPARE(AccountNodes(rig), (QStringList{"POPAccount1=one", "POPAccount2=three", "AddNode=Add..."}));
    rig.clickNode("POPAccount2");
    QCOMPARE(rig.engine().FriendlyName(), QByteArray("three"));
    rig.clickNode("AddNode");
    // Key 3 became free through the renumbering and is given out again. Entry 2 of the list is the
    // third account, just ahead of "Add...".
    QCOMPARE(AccountNodes(rig).at(2), QStringLiteral("POPAccount3=New"));
}

void TestSettingsTree::deleteTheOnlyAccount()
{
    PanelRig rig([](clsPOP &engine) { AddNamed(engine, "only"); });
    rig.clickNode("POPAccount1");
    rig.type("txtPOPServer", "edited.test"); // pending edits go with the account
    rig.prompt.answer(PromptAnswer::Yes);
    rig.click("cmdDeletePOPAccount");
    QCOMPARE(AccountNodes(rig), QStringList{"AddNode=Add..."});
    QCOMPARE(rig.engine().count(), qint16(0));
    // With no account left to show, the hint page comes to the front, its tree node turns bold,
    // and the buttons that act on an account are disabled.
    QCOMPARE(rig.pageInFront(), int(frmMain::AccountsHintIndex));
    QVERIFY(rig.node("POP 3 Accounts")->font(0).bold());
    QVERIFY(!rig.enabled("cmdCollect") && !rig.enabled("cmdDeletePOPAccount") && !rig.enabled("cmdApply"));
    QVERIFY(!rig.window->ChangesPending());
    // The delete question is the only one: the pending edit does not bring up a second prompt
    // about saving.
    QCOMPARE(rig.prompt.asked.size(), 1);
}

void TestSettingsTree::addRefusedDuringDownloadOncePerRun()
{
    PanelRig rig([](clsPOP &engine) { AddNamed(engine, "busy"); });
    auto session = std::make_shared<RecordingSession>(&rig.engine());
    rig.engine().setPopSession(session);
    // Runs inside the collection started by the cmdCollect click below, so these clicks arrive
    // while the download holds the accounts. It captures the rig by reference, which must
    // therefore outlive the collection.
    session->during = [&](clsPOP &, const AccountHandle &) {
        rig.clickNode("AddNode");
        // Moving to the account in between makes the second click on "Add..." a change of node
        // again, not a repeat on the node already shown.
        rig.clickNode("POPAccount1");
        rig.clickNode("AddNode");
    };
    rig.clickNode("POPAccount1");
    rig.click("cmdCollect");
    QCOMPARE(session->calls.size(), size_t(1));
    // Two attempts to add, one message: the second attempt in the same run is refused silently.
    QCOMPARE(rig.prompt.asked.size(), 1);
    QCOMPARE(rig.prompt.asked.at(0).title, QStringLiteral("Cannot add account"));
    QCOMPARE(rig.prompt.asked.at(0).text, QStringLiteral("Cannot add an account while downloading.  For significant "
                                                         "configuration changes,\r\nyou are advised to suspend POP "
                                                         "collection."));
    QCOMPARE(rig.prompt.asked.at(0).icon, PromptIcon::Information);
    QCOMPARE(rig.engine().count(), qint16(1));
    QCOMPARE(AccountNodes(rig), (QStringList{"POPAccount1=busy", "AddNode=Add..."}));
    // The refused click still moves the bold type to "Add...", though no account was added.
    QVERIFY(rig.node("AddNode")->font(0).bold());
}

// The page applied is found by the node's key, so an account named like a
// page keeps its edits.
void TestSettingsTree::anAccountNamedLikeAPageIsAppliedAsAnAccount()
{
    PanelRig rig([](clsPOP &engine) { AddNamed(engine, "Mail Archive"); });
    rig.clickNode("POPAccount1");
    rig.type("txtPOPServer", "edited.test");
    rig.click("cmdApply");
    QCOMPARE(rig.engine().POPAddress(), QByteArray("edited.test"));
    QVERIFY(!rig.engine().DebugSaveMessages());
    // A second engine, created after Apply, has to get the address from the saved settings, so
    // this shows that the edit was written and not just held in memory.
    clsPOP reread;
    QCOMPARE(reread.POPAddress(), QByteArray("edited.test"));
}

QTEST_MAIN(TestSettingsTree)
#include "tst_settingstree.moc"
