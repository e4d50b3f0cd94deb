/*
 * Drives the settings pages through their real controls and compares what the boxes show with what
 * the engine, the log or the settings store then holds. A test builds a PanelRig, often with a
 * callback that seeds values for the pages to load, then opens a page by its tree node, edits it
 * and checks both sides. SMTP, archive and STunnel edits wait for Apply or for a Yes when leaving
 * the page. Log settings take effect on the control's own signal, so those tests never click
 * Apply. The log object is reached through AppLog() rather than the rig, so log tests seed the
 * values they compare.
 */
#include "app/frmMain.h"
#include "common/DataPath.h"
#include "engine/clsPOP.h"
#include "common/SettingsStore.h"
#include "logging/clsLogFile.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QtTest>

// The SMTP, Mail Archive, Logging and STunnel Config pages: what they show
// after the load, what applying stores, and the log settings that change at once.
class TestGeneralPages : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so the private store is in place before any
    // rig or engine is built.
    void initTestCase() { UsePrivateSettingsStore(); }

    void withoutASettingsFile();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs that one once
    // per row. Renaming one without the other leaves the QFETCH calls without data.
    void storedSizeIsShownInItsLargestUnit_data();
    void storedSizeIsShownInItsLargestUnit();
    void sizeUnits_data();
    void sizeUnits();
    void smtpPortOutOfRangeLeavesThePort();
    void stunnelApplySavesAtOnce();
    void archiveTickFillsTheFolder_data();
    void archiveTickFillsTheFolder();
    void droppedSmtpEditsShowAgain();
    void logLimitsChangeAtOnce_data();
    void logLimitsChangeAtOnce();
    void logLimitChecks();
    void logSettingsAsLoaded();
};

void TestGeneralPages::withoutASettingsFile()
{
    PanelRig rig;
    QCOMPARE(rig.text("txtSMTPServerPort"), QStringLiteral("0"));
    QCOMPARE(rig.text("txtSTunnelListenPort"), QStringLiteral("0"));
    QCOMPARE(rig.text("txtMaxMailSize"), QStringLiteral("0"));
    // With a stored size of 0 there is no unit to pick, so the combo has no selection rather than
    // its first entry.
    QCOMPARE(rig.control<QComboBox>("ComboMaxMailUnit")->currentIndex(), -1);
    QVERIFY(!rig.enabled("txtSMTPUsername") && !rig.enabled("txtSMTPPassword"));
    QVERIFY(!rig.enabled("txtMailArchiveFolder") && !rig.enabled("cmdBrowseMailArchiveFolder"));
    QVERIFY(!rig.window->ChangesPending());
}

// The unit is the largest that divides the limit without remainder: 5242880 is 5 * 1048576, while
// 1536 is not a multiple of 1024 and stays in bytes. Megabytes is the top unit, so 1073741824
// shows as 1024 of them.
void TestGeneralPages::storedSizeIsShownInItsLargestUnit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("unit");
    QTest::newRow("5242880") << 5242880 << "5" << "Megabytes";
    QTest::newRow("2048") << 2048 << "2" << "Kilobytes";
    QTest::newRow("1536") << 1536 << "1536" << "Bytes";
    QTest::newRow("1073741824") << 1073741824 << "1024" << "Megabytes";
}

void TestGeneralPages::storedSizeIsShownInItsLargestUnit()
{
    QFETCH(int, limit);
    QFETCH(QString, size);
    QFETCH(QString, unit);
    PanelRig rig([&](clsPOP &engine) { engine.setDefaultSendLimit(limit); });
    rig.clickNode("SMTP");
    QCOMPARE(rig.text("txtMaxMailSize"), size);
    QCOMPARE(rig.control<QComboBox>("ComboMaxMailUnit")->currentText(), unit);
    // Filling the boxes on load must not count as an edit, or Apply would be enabled here.
    QVERIFY(!rig.enabled("cmdApply"));
}

// The unit column is the combo index: 0 bytes, 1 kilobytes, 2 megabytes, -1 none. 2047 * 1048576
// is 2146435072 and fits an int, but 2048 * 1048576 is 2147483648, one past the maximum of
// 2147483647. A result of 777 means the seeded limit was left alone.
void TestGeneralPages::sizeUnits_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("stored");
    QTest::newRow("10 KB") << "10" << 1 << 10240;
    QTest::newRow("2047 MB") << "2047" << 2 << 2146435072;
    QTest::newRow("2048 MB does not fit") << "2048" << 2 << 777;
    QTest::newRow("not a number") << "abc" << 0 << 777;
    QTest::newRow("no unit: no limit") << "10" << -1 << 0;
}

void TestGeneralPages::sizeUnits()
{
    QFETCH(QString, size);
    QFETCH(int, unit);
    QFETCH(int, stored);
    PanelRig rig([](clsPOP &engine) { engine.setDefaultSendLimit(777); });
    rig.clickNode("SMTP");
    rig.showTab("SSTab2", "Limits");
    rig.type("txtMaxMailSize", size);
    rig.control<QComboBox>("ComboMaxMailUnit")->setCurrentIndex(unit);
    rig.click("cmdApply");
    QCOMPARE(rig.engine().DefaultSendLimit(), stored);
    // Apply ends the pending state even when the size was refused and the old limit kept.
    QVERIFY(!rig.window->ChangesPending());
}

// 70000 is above the highest port, 65535. The refusal concerns that one field: the server, the
// authentication tick and the user name from the same Apply are still stored.
void TestGeneralPages::smtpPortOutOfRangeLeavesThePort()
{
    PanelRig rig([](clsPOP &engine) { engine.setDefaultSMTPPort(25); });
    rig.clickNode("SMTP");
    rig.type("txtSMTPServerPort", "70000");
    rig.type("txtSMTPServer", "relay.test");
    rig.control<QCheckBox>("chkSMTPAuthRequired")->click();
    QVERIFY(rig.enabled("txtSMTPUsername") && rig.enabled("txtSMTPPassword"));
    rig.type("txtSMTPUsername", "ann");
    rig.click("cmdApply");
    // A second engine object shows that the values reached the store and not just the rig's
    // engine.
    clsPOP reread;
    QCOMPARE(reread.DefaultSMTPPort(), qint16(25));
    QCOMPARE(reread.DefaultSMTPServer(), QByteArray("relay.test"));
    QVERIFY(reread.DefaultSMTPAuthRequired());
    QCOMPARE(reread.DefaultSMTPUsername(), QByteArray("ann"));
}

void TestGeneralPages::stunnelApplySavesAtOnce()
{
    PanelRig rig([](clsPOP &engine) { engine.setSTunnelLocalPort(61873); });
    rig.clickNode("STunnel Config");
    rig.type("txtSTunnelListenPort", "61340");
    rig.click("cmdApply");
    clsPOP reread;
    QCOMPARE(reread.STunnelLocalPort(), 61340);
    // Port 0 is refused and the port applied before it stays.
    rig.type("txtSTunnelListenPort", "0");
    rig.click("cmdApply");
    QCOMPARE(rig.engine().STunnelLocalPort(), 61340);
}

void TestGeneralPages::archiveTickFillsTheFolder_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected"); // {data} is the data folder
    QTest::newRow("empty: the data folder's Messages") << QByteArray() << "{data}/Messages";
    QTest::newRow("a folder is kept") << QByteArray("/srv/archive") << "/srv/archive";
}

void TestGeneralPages::archiveTickFillsTheFolder()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    PanelRig rig([&](clsPOP &engine) { engine.setDebugSaveMessageFolder(stored); });
    // The row holds a placeholder because the _data slot runs before this test's rig exists; the
    // folder is looked up once the rig is up.
    expected.replace(QStringLiteral("{data}"), DataPath());
    rig.clickNode("Mail Archive");
    rig.control<QCheckBox>("chkMailArchiveEnabled")->click();
    QCOMPARE(rig.text("txtMailArchiveFolder"), expected);
    QVERIFY(rig.enabled("txtMailArchiveFolder") && rig.enabled("chkArchiveSubfolders"));
    // The menu entry follows the applied setting, not the tick: it stays disabled until Apply has
    // stored the archive option.
    QVERIFY(!rig.control<QAction>("mnuFileOpenMailArchive")->isEnabled());
    rig.click("cmdApply");
    QVERIFY(rig.engine().DebugSaveMessages());
    QCOMPARE(rig.engine().DebugSaveMessageFolder(), expected.toUtf8());
    QVERIFY(rig.control<QAction>("mnuFileOpenMailArchive")->isEnabled());
}

void TestGeneralPages::droppedSmtpEditsShowAgain()
{
    PanelRig rig([](clsPOP &engine) {
        engine.setDefaultSMTPServer("relay.test");
        engine.setDefaultSendLimit(2048);
    });
    rig.clickNode("SMTP");
    rig.type("txtSMTPServer", "dropped.test");
    rig.type("txtMaxMailSize", "9");
    // The answer is set before the click, since leaving a page with pending edits asks at once.
    rig.prompt.answer(PromptAnswer::No);
    rig.clickNode("About");
    QVERIFY(!rig.window->ChangesPending());
    rig.clickNode("SMTP");
    QCOMPARE(rig.text("txtSMTPServer"), QStringLiteral("dropped.test")); // the boxes keep the edit
    QCOMPARE(rig.text("txtMaxMailSize"), QStringLiteral("2"));           // but the size is shown anew
    QCOMPARE(rig.engine().DefaultSMTPServer(), QByteArray("relay.test"));

    // Editing just this box makes the page pending again, and Yes stores the whole page. That is
    // why the server text dropped earlier now reaches the engine.
    rig.type("txtSMTPhelo", "helo.test");
    rig.prompt.answer(PromptAnswer::Yes);
    rig.clickNode("STunnel Config");
    QCOMPARE(rig.engine().DefaultSMTPServer(), QByteArray("dropped.test"));
    QCOMPARE(rig.pageInFront(), int(frmMain::STunnelPageIndex));
    QVERIFY(!rig.window->ChangesPending() && !rig.enabled("cmdApply"));
}

void TestGeneralPages::logLimitsChangeAtOnce_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    // These match the limits seeded in the test, so a row expecting one of them means the entry
    // was ignored. 4000 * 1048576 is 4194304000, too large for an int, whereas 7 * 1048576 gives
    // 7340032.
    const int file = 1048576, total = 52428800;
    QTest::newRow("file 3") << "txtLogFileSizeLimit" << "3" << 3145728;
    QTest::newRow("file 2047") << "txtLogFileSizeLimit" << "2047" << 2146435072;
    QTest::newRow("file 2048") << "txtLogFileSizeLimit" << "2048" << file;
    QTest::newRow("file abc") << "txtLogFileSizeLimit" << "abc" << file;
    QTest::newRow("file empty") << "txtLogFileSizeLimit" << "" << file;
    QTest::newRow("total 7") << "txtLogFileTotalSizeLimit" << "7" << 7340032;
    QTest::newRow("total 4000") << "txtLogFileTotalSizeLimit" << "4000" << total;
}

void TestGeneralPages::logLimitsChangeAtOnce()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(int, limit);
    PanelRig rig([](clsPOP &) {
        AppLog().setMaxFileSize(1048576);
        AppLog().setMaxTotalFileSize(52428800);
    });
    rig.clickNode("Logging Options");
    rig.control<QLineEdit>(box)->setText(text); // pasted: each keystroke would store its own value
    const bool file = box == QLatin1String("txtLogFileSizeLimit");
    QCOMPARE(file ? AppLog().MaxFileSize() : AppLog().MaxTotalFileSize(), limit);
    QVERIFY(!rig.window->ChangesPending() && !rig.enabled("cmdApply"));
}

// Unticking a limit stores 0, meaning no limit. Ticking it again starts from 1 megabyte; the
// earlier 5 is not brought back.
void TestGeneralPages::logLimitChecks()
{
    PanelRig rig([](clsPOP &) {
        AppLog().setMaxFileSize(5 * 1048576);
        AppLog().setMaxTotalFileSize(52428800);
        AppLog().setLoggingEnabled(true);
    });
    rig.clickNode("Logging Options");
    QCOMPARE(rig.text("txtLogFileSizeLimit"), QStringLiteral("5"));
    rig.control<QCheckBox>("chkLimitLogFileSize")->click();
    QCOMPARE(AppLog().MaxFileSize(), 0);
    QCOMPARE(rig.text("txtLogFileSizeLimit"), QStringLiteral("0"));
    QVERIFY(!rig.enabled("txtLogFileSizeLimit"));
    rig.control<QCheckBox>("chkLimitLogFileSize")->click();
    QCOMPARE(AppLog().MaxFileSize(), 1048576);
    QCOMPARE(rig.text("txtLogFileSizeLimit"), QStringLiteral("1"));
    rig.control<QCheckBox>("chkLimitTotalLogFileSize")->click();
    QCOMPARE(AppLog().MaxTotalFileSize(), 0);

    // The stored level is the combo index plus 3: index 2 gives 5 and index 1 gives 4.
    rig.control<QComboBox>("comboLogLevel")->setCurrentIndex(2);
    QCOMPARE(AppLog().LogDetailLevel(), qint16(5));
    rig.control<QComboBox>("comboLogLevel")->setCurrentIndex(1);
    QCOMPARE(AppLog().LogDetailLevel(), qint16(4));
    rig.control<QCheckBox>("chkEnableLogging")->click();
    QVERIFY(!AppLog().LoggingEnabled());
    rig.control<QCheckBox>("chkEnableLogging")->click();
    QVERIFY(!rig.window->ChangesPending());
    // The default of -1 makes a missing entry fail the comparison instead of passing for a level.
    QCOMPARE(RegReadLong(QStringLiteral("Logging"), QStringLiteral("Level"), -1), 4); // stored at once
}

void TestGeneralPages::logSettingsAsLoaded()
{
    PanelRig rig([](clsPOP &) {
        // Half of 1048576, so the box has to show a fraction; whole-number division would show 0,
        // the same as no limit.
        AppLog().setMaxFileSize(524288);
        AppLog().setMaxTotalFileSize(0);
        AppLog().setLogDetailLevel(3);
    });
    rig.clickNode("Logging Options");
    QCOMPARE(rig.text("txtLogFileSizeLimit"), QStringLiteral("0.5"));
    QVERIFY(rig.control<QCheckBox>("chkLimitLogFileSize")->isChecked());
    QVERIFY(!rig.control<QCheckBox>("chkLimitTotalLogFileSize")->isChecked());
    QCOMPARE(rig.text("txtLogFileTotalSizeLimit"), QStringLiteral("50")); // off: the design's text, disabled
    QVERIFY(!rig.enabled("txtLogFileTotalSizeLimit"));
    QCOMPARE(rig.control<QComboBox>("comboLogLevel")->currentText(), QStringLiteral("Standard"));
    QCOMPARE(AppLog().LogDetailLevel(), qint16(3)); // kept until an entry is picked
    QCOMPARE(AppLog().MaxFileSize(), 524288);       // loading writes nothing
}

// QTEST_MAIN supplies main() with the application object that widgets need. The moc include has to
// follow because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestGeneralPages)
#include "tst_generalpages.moc"
