/*
 * Checks what a SystemdServiceControl returns, which systemctl commands it issues and what it
 * logs. A test sets the answers of a FakeSystemctl, passes the fake's setup, changed where needed,
 * to the control, and then compares the result with the recorded calls and the captured log lines.
 * The fake is new for each row, while the log capture is shared and has to be emptied in between.
 * Starting and stopping first query the unit, and the request follows only if that query finds it
 * loaded.
 */
#include "service/SystemdServiceControl.h"
#include "support/FakeSystemctl.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>
#include <QtTest>

// Querying, starting and stopping the service through a fake systemctl, in
// both scopes, and what the log says when systemd cannot be reached.
class TestServiceControl : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each row; without it, the lines of one row would be compared in
    // the next.
    void init() { m_log.clear(); }
    void status_data();
    void status();
    void unreachableManager_data();
    void unreachableManager();
    void scopeDecidesTheManager_data();
    void scopeDecidesTheManager();
    void start_data();
    void start();
    void stopIsRequestedNotAwaited_data();
    void stopIsRequestedNotAwaited();
    void hangingSystemctlIsBounded();
    void version_data();
    void version();

private:
    LogCapture m_log;
};

namespace {
// The one query behind status, installed, start and stop. It is compared word for word, so a
// change to the control's arguments has to be made here too.
const QString kShow = QStringLiteral("--no-ask-password show -p LoadState,ActiveState tidewell.service");
// Passed as the machine name; the exact calls expected below do not contain it.
const QString kMachine = QStringLiteral("host");
}

void TestServiceControl::status_data()
{
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("active");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("installed");
    QTest::newRow("not installed") << "not-found" << "inactive" << 0 << false;
    QTest::newRow("running") << "loaded" << "active" << 4 << true;
    QTest::newRow("starting") << "loaded" << "activating" << 2 << true;
    QTest::newRow("stopping") << "loaded" << "deactivating" << 3 << true;
    QTest::newRow("failed") << "loaded" << "failed" << 1 << true;
    // The unit is loaded, but its active state is an unknown word: the code falls to 0, and
    // installed follows the code rather than the load state.
    QTest::newRow("unreadable counts as not installed") << "loaded" << "sideways" << 0 << false;
}

void TestServiceControl::status()
{
    QFETCH(QString, load);
    QFETCH(QString, active);
    QFETCH(int, code);
    QFETCH(bool, installed);
    FakeSystemctl fake;
    fake.setState(load, active);
    SystemdServiceControl service(fake.setup());
    QCOMPARE(service.GetServiceStatus(kServiceName, kMachine), code);
    QCOMPARE(service.IsServiceInstalled(kServiceName, kMachine), installed);
    // Two identical queries, one for each call above: the answer is asked for afresh and not kept.
    QCOMPARE(fake.calls(), QStringList(2, kShow));
    QVERIFY2(m_log.lines.isEmpty(), qPrintable(m_log.lines.join(u'\n')));
}

void TestServiceControl::unreachableManager_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("systemctl missing") << "missing";
    QTest::newRow("systemctl not found on the path") << "empty";
    QTest::newRow("no bus") << "exit 1";
}

// "Failed to open Services Manager" for the query, the information line for a
// start, silence for a stop; every answer reads as not installed.
void TestServiceControl::unreachableManager()
{
    QFETCH(QString, how);
    FakeSystemctl fake;
    SystemdSetup setup = fake.setup();
    // The folder does not exist, so the process cannot even be started, unlike the last case,
    // where systemctl runs and exits with 1.
    if (how == QLatin1String("missing"))
        setup.systemctl = fake.folder() + QStringLiteral("/nowhere/systemctl");
    else if (how == QLatin1String("empty"))
        setup.systemctl.clear();
    else
        fake.fail(QStringLiteral("show"), 1, QStringLiteral("Failed to connect to bus: No medium found"));
    SystemdServiceControl service(setup);

    QCOMPARE(service.GetServiceStatus(kServiceName, kMachine), 0);
    QCOMPARE(service.IsServiceInstalled(kServiceName, kMachine), false);
    QCOMPARE(service.ServiceStart(kServiceName, kMachine), false);
    QCOMPARE(service.ServiceStop(kServiceName, kMachine), false);
    // Four calls, three lines: status and installed log the first text once each, the start logs
    // the last one, and the stop adds nothing.
    QCOMPARE(m_log.lines, (QStringList{"Failed to open Services Manager", "Failed to open Services Manager",
                                       "Failed to retrieve service information."}));
    // Where systemctl cannot be started there are no calls and the loop does nothing; with the
    // failing bus it proves that no start or stop was sent.
    for (const QString &call : fake.calls())
        QVERIFY2(call.contains(QLatin1String(" show ")), qPrintable(call)); // nothing beyond the queries
}

void TestServiceControl::scopeDecidesTheManager_data()
{
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("system") << int(UnitScope::System) << "";
    QTest::newRow("user") << int(UnitScope::User) << "--user ";
}

void TestServiceControl::scopeDecidesTheManager()
{
    QFETCH(int, scope);
    QFETCH(QString, prefix);
    FakeSystemctl fake;
    fake.setState(QStringLiteral("loaded"), QStringLiteral("inactive"));
    SystemdServiceControl service(fake.setup(UnitScope(scope)));
    QVERIFY(service.ServiceStart(kServiceName, kMachine));
    // The prefix has to be on both calls: a query to one manager and a start to the other would
    // concern different units.
    QCOMPARE(fake.calls(), (QStringList{prefix + kShow, prefix + "--no-ask-password start tidewell.service"}));
}

void TestServiceControl::start_data()
{
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("active");
    QTest::addColumn<int>("startExit"); // 0: the fake's own behaviour
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("startAsked");
    QTest::newRow("stopped") << "loaded" << "inactive" << 0 << true << QStringList() << true;
    // A running unit is still asked to start; the state is not used as a shortcut.
    QTest::newRow("already running") << "loaded" << "active" << 0 << true << QStringList() << true;
    // The query finds no unit, so no start is sent and the log speaks of the handle.
    QTest::newRow("removed during the run") << "not-found" << "inactive" << 0 << false
                                            << QStringList{"Failed to retrieve service handle."} << false;
    // The number at the end of the log line is systemctl's exit code, 1 in this row.
    QTest::newRow("start refused") << "loaded" << "failed" << 1 << false
                                   << QStringList{"Failed to start service: 1"} << true;
}

void TestServiceControl::start()
{
    QFETCH(QString, load);
    QFETCH(QString, active);
    QFETCH(int, startExit);
    QFETCH(bool, started);
    QFETCH(QStringList, log);
    QFETCH(bool, startAsked);
    FakeSystemctl fake;
    fake.setState(load, active);
    if (startExit != 0)
        fake.fail(QStringLiteral("start"), startExit, QStringLiteral("Job for tidewell.service failed."));
    SystemdServiceControl service(fake.setup());

    QCOMPARE(service.ServiceStart(kServiceName, kMachine), started);
    QCOMPARE(m_log.lines, log);
    QCOMPARE(fake.calls().contains(QStringLiteral("--no-ask-password start tidewell.service")), startAsked);
    // The fake changes its state when it is started, so this shows that the request took effect
    // and was not merely recorded.
    if (started)
        QCOMPARE(fake.activeState(), QStringLiteral("active"));
}

void TestServiceControl::stopIsRequestedNotAwaited_data()
{
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QStringList>("calls");
    // With --no-block, systemctl returns once the stop is queued and does not wait for the service
    // to end.
    const QString stop = QStringLiteral("--no-ask-password stop --no-block tidewell.service");
    QTest::newRow("running") << "loaded" << "active" << QStringList{kShow, stop};
    // As with the start, an inactive unit is still sent the request.
    QTest::newRow("stopped") << "loaded" << "inactive" << QStringList{kShow, stop};
    QTest::newRow("not installed: silent") << "not-found" << "inactive" << QStringList{kShow};
}

void TestServiceControl::stopIsRequestedNotAwaited()
{
    QFETCH(QString, load);
    QFETCH(QString, active);
    QFETCH(QStringList, calls);
    FakeSystemctl fake;
    fake.setState(load, active);
    SystemdServiceControl service(fake.setup());
    service.ServiceStop(kServiceName, kMachine);
    QCOMPARE(fake.calls(), calls);
    QVERIFY(m_log.lines.isEmpty());
}

// A systemctl that never answers holds the caller for the bound and no
// longer; it and what it started are killed.
void TestServiceControl::hangingSystemctlIsBounded()
{
    FakeSystemctl fake;
    fake.hang(QStringLiteral("show"));
    SystemdSetup setup = fake.setup();
    // The fake records the call and starts its child within milliseconds; the
    // bound leaves it seconds on a busy machine.
    setup.timeoutMs = 2000;
    SystemdServiceControl service(setup);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(service.GetServiceStatus(kServiceName, kMachine), 0);
    const qint64 took = clock.elapsed();
    // For the bound of 2000 ms the call must take from 2000 up to just under 7000 ms: a shorter
    // time would mean that it gave up early.
    QVERIFY2(took >= setup.timeoutMs && took < setup.timeoutMs + 5000, qPrintable(QString::number(took)));
    QCOMPARE(m_log.lines, QStringList{"Failed to open Services Manager"});
    // A process id must have been recorded first; without one, the check below would say nothing
    // about the child.
    QVERIFY(fake.hungChild() > 0);
    // Polled, since a killed process may take a moment to disappear.
    QTRY_VERIFY(ProcessEnded(fake.hungChild()));

    // The query still hangs, so the start runs into the bound as well and fails with its own log
    // line.
    QVERIFY(!service.ServiceStart(kServiceName, kMachine));
    QCOMPARE(m_log.lines.last(), QStringLiteral("Failed to retrieve service information."));
}

void TestServiceControl::version_data()
{
    QTest::addColumn<bool>("systemdRuns");
    QTest::addColumn<bool>("systemctlFound");
    QTest::addColumn<int>("code");
    // Both conditions are needed for 5; with either one missing the answer is 0.
    QTest::newRow("systemd manages the machine") << true << true << 5;
    QTest::newRow("no systemd running") << false << true << 0;
    QTest::newRow("no systemctl") << true << false << 0;
}

void TestServiceControl::version()
{
    QFETCH(bool, systemdRuns);
    QFETCH(bool, systemctlFound);
    QFETCH(int, code);
    FakeSystemctl fake;
    if (!systemdRuns)
        fake.stopSystemd();
    SystemdSetup setup = fake.setup();
    if (!systemctlFound)
        setup.systemctl.clear();
    SystemdServiceControl service(setup);
    QCOMPARE(service.GetWindowsVersion(), code);
    // The answer has to come without running systemctl at all, in all three rows.
    QVERIFY(fake.calls().isEmpty());
}

QTEST_GUILESS_MAIN(TestServiceControl)
#include "tst_servicecontrol.moc"
