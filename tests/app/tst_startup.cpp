/*
 * Runs the program's start, Main, inside the test process and checks what it leaves behind: log
 * lines, service calls, the main window and the restart flag. A fake service control reports a
 * chosen state and writes each call it gets into a list owned by the test object. Table rows pair
 * an executable name, service state and log level with the expected results. Two further tests
 * cover a data folder that cannot be made and a box whose window closes under it. Window, log,
 * service control and flag are process-wide, so they are reset after each row.
 */
#include "app/DialogPrompt.h"
#include "app/Startup.h"
#include "app/frmMain.h"
#include "common/ComputerName.h"
#include "common/DataPath.h"
#include "common/Product.h"
#include "logging/clsLogFile.h"
#include "service/ServiceControl.h"
#include "service/ServiceExecutable.h"
#include "support/IsolatedSettings.h"
#include "support/ScriptedPrompt.h"

#include <QApplication>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {
// Records every call as "<operation> <service>@<machine>" and reports a fixed state.
class FakeService final : public IServiceControl {
public:
    // The list is borrowed, not owned: it must outlive the fake, and it stays readable by the test
    // after the fake has been handed over.
    FakeService(int state, QStringList *calls) : m_state(state), m_calls(calls) {}
    int GetServiceStatus(const QString &name, const QString &machine) override
    {
        record(QStringLiteral("GetServiceStatus"), name, machine);
        return m_state;
    }
    bool ServiceStop(const QString &name, const QString &machine) override
    {
        record(QStringLiteral("ServiceStop"), name, machine);
        return true;
    }
    bool ServiceStart(const QString &name, const QString &machine) override
    {
        record(QStringLiteral("ServiceStart"), name, machine);
        return true;
    }
    bool IsServiceInstalled(const QString &name, const QString &machine) override
    {
        record(QStringLiteral("IsServiceInstalled"), name, machine);
        // Only state 0 counts as not installed; 1 to 4 all answer true.
        return m_state > 0;
    }
    // Recorded without name or machine, so its expected entry is the bare operation name.
    void UpdateServiceExecutable() override { m_calls->append(QStringLiteral("UpdateServiceExecutable")); }

private:
    void record(const QString &op, const QString &name, const QString &machine)
    {
        m_calls->append(op + QLatin1Char(' ') + name + QLatin1Char('@') + machine);
    }
    int m_state;
    QStringList *m_calls;
};

// The machine name is known only at run time, so {machine} stands in for it until startup()
// replaces it just before comparing.
const QString kStatus = QStringLiteral("GetServiceStatus Tidewell@{machine}");
const QString kStop = QStringLiteral("ServiceStop Tidewell@{machine}");
const QString kUpdate = QStringLiteral("UpdateServiceExecutable");
}

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void startup_data();
    void startup();
    void unusableDataFolder();
    void boxGoesWithItsWindow();

private:
    IsolatedSettings m_settings;
    // A member rather than a local, so the folder with the open log outlasts the test function and
    // goes only once cleanup() has closed the window.
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_calls;
};

// Windows are opened and closed row after row in one process; without this, closing the last one
// would ask the application to quit between rows.
void TestStartup::initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

void TestStartup::cleanup()
{
    if (MainForm) {
        MainForm->close(); // the window deletes itself; MainForm must not dangle
        // The deletion needs the event loop, which this macro keeps running while it waits. If it
        // fails, cleanup() returns here and the resets below are skipped.
        QTRY_VERIFY(MainForm.isNull());
    }
    AppLog().AddLog(QStringLiteral("after the window")); // its list is unbound, not dangling
    SetServiceControl(nullptr);
    // Rows with a running service leave this true, which would spoil the next row's comparison.
    RestartServiceOnExit = false;
    m_calls.clear();
    m_dir.reset();
}

void TestStartup::startup_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<int>("serviceState");
    QTest::addColumn<int>("logLevel");
    QTest::addColumn<QStringList>("expectedLines"); // between "initialising" and "started"
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<bool>("restartOnExit");

    const QStringList serviceMode = {"Running in service mode"};
    // The service reports 4 here too, yet no calls are expected: in service mode the start leaves
    // the service control alone.
    QTest::newRow("TWService") << "/opt/tw/TWService" << 4 << 4 << serviceMode << QStringList() << false;
    QTest::newRow("TWService.exe") << "/opt/tw/TWService.exe" << 4 << 4 << serviceMode << QStringList() << false;

    const QStringList stopped = {"Checking for Tidewell service", "Sending STOP to Tidewell service",
                                 "Creating user interface"};
    const QStringList stopCalls = {kStatus, kStop, kUpdate};
    QTest::newRow("twservice is desktop, service running") << "/opt/tw/twservice" << 4 << 4 << stopped << stopCalls
                                                           << true;
    // Level 0 drops only the "Sending STOP" line; the stop itself is still expected, so stopCalls
    // is the same as in the row above.
    QTest::newRow("desktop, service running, level 0")
        << "/usr/bin/tidewell" << 4 << 0 << QStringList{"Checking for Tidewell service", "Creating user interface"}
        << stopCalls << true;

    const QStringList notRunning = {"Checking for Tidewell service", "Tidewell service not found or not running",
                                    "Creating user interface"};
    const QStringList queryCalls = {kStatus, kUpdate};
    // States 0 to 3 share one outcome: no stop, no restart on exit, but the executable is still
    // updated. Only 4 leads to a stop.
    QTest::newRow("desktop, not installed") << "/usr/bin/tidewell" << 0 << 4 << notRunning << queryCalls << false;
    QTest::newRow("desktop, stopped") << "/usr/bin/tidewell" << 1 << 4 << notRunning << queryCalls << false;
    QTest::newRow("desktop, starting") << "/usr/bin/tidewell" << 2 << 5 << notRunning << queryCalls << false;
    QTest::newRow("TWSERVICE is desktop, stopping") << "/opt/tw/TWSERVICE" << 3 << 4 << notRunning << queryCalls
                                                    << false;
}

void TestStartup::startup()
{
    QFETCH(QString, executable);
    QFETCH(int, serviceState);
    QFETCH(int, logLevel);
    QFETCH(QStringList, expectedLines);
    QFETCH(QStringList, expectedCalls);
    QFETCH(bool, restartOnExit);
    m_dir = std::make_unique<QTemporaryDir>();
    const QString dataPath = m_dir->path() + QStringLiteral("/var/lib/Tidewell"); // parents missing too
    qputenv("TIDEWELL_DATA_DIR", dataPath.toLocal8Bit());
    // Both the fake and the log level must be set before Main, which queries the service and
    // writes the filtered lines while it runs.
    SetServiceControl(std::make_unique<FakeService>(serviceState, &m_calls));
    AppLog().setLogDetailLevel(qint16(logLevel));

    Main(executable);

    // The expected mode is derived from the lines: true only for rows whose sole line is the
    // service-mode one.
    QCOMPARE(IsServiceMode(executable), expectedLines == QStringList{"Running in service mode"});
    QCOMPARE(DataPath(), dataPath);
    QVERIFY(QFileInfo(dataPath).isDir());
    QCOMPARE(AppLog().FullFilename(), dataPath + QStringLiteral("/Tidewell.log"));

    const QString product = QStringLiteral("Tidewell ") + ProductVersion();
    QByteArrayList expectedFile{(product + QStringLiteral(" initialising")).toLatin1()};
    for (const QString &line : expectedLines)
        expectedFile.append(line.toLatin1());
    // The window's load creates the engine, which logs its settings file and
    // tracking database lines before the closing " started".
    const QByteArrayList texts = LogTexts(ReadLogLines(AppLog().FullFilename()));
    // Strictly greater, so that the last line checked below lies outside the compared prefix. For
    // "desktop, not installed" the prefix has 1 + 3 = 4 lines, so the file needs at least 5.
    QVERIFY(texts.size() > expectedFile.size());
    QCOMPARE(texts.mid(0, expectedFile.size()), expectedFile);
    QCOMPARE(texts.last(), (product + QStringLiteral(" started")).toLatin1());
    QVERIFY(MainForm && MainForm->POPAccounts());

    for (QString &call : expectedCalls)
        call.replace(QStringLiteral("{machine}"), GetComputerName());
    // Comparing whole lists also fixes the order: status, then stop, then update.
    QCOMPARE(m_calls, expectedCalls);
    QCOMPARE(RestartServiceOnExit, restartOnExit);

    QVERIFY(MainForm);
    QVERIFY(MainForm->isVisible());
    QCOMPARE(MainForm->windowTitle(), QStringLiteral("Tidewell"));
    // The start-up lines went to the file only; the list was bound at load.
    const QAbstractItemModel *rows = MainForm->lstLog()->model();
    QCOMPARE(rows->rowCount(), 1);
    // Only the end is compared, because the list puts other text before the message.
    QVERIFY(rows->index(0, 0).data().toString().endsWith(QStringLiteral(" ") + product + QStringLiteral(" started")));
}

void TestStartup::unusableDataFolder()
{
    // A file stands where the data folder's parent must be.
    m_dir = std::make_unique<QTemporaryDir>();
    // Opening for writing creates the file, so making "file/Tidewell" beneath it fails with "Not a
    // directory", the reason quoted in the box.
    QFile blocker(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    const QString dataPath = m_dir->filePath(QStringLiteral("file/Tidewell"));
    qputenv("TIDEWELL_DATA_DIR", dataPath.toLocal8Bit());
    SetServiceControl(std::make_unique<FakeService>(0, &m_calls));
    ScriptedPrompt prompt;

    QVERIFY(Main(QStringLiteral("/usr/bin/tidewell")) == StartOutcome::Failed);

    QCOMPARE(prompt.asked.size(), 1);
    QCOMPARE(prompt.asked.at(0).icon, PromptIcon::Critical);
    QCOMPARE(prompt.asked.at(0).text,
             QStringLiteral("The data folder ") + dataPath + QStringLiteral(" cannot be used: Not a directory"));
    QVERIFY(MainForm.isNull()); // no window, no engine, no collection
    // The start fails before it reaches the service, so a running one would not have been stopped
    // for nothing.
    QVERIFY(m_calls.isEmpty());
}

// The macro's main creates the QApplication before the test object, so m_settings is constructed
// with an application in place.
QTEST_MAIN(TestStartup)
void TestStartup::boxGoesWithItsWindow()
{
    // A stop signal closes the window while a box over it waits (the box of
    // a settings file that cannot be read, say): the box goes with the
    // window, and the answer is that of the box's close button.
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("TIDEWELL_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    SetServiceControl(std::make_unique<FakeService>(0, &m_calls));
    QVERIFY(Main(QStringLiteral("/usr/bin/tidewell")) == StartOutcome::Running);
    QVERIFY(MainForm);
    // A zero timer fires only once an event loop runs, here the one inside ask(), so the close
    // arrives while the box is up.
    QTimer::singleShot(0, MainForm.data(), [] { MainForm->close(); });
    // The default answer is Yes, so getting No shows that the box was closed and not accepted by
    // default.
    const PromptAnswer answer = DialogPrompt().ask(PromptRequest{
        QStringLiteral("Tidewell"), QStringLiteral("Go on?"), PromptIcon::Question, PromptButtons::YesNo, PromptAnswer::Yes});
    QCOMPARE(answer, PromptAnswer::No);
    QTRY_VERIFY(MainForm.isNull());
}

#include "tst_startup.moc"
