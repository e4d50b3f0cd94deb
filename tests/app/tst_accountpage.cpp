/*
 * Drives the account page the way a user would and compares what the widgets show with what the
 * engine holds. A test builds a PanelRig, usually with a callback that fills the engine first,
 * clicks a tree node to display an account, changes controls by name, and clicks cmdApply to store
 * them. Tests with many cases come in pairs: the _data method fills a table, and the method of the
 * same name runs once for each row. Each run makes its own rig, so the nodes POPAccount1 and
 * POPAccount2 refer to the accounts added in that run.
 */
#include "app/AccountPage.h"
#include "app/frmMain.h"
#include "engine/TimeFrame.h"
#include "engine/clsPOP.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

namespace {
// Adds one plain account with ports 110 and 25, the values the port tests expect to find again
// after a refused entry. The setters name no account and so act on the one just added; callbacks
// that go on after this call change that same account.
void AddAccount(clsPOP &engine)
{
    QVERIFY(engine.AddAccount());
    engine.setFriendlyName("box");
    engine.setPOPAddress("pop.example.test");
    engine.setPOPusername("ann");
    engine.setPOPPort(110);
    engine.setSMTPPort(25);
}
}

// The account page: what a display shows, what the handlers enable, and what
// applying stores.
class TestAccountPage : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so the settings store is chosen before an
    // engine exists.
    void initTestCase() { UsePrivateSettingsStore(); }

    void aNewAccountIsShownWithItsDefaults();
    void naming_data();
    void naming();
    void deleteModes_data();
    void deleteModes();
    void senderFallback_data();
    void senderFallback();
    void switchingToOneRecipientKeepsTheFailsafe();
    void sslPortSwap_data();
    void sslPortSwap();
    void displayingSwapsTheOtherModesPort();
    void portBoxes_data();
    void portBoxes();
    void defaultSmtpSettingsDisableTheServerBoxes();
    void pickingAPeriodEnablesApply();
    void anUnreadableNumberLeavesItsSetting();
};

void TestAccountPage::aNewAccountIsShownWithItsDefaults()
{
    PanelRig rig;
    // The rig gets no callback here, so the account on display is the one this click creates.
    rig.clickNode("AddNode");
    QCOMPARE(rig.text("txtPOPPort"), QStringLiteral("110"));
    QCOMPARE(rig.text("txtPOPConnectInterval"), QStringLiteral("0"));
    QCOMPARE(rig.control<QComboBox>("comboPOPConnectTimePeriod")->currentText(), QStringLiteral("Never"));
    QVERIFY(rig.control<QRadioButton>("optDeleteMailNever")->isChecked());
    // The schedule boxes are of use only with the schedule option, so "never" has to leave them
    // disabled.
    QVERIFY(!rig.enabled("txtPOPDeleteTime") && !rig.enabled("comboPOPDeleteInterval"));
    QVERIFY(rig.control<QRadioButton>("optForwardUser")->isChecked());
    QVERIFY(rig.enabled("txtPOPRecipient") && !rig.enabled("txtPOPGlobalDomain") && !rig.enabled("lblDomain"));
    QCOMPARE(rig.text("txtPOPRecipient"), QString());
    QCOMPARE(rig.text("txtDefaultSendFrom"), QString::fromLatin1(FallbackSendFrom()));
    QVERIFY(rig.control<QCheckBox>("chkAccountUseDefaultSMTPSettings")->isChecked());
    QVERIFY(!rig.enabled("txtAccountSMTPServer") && !rig.enabled("txtAccountSMTPUsername"));
    QCOMPARE(rig.text("txtAccountSMTPPort"), QStringLiteral("25"));
    for (const QString &name : {QStringLiteral("txtPOPPassword"), QStringLiteral("txtAccountSMTPPassword"),
                                QStringLiteral("txtSMTPPassword")})
        QCOMPARE(rig.control<QLineEdit>(name)->echoMode(), QLineEdit::Password);
    QCOMPARE(rig.engine().DefaultSendFrom(), QByteArray()); // shown, not stored
}

void TestAccountPage::naming_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("nodeText");
    QTest::addColumn<QByteArray>("storedName");
    // The user name "ann" is typed in every row, but without a server it is not used for the
    // label. The numbered label is also stored as the friendly name.
    QTest::newRow("nothing: Account n") << "" << "" << "Account 1" << QByteArray("Account 1");
    // This label is put together for display only: the stored friendly name stays empty.
    QTest::newRow("server and user") << "pop.test" << "" << "pop.test: ann" << QByteArray();
    QTest::newRow("friendly name") << "pop.test" << "Home" << "Home" << QByteArray("Home");
}

void TestAccountPage::naming()
{
    QFETCH(QString, server);
    QFETCH(QString, name);
    QFETCH(QString, nodeText);
    QFETCH(QByteArray, storedName);
    PanelRig rig;
    rig.clickNode("AddNode");
    rig.type("txtPOPServer", server);
    rig.type("txtPOPUsername", "ann");
    rig.type("txtFriendlyName", name);
    rig.click("cmdApply");
    QCOMPARE(rig.node("POPAccount1")->text(0), nodeText);
    QCOMPARE(rig.engine().FriendlyName(), storedName);
}

void TestAccountPage::deleteModes_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("interval");
    // The index to pick in the period list; -1 leaves both schedule boxes untouched. The column
    // shownAs names the option that must be checked when the account is displayed again, which can
    // differ from the one clicked.
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("storedInterval");
    QTest::addColumn<int>("storedFrame");
    QTest::addColumn<QString>("shownAs");
    QTest::newRow("never") << "optDeleteMailNever" << "" << -1 << 0 << 0 << "optDeleteMailNever";
    // The interval is 0 here as it is for "never"; the time frame alone tells the two apart, 1
    // against 0.
    QTest::newRow("immediately") << "optDeleteMailImmediately" << "" << -1 << 0 << 1 << "optDeleteMailImmediately";
    QTest::newRow("schedule") << "optDeleteMailSchedule" << "3" << 4 << 3 << 4 << "optDeleteMailSchedule";
    // Stored as entered, 0 with time frame 4, but the next display reads an interval of 0 as
    // immediate deletion.
    QTest::newRow("schedule 0 days is immediately") << "optDeleteMailSchedule" << "0" << 4 << 0 << 4
                                                    << "optDeleteMailImmediately";
    // Time frame 0 outweighs the interval: 5 is stored, yet the account comes back as "never".
    QTest::newRow("schedule with Never is never") << "optDeleteMailSchedule" << "5" << 0 << 5 << 0
                                                  << "optDeleteMailNever";
}

void TestAccountPage::deleteModes()
{
    QFETCH(QString, option);
    QFETCH(QString, interval);
    QFETCH(int, period);
    QFETCH(int, storedInterval);
    QFETCH(int, storedFrame);
    QFETCH(QString, shownAs);
    // The account begins with a schedule of 2 days, so a row that expects 0 and 0 cannot pass
    // merely because nothing was stored.
    PanelRig rig([](clsPOP &engine) {
        AddAccount(engine);
        engine.setdeleteInterval(2);
        engine.setdeleteTimeFrame(qint16(TimeFrame::Days));
    });
    rig.clickNode("POPAccount1");
    rig.control<QRadioButton>(option)->click();
    QCOMPARE(rig.enabled("txtPOPDeleteTime"), option == QLatin1String("optDeleteMailSchedule"));
    if (period >= 0) {
        rig.type("txtPOPDeleteTime", interval);
        rig.control<QComboBox>("comboPOPDeleteInterval")->setCurrentIndex(period);
    }
    rig.click("cmdApply");
    QCOMPARE(rig.engine().deleteInterval(), qint16(storedInterval));
    QCOMPARE(rig.engine().deleteTimeFrame(), qint16(storedFrame));
    // Leaving the account and coming back makes the page fill itself from the stored values, so
    // the check is not on what the clicks left behind.
    rig.clickNode("SMTP");
    rig.clickNode("POPAccount1");
    QVERIFY(rig.control<QRadioButton>(shownAs)->isChecked());
}

// With the sender box left empty, the forwarding mode decides what is stored: a global mailbox
// gets "unknown@" before its domain, a single recipient gets FallbackSendFrom().
void TestAccountPage::senderFallback_data()
{
    QTest::addColumn<bool>("global");
    QTest::addColumn<QByteArray>("sender");
    QTest::newRow("global mailbox") << true << QByteArray("unknown@example.test");
    QTest::newRow("one recipient") << false << FallbackSendFrom();
}

void TestAccountPage::senderFallback()
{
    QFETCH(bool, global);
    QFETCH(QByteArray, sender);
    PanelRig rig(AddAccount);
    rig.clickNode("POPAccount1");
    rig.control<QRadioButton>(global ? "optForwardGlobal" : "optForwardUser")->click();
    // Both modes get the same text, so ForwardTo must come out equal and only the sender can
    // differ.
    rig.type(global ? "txtPOPGlobalDomain" : "txtPOPRecipient", "example.test");
    rig.type("txtDefaultSendFrom", "");
    rig.click("cmdApply");
    QCOMPARE(rig.engine().GlobalForward(), global);
    QCOMPARE(rig.engine().ForwardTo(), QByteArray("example.test"));
    QCOMPARE(rig.engine().DefaultSendFrom(), sender);
}

void TestAccountPage::switchingToOneRecipientKeepsTheFailsafe()
{
    PanelRig rig([](clsPOP &engine) {
        AddAccount(engine);
        engine.setGlobalForward(true);
        engine.setForwardTo("example.test");
        engine.setGlobalFailsafe("postmaster@example.test");
    });
    rig.clickNode("POPAccount1");
    QVERIFY(rig.enabled("txtPOPGlobalFailsafe") && !rig.enabled("txtPOPRecipient"));
    // The callback stored no sender, so the box shows the one derived from the domain.
    QCOMPARE(rig.text("txtDefaultSendFrom"), QStringLiteral("unknown@example.test"));
    rig.control<QRadioButton>("optForwardUser")->click();
    QVERIFY(!rig.enabled("txtPOPGlobalFailsafe") && !rig.enabled("lblFailsafe") && rig.enabled("txtPOPRecipient"));
    rig.type("txtPOPRecipient", "ann@example.test");
    rig.click("cmdApply");
    rig.clickNode("POPAccount1");
    // For a single recipient the failsafe box is blank although the engine still holds an address.
    // Applying must therefore not write the blank box back, or the address would be lost to a user
    // who returns to global forwarding.
    QCOMPARE(rig.text("txtPOPGlobalFailsafe"), QString());
    QCOMPARE(rig.engine().GlobalFailsafe(), QByteArray("postmaster@example.test"));
}

// Only the other mode's standard port or an empty box is rewritten. Ticking turns 110 into 995 and
// unticking does the reverse, while a port of the user's own, such as 8110, stays.
void TestAccountPage::sslPortSwap_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tick 110") << "110" << true << "995";
    QTest::newRow("untick 995") << "995" << false << "110";
    QTest::newRow("tick 995") << "995" << true << "995";
    QTest::newRow("tick 8110") << "8110" << true << "8110";
    QTest::newRow("untick 110") << "110" << false << "110";
    QTest::newRow("tick empty") << "" << true << "995";
    QTest::newRow("untick empty") << "" << false << "110";
}

void TestAccountPage::sslPortSwap()
{
    QFETCH(QString, port);
    QFETCH(bool, tick);
    QFETCH(QString, expected);
    PanelRig rig([&](clsPOP &engine) {
        AddAccount(engine);
        // Starts from the opposite state, so that the single click below brings the box to the
        // wanted one: for "tick 110" the account begins without SSL.
        engine.setPOPSSL(!tick);
    });
    rig.clickNode("POPAccount1");
    // Typed only after the display, because displaying can swap the port itself. In the "untick"
    // rows the account has SSL with port 110, so the box shows 995 until this line replaces it.
    rig.type("txtPOPPort", port);
    rig.control<QCheckBox>("chkSSL")->click();
    QCOMPARE(rig.text("txtPOPPort"), expected);
    QVERIFY(rig.enabled("cmdApply"));
}

void TestAccountPage::displayingSwapsTheOtherModesPort()
{
    PanelRig rig([](clsPOP &engine) {
        AddAccount(engine); // no SSL, port 110
        AddAccount(engine);
        engine.setPOPSSL(true); // SSL, but the plain port
    });
    // Showing the plain account first means that the SSL box changes from unticked to ticked while
    // the second account is being loaded.
    rig.clickNode("POPAccount1");
    rig.clickNode("POPAccount2");
    QCOMPARE(rig.text("txtPOPPort"), QStringLiteral("995"));
    // The display changed the port, not the user, so there is nothing to apply yet.
    QVERIFY(!rig.enabled("cmdApply"));
    // Any edit will do to make Apply available; the swapped port is then stored along with the
    // name.
    rig.type("txtFriendlyName", "secure");
    rig.click("cmdApply");
    QCOMPARE(rig.engine().POPPort(), qint16(995));
}

void TestAccountPage::portBoxes_data()
{
    QTest::addColumn<QString>("text");
    // The POP port expected after applying. In the rows that are refused it is 110, the port the
    // account had before; 70000 is refused because ports end at 65535.
    QTest::addColumn<int>("stored");
    QTest::newRow("995") << "995" << 995;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("blanks around") << " 2110 " << 2110;
    QTest::newRow("0") << "0" << 110;
    QTest::newRow("negative") << "-25" << 110;
    QTest::newRow("70000") << "70000" << 110;
    QTest::newRow("abc") << "abc" << 110;
    QTest::newRow("empty") << "" << 110;
}

void TestAccountPage::portBoxes()
{
    QFETCH(QString, text);
    QFETCH(int, stored);
    PanelRig rig(AddAccount);
    rig.clickNode("POPAccount1");
    rig.type("txtPOPPort", text);
    // The account uses the default SMTP settings at first, which keeps its own port box disabled
    // until this click.
    rig.control<QCheckBox>("chkAccountUseDefaultSMTPSettings")->click();
    rig.type("txtAccountSMTPPort", text);
    rig.type("txtPOPServer", "other.test");
    rig.click("cmdApply");
    QCOMPARE(int(rig.engine().POPPort()), stored);
    // The SMTP box got the same text, but its earlier port was 25. So "abc" leaves 110 and 25,
    // while " 2110 " gives 2110 for both.
    QCOMPARE(int(rig.engine().SMTPPort()), stored == 110 ? 25 : stored);
    QCOMPARE(rig.engine().POPAddress(), QByteArray("other.test")); // the rest is applied
    // A second engine reads the settings anew, which shows that the server was saved and not just
    // changed in the rig's engine.
    clsPOP reread;
    QCOMPARE(reread.POPAddress(), QByteArray("other.test"));
}

void TestAccountPage::defaultSmtpSettingsDisableTheServerBoxes()
{
    PanelRig rig([](clsPOP &engine) {
        AddAccount(engine);
        // Own settings with authentication make the server and login boxes start out enabled, so
        // the later checks see a real change.
        engine.setSMTPUseDefault(false);
        engine.setSMTPAuthRequired(true);
    });
    rig.clickNode("POPAccount1");
    QVERIFY(rig.enabled("txtAccountSMTPServer") && rig.enabled("txtAccountSMTPUsername"));
    rig.control<QCheckBox>("chkAccountUseDefaultSMTPSettings")->click();
    QVERIFY(!rig.enabled("txtAccountSMTPServer") && !rig.enabled("txtAccountSMTPPort"));
    QVERIFY(!rig.enabled("chkAccountSMTPRequiresAuth"));
    // The click disables the server, port and authentication controls at once but not the login
    // boxes; those follow when the account is displayed again after applying.
    QVERIFY(rig.enabled("txtAccountSMTPUsername") && rig.enabled("txtAccountSMTPPassword"));
    rig.click("cmdApply");
    rig.clickNode("POPAccount1");
    QVERIFY(!rig.enabled("txtAccountSMTPUsername") && !rig.enabled("txtAccountSMTPPassword"));
    QVERIFY(rig.engine().SMTPAuthRequired()); // stored whether or not the defaults are used
}

void TestAccountPage::pickingAPeriodEnablesApply()
{
    for (const char *list : {"comboPOPConnectTimePeriod", "comboPOPDeleteInterval"}) {
        // Each list gets a rig of its own, because the first change would leave Apply enabled for
        // the second.
        PanelRig rig(AddAccount);
        rig.clickNode("POPAccount1");
        QVERIFY(!rig.enabled("cmdApply"));
        auto *combo = rig.control<QComboBox>(list);
        // Setting the index a combo box already has emits no change signal, so index 4 is picked
        // when 3 is the current one.
        combo->setCurrentIndex(combo->currentIndex() == 3 ? 4 : 3);
        QVERIFY2(rig.enabled("cmdApply"), list);
    }
}

void TestAccountPage::anUnreadableNumberLeavesItsSetting()
{
    PanelRig rig([](clsPOP &engine) {
        AddAccount(engine);
        engine.setcheckInterval(5);
        engine.setcheckTimeFrame(qint16(TimeFrame::Minutes));
    });
    rig.clickNode("POPAccount1");
    rig.type("txtPOPConnectInterval", "x");
    rig.type("txtPOPServer", "other.test");
    rig.click("cmdApply");
    // The unreadable interval is skipped on its own: the earlier 5 stays, and the server typed in
    // the same round is still stored.
    QCOMPARE(rig.engine().checkInterval(), qint16(5));
    QCOMPARE(rig.engine().POPAddress(), QByteArray("other.test"));
}

// The include after this is needed because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(TestAccountPage)
#include "tst_accountpage.moc"
