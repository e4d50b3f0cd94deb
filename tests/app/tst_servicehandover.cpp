/*
 * Runs the program's Main() against a fake systemctl and checks the exact commands it gets at
 * start-up and at close. handOver_data supplies the rows. handOver prepares the unit and data
 * folder, starts the program, may install or remove the service midway, closes the window, then
 * compares the calls, the unit's state and the last log lines. The service control,
 * RestartServiceOnExit and MainForm are globals shared with the program, so cleanup resets them
 * after each row.
 */
#include "app/Startup.h"
#include "app/frmMain.h"
#include "common/DataPath.h"
#include "common/Product.h"
#include "logging/clsLogFile.h"
#include "service/SystemdServiceControl.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/ScriptedPrompt.h"

#include <QApplication>
#include <QtTest>

// The desktop copy and the service take turns through systemd: start-up
// stops a running service, the close starts it again, after the engine has
// let go of the data folder.
class TestServiceHandOver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void handOver_data();
    void handOver();

private:
    IsolatedSettings m_settings;
    std::unique_ptr<FakeSystemctl> m_fake;
};

namespace {
// These are compared whole with the calls the fake recorded, so a changed option or a changed
// order of arguments fails the rows that expect it.
const QString kShow = QStringLiteral("--no-ask-password show -p LoadState,ActiveState tidewell.service");
// With --no-block systemctl returns once the stop is queued; the start below has no such option
// and waits for its job.
const QString kStop = QStringLiteral("--no-ask-password stop --no-block tidewell.service");
const QString kStart = QStringLiteral("--no-ask-password start tidewell.service");

QStringList logTexts()
{
    QStringList texts;
    for (const QByteArray &line : LogTexts(ReadLogLines(AppLog().FullFilename())))
        texts.append(QString::fromLatin1(line));
    return texts;
}

// A failed QVERIFY returns from this helper only: the test is marked failed, but its caller goes
// on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}
}

// Each row closes the window and then keeps handling events, while Qt's default would have the
// application quit at that close.
void TestServiceHandOver::initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

void TestServiceHandOver::cleanup()
{
    // MainForm is still set here only if a row failed before its own close. It goes first because
    // closing can still call the service control and, through it, the fake.
    if (MainForm) {
        MainForm->close();
        QTRY_VERIFY(MainForm.isNull());
    }
    SetServiceControl(nullptr);
    RestartServiceOnExit = false;
    m_fake.reset();
}

void TestServiceHandOver::handOver_data()
{
    QTest::addColumn<QString>("activeAtStart"); // "" for a unit that is not installed
    QTest::addColumn<QString>("duringRun");     // "install", "remove" or ""
    QTest::addColumn<QStringList>("startCalls");
    QTest::addColumn<QStringList>("closeCalls");
    QTest::addColumn<QString>("closeLine"); // the line before "Tidewell closed.", if any
    QTest::addColumn<QString>("activeAtEnd");

    QTest::newRow("running: stopped, then started again")
        << "active" << "" << QStringList{kShow, kShow, kStop} << QStringList{kShow, kStart}
        << "Starting Tidewell service" << "active";
    // Start-up finds nothing to stop and leaves RestartServiceOnExit false, so the close makes no
    // systemctl call at all, not even a show.
    QTest::newRow("stopped: left alone") << "inactive" << "" << QStringList{kShow} << QStringList() << ""
                                         << "inactive";
    QTest::newRow("installed during the run: started at close")
        << "" << "install" << QStringList{kShow} << QStringList{kShow, kStart} << "Starting Tidewell service"
        << "active";
    // The flag is still true from start-up, but the close's show finds no unit, so it logs the
    // failure and never issues a start.
    QTest::newRow("removed during the run: one failed start")
        << "active" << "remove" << QStringList{kShow, kShow, kStop} << QStringList{kShow}
        << "Failed to retrieve service handle." << "inactive";
}

void TestServiceHandOver::handOver()
{
    QFETCH(QString, activeAtStart);
    QFETCH(QString, duringRun);
    QFETCH(QStringList, startCalls);
    QFETCH(QStringList, closeCalls);
    QFETCH(QString, closeLine);
    QFETCH(QString, activeAtEnd);

    m_fake = std::make_unique<FakeSystemctl>();
    const SystemdSetup setup = m_fake->setup();
    const QString data = m_fake->folder() + QStringLiteral("/data");
    qputenv("TIDEWELL_DATA_DIR", QFile::encodeName(data));
    QVERIFY(QDir().mkpath(QFileInfo(setup.programFile).path()));
    // The running program holds "build 2" and the service's copy below "build 1"; the check for
    // the "Service updated" line relies on that copy being out of date.
    writeFile(setup.programFile, "build 2");
    if (!activeAtStart.isEmpty()) {
        m_fake->setState(QStringLiteral("loaded"), activeAtStart);
        writeFile(m_fake->unitFile(), "[Service]\n");
        QVERIFY(QDir().mkpath(data));
        writeFile(data + QStringLiteral("/TWService"), "build 1");
    }
    SetServiceControl(std::make_unique<SystemdServiceControl>(setup));
    AppLog().setLogDetailLevel(4);
    ScriptedPrompt prompt;

    Main(QStringLiteral("/usr/bin/tidewell"));

    // The hand-over's calls; then the window's load asks once whether the
    // service is installed, to offer one of the Tools menu's two entries.
    QCOMPARE(m_fake->calls(), startCalls + QStringList{kShow});
    QCOMPARE(RestartServiceOnExit, activeAtStart == QLatin1String("active"));
    const QStringList started = logTexts();
    if (!activeAtStart.isEmpty()) // the copy was refreshed from the running build
        QVERIFY2(started.contains(QStringLiteral("Service updated to version ") + ProductVersion()),
                 qPrintable(started.join(u'\n')));

    if (duringRun == QLatin1String("install"))
        ServiceControl().InstallAsService();
    if (duringRun == QLatin1String("remove"))
        ServiceControl().RemoveService();
    // Drops the calls made by start-up and by the install or removal, so that closeCalls is
    // compared with the close's own calls alone.
    m_fake->clearCalls();
    MainForm->close();
    QTRY_VERIFY(MainForm.isNull());

    QCOMPARE(m_fake->calls(), closeCalls);
    QCOMPARE(m_fake->activeState(), activeAtEnd);
    // Read again from the file, which now also holds the close's lines. The closing line must be
    // last, so a service start is logged directly before it, at size - 2.
    const QStringList texts = logTexts();
    const QString closed = QLatin1String(ProductName) + QStringLiteral(" closed.");
    QCOMPARE(texts.last(), closed);
    if (!closeLine.isEmpty())
        QCOMPARE(texts.at(texts.size() - 2), closeLine);
    else
        QVERIFY(!texts.contains(QStringLiteral("Starting Tidewell service")));
}

QTEST_MAIN(TestServiceHandOver)
#include "tst_servicehandover.moc"
