/*
 * Follows one mail from end to end: it is put into a real POP3 server, the account is entered
 * through the window's controls, and the collect button has to bring it to a real SMTP server. The
 * rig stands for the person at the window, and at the end both servers are asked what they hold.
 */
#include "app/frmMain.h"
#include "engine/clsPOP.h"
#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"
#include "support/PopFixtures.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QtTest>

// A person sets up an account through the pages, applies it and collects:
// the mail leaves dovecot and arrives at aiosmtpd.
class TestPanelCollect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void accountSetUpThroughThePagesCollects();
};

void TestPanelCollect::accountSetUpThroughThePagesCollects()
{
    DovecotServer pop;
    QVERIFY2(pop.start(), qPrintable(pop.lastError()));
    AiosmtpdServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    const QByteArray message = MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), "through the pages");
    QVERIFY(pop.addMessage(QStringLiteral("alice"), message));

    PanelRig rig;
    // The SMTP page is applied before another page is opened; the account's pages have their own
    // click on cmdApply further down.
    rig.clickNode("SMTP");
    rig.type("txtSMTPhelo", "tidewell.test");
    rig.click("cmdApply");

    rig.clickNode("AddNode");
    rig.showTab("SSTab3", "Mail Retrieval");
    rig.type("txtPOPServer", "127.0.0.1");
    rig.type("txtPOPPort", QString::number(pop.port()));
    rig.type("txtPOPUsername", "alice");
    rig.type("txtPOPPassword", "secret");
    rig.showTab("SSTab3", "Mail Delivery");
    rig.type("txtPOPRecipient", "carol@example.test");
    rig.showTab("SSTab3", "Download Schedule");
    rig.control<QRadioButton>("optDeleteMailImmediately")->click();
    rig.showTab("SSTab3", "Other");
    rig.type("txtFriendlyName", "box");
    rig.showTab("SSTab3", "SMTP Server");
    // click() toggles the box instead of setting a state, so this step relies on the state that a
    // new account starts with.
    rig.control<QCheckBox>("chkAccountUseDefaultSMTPSettings")->click();
    rig.type("txtAccountSMTPServer", "127.0.0.1");
    rig.type("txtAccountSMTPPort", QString::number(smtp.port()));
    rig.click("cmdApply");
    QCOMPARE(rig.node("POPAccount1")->text(0), QStringLiteral("box"));

    rig.click("cmdCollect");
    // The collection may go on after the click has returned, so its result is waited for, up to 20
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), 1, 20000);
    QCOMPARE(smtp.messages().at(0).data, message);
    QCOMPARE(smtp.messages().at(0).rcptTo, QStringList{"carol@example.test"});
    // The mail leaves the mailbox only after its delivery, so the empty mailbox needs a wait of
    // its own.
    QTRY_VERIFY(pop.messages(QStringLiteral("alice")).isEmpty());
    QVERIFY(rig.logTexts().contains("POP: box (1) - 1 deleted"));
}

QTEST_MAIN(TestPanelCollect)
#include "tst_panelcollect.moc"
