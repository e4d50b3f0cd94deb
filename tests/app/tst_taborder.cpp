#include "app/SettingsTree.h"
#include "app/frmMain.h"
#include "engine/clsPOP.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

// The Tab key walks each page, and each tab of the tabbed pages, from top to
// bottom and left to right. The walk starts in the tree, as a keyboard user
// comes to a page, and is recorded while the focus is on the page.
class TestTabOrder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void pageInVisualOrder_data();
    void pageInVisualOrder();
};

void TestTabOrder::pageInVisualOrder_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("tab"); // the caption, or empty for a page without tabs
    QTest::addColumn<QStringList>("chain");
    const QString account = QStringLiteral("POPAccount1");
    const QString none;
    QTest::newRow("account, Mail Retrieval")
        << account << "Mail Retrieval"
        << QStringList{"txtPOPServer", "txtPOPPort", "chkSSL", "txtPOPUsername", "txtPOPPassword", "CheckValidate"};
    // A group of options is one stop, entered at its first option; the
    // arrow keys move within it.
    QTest::newRow("account, Mail Delivery")
        << account << "Mail Delivery"
        << QStringList{"optForwardUser", "txtPOPRecipient", "txtPOPGlobalDomain", "txtPOPGlobalFailsafe"};
    QTest::newRow("account, Download Schedule")
        << account << "Download Schedule"
        << QStringList{"txtPOPConnectInterval", "comboPOPConnectTimePeriod", "optDeleteMailNever",
                       "txtPOPDeleteTime", "comboPOPDeleteInterval"};
    QTest::newRow("account, Other") << account << "Other" << QStringList{"txtFriendlyName", "txtDefaultSendFrom"};
    QTest::newRow("account, SMTP Server")
        << account << "SMTP Server"
        << QStringList{"chkAccountUseDefaultSMTPSettings", "txtAccountSMTPServer", "txtAccountSMTPPort",
                       "chkAccountSMTPRequiresAuth", "txtAccountSMTPUsername", "txtAccountSMTPPassword"};
    QTest::newRow("SMTP, Default Server")
        << "SMTP" << "Default Server" << QStringList{"txtSMTPServer", "txtSMTPServerPort", "txtSMTPhelo"};
    QTest::newRow("SMTP, Authentication")
        << "SMTP" << "Authentication" << QStringList{"chkSMTPAuthRequired", "txtSMTPUsername", "txtSMTPPassword"};
    QTest::newRow("SMTP, Limits") << "SMTP" << "Limits" << QStringList{"txtMaxMailSize", "ComboMaxMailUnit"};
    QTest::newRow("Mail Archive")
        << "Mail Archive" << none
        << QStringList{"chkMailArchiveEnabled", "txtMailArchiveFolder", "cmdBrowseMailArchiveFolder",
                       "chkArchiveSubfolders"};
    QTest::newRow("Logging Options")
        << "Logging Options" << none
        << QStringList{"chkEnableLogging", "chkLimitLogFileSize", "txtLogFileSizeLimit", "chkLimitTotalLogFileSize",
                       "txtLogFileTotalSizeLimit", "comboLogLevel"};
    QTest::newRow("STunnel Config") << "STunnel Config" << none << QStringList{"txtSTunnelListenPort"};
    QTest::newRow("accounts hint") << "POP 3 Accounts" << none << QStringList{};
    QTest::newRow("About") << "About" << none << QStringList{};
}

void TestTabOrder::pageInVisualOrder()
{
    QFETCH(QString, node);
    QFETCH(QString, tab);
    QFETCH(QStringList, chain);
    PanelRig rig([](clsPOP &engine) {
        QVERIFY(engine.AddAccount());
        engine.setPOPAddress("pop.example.test");
    });
    QVERIFY(QTest::qWaitForWindowActive(rig.window.data()));
    rig.clickNode(node);
    QWidget *page = rig.control<QStackedWidget>(QStringLiteral("picInfo"))->currentWidget();
    QWidget *area = page;
    if (!tab.isEmpty()) {
        auto *tabs = page->findChild<QTabWidget *>();
        QVERIFY(tabs);
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == tab)
                tabs->setCurrentIndex(i);
        QCOMPARE(tabs->tabText(tabs->currentIndex()), tab);
        area = tabs->currentWidget();
    }
    // Which controls are enabled depends on the settings shown; every one of
    // them must have its place in the walk.
    for (QWidget *control : area->findChildren<QWidget *>())
        control->setEnabled(true);

    rig.window->TreeView1()->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), rig.window->TreeView1());
    QStringList walked;
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        if (qobject_cast<QTabBar *>(focus) && page->isAncestorOf(focus))
            continue; // the tab bar leads into the tab
        if (!area->isAncestorOf(focus))
            break;
        walked << focus->objectName();
    }
    QCOMPARE(walked, chain);
}

QTEST_MAIN(TestTabOrder)
#include "tst_taborder.moc"
