/*
 * Checks when the engine starts a collecting session for an account, and when it refuses to,
 * without real waiting or a mail server. A rig joins the engine to a settable clock and a session
 * that records the accounts it is given; a test moves the clock, runs a pass and compares the
 * recorded names. A callback run inside the recorded session lets tests quit, add, delete or start
 * further runs while the engine is busy. Last-checked times carry over from one tick to the next,
 * so the order of ticks within a test matters.
 */
#include "support/EngineFixtures.h"
#include "engine/TimeFrame.h"
#include "engine/clsPOP.h"

#include "engine/SessionLock.h"

#include <QProcess>
#include <QSysInfo>
#include <QtTest>

namespace {
struct Schedule {
    QByteArray name;
    qint16 interval;
    qint16 timeFrame;
};

// The setters write to the engine's current account, so this relies on AddAccount making the new
// account the current one. A failed QVERIFY leaves only this helper: the test is marked failed,
// but its caller runs on.
void addAccounts(clsPOP &engine, std::initializer_list<Schedule> accounts)
{
    for (const Schedule &s : accounts) {
        QVERIFY(engine.AddAccount());
        engine.setFriendlyName(s.name);
        engine.setcheckInterval(s.interval);
        engine.setcheckTimeFrame(s.timeFrame);
    }
}

constexpr qint16 kMinutes = qint16(TimeFrame::Minutes);
constexpr qint16 kHours = qint16(TimeFrame::Hours);
constexpr qint16 kMonths = qint16(TimeFrame::Months);

class FakePanel : public IStatusPanel {
public:
    QString text() const override { return m_text; }
    void setText(const QString &text) override { m_text = text; }

private:
    QString m_text;
};

// An engine with a settable clock and a recording stand-in session.
struct SchedulerRig {
    // Members are built in this order and destroyed in reverse: the engine is given the folders
    // and a pointer to the clock, so both must come before it and outlive it. The session takes
    // the engine's address and follows it.
    EngineTestFolders folders;
    TestClock clock;
    clsPOP engine{folders.environment(&clock)};
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>(&engine);
    SchedulerRig() { engine.setPopSession(session); }

    // One timer tick at `seconds` after the start; the names it collected.
    QByteArrayList tickAt(double seconds)
    {
        // Dates count in days, so seconds are divided by 86400. The offset is always from the
        // start, not from the previous tick: tickAt(61) after tickAt(59) moves the clock on by 2
        // seconds.
        clock.value = start.addDays(seconds / 86400.0);
        // Cleared before the pass, so the result holds this tick's sessions only, not those of
        // earlier ticks.
        session->calls.clear();
        engine.TransferAllPOP();
        return session->names();
    }
    // Taken while the rig is built, before a tick can move the clock, and so the fixed zero point
    // for tickAt.
    OleDate start = clock.value;
};

// The call's parentheses also keep the commas of the list together inside QCOMPARE; bare braces
// would be split into several macro arguments.
QByteArrayList list(std::initializer_list<const char *> names)
{
    QByteArrayList out;
    for (const char *n : names)
        out.append(n);
    return out;
}
}

class TestScheduler : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests, so the private settings store is in place before the first
    // engine is built.
    void initTestCase() { UsePrivateSettingsStore(); }
    void timeSpans_data();
    void timeSpans();
    void dueAfterEachPeriod();
    void oneMonthIsThirtyOneDays();
    void unscheduledAccountOnlyByCollectNow();
    void quitEndsPassAfterFirstAccount_data();
    void quitEndsPassAfterFirstAccount();
    void reentrantRunsRefused();
    void emptyListPass();
    void listHeldDuringSession();
    void deletingTheCollectedAccount();
    void deletingTheOnlyAccountDuringItsSession();
    void oneSessionPerDataFolder();
    void lockOfDeadProcessTakenOver();
};

void TestScheduler::timeSpans_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("timeFrame");
    QTest::addColumn<double>("days");
    QTest::newRow("none") << 5 << 0 << 0.0;
    QTest::newRow("90 seconds") << 90 << 1 << 90 / 86400.0;
    QTest::newRow("30 minutes") << 30 << 2 << 30 / 1440.0;
    QTest::newRow("6 hours") << 6 << 3 << 0.25;
    QTest::newRow("3 days") << 3 << 4 << 3.0;
    QTest::newRow("2 weeks") << 2 << 5 << 14.0;
    // The month and year rows agree with calendar steps from 30 December 1899, day 0 of OLE dates,
    // not with a fixed month length. One month leads to 30 January, 31 days; two months stop at 28
    // February, 60 days; one month back is 30 November, -30 days.
    QTest::newRow("1 month") << 1 << 6 << 31.0;
    QTest::newRow("2 months") << 2 << 6 << 60.0;
    QTest::newRow("3 months") << 3 << 6 << 90.0;
    QTest::newRow("6 months") << 6 << 6 << 182.0;
    QTest::newRow("12 months") << 12 << 6 << 365.0;
    QTest::newRow("13 months") << 13 << 6 << 396.0;
    QTest::newRow("-1 month") << -1 << 6 << -30.0;
    QTest::newRow("1 year") << 1 << 7 << 365.0;
    // 1900 is no leap year, so four years are 4 * 365 = 1460 days. The fifth takes in 29 February
    // 1904: 1460 + 366 = 1826.
    QTest::newRow("4 years") << 4 << 7 << 1460.0;
    QTest::newRow("5 years") << 5 << 7 << 1826.0;
    QTest::newRow("8101 years") << 8101 << 7 << 2958830.0; // past year 9999: still a real span
    QTest::newRow("unknown code") << 5 << 8 << 0.0;
    QTest::newRow("negative code") << 5 << -1 << 0.0;
}

void TestScheduler::timeSpans()
{
    QFETCH(int, interval);
    QFETCH(int, timeFrame);
    QFETCH(double, days);
    QCOMPARE(GetTimeSpan(qint16(interval), qint16(timeFrame)), days);
}

void TestScheduler::dueAfterEachPeriod()
{
    SchedulerRig rig;
    addAccounts(rig.engine, {{"minutely", 1, kMinutes}, {"hourly", 1, kHours}});
    // New accounts have no last-checked time, so both are due at the first tick.
    QCOMPARE(rig.tickAt(0), list({"minutely", "hourly"}));
    QCOMPARE(rig.tickAt(1), list({}));
    QCOMPARE(rig.tickAt(59), list({}));
    QCOMPARE(rig.tickAt(61), list({"minutely"}));
    // The minutely account was last collected at 61, so at 121 exactly 60 seconds have passed and
    // it is not yet due; the span must be exceeded, as it is at 122. Periods run from the last
    // collection, not from the start.
    QCOMPARE(rig.tickAt(121), list({}));
    QCOMPARE(rig.tickAt(122), list({"minutely"}));
    QCOMPARE(rig.tickAt(3601), list({"minutely", "hourly"}));
}

void TestScheduler::oneMonthIsThirtyOneDays()
{
    SchedulerRig rig;
    addAccounts(rig.engine, {{"monthly", 1, kMonths}});
    const double day = 86400;
    QCOMPARE(rig.tickAt(0), list({"monthly"}));
    QCOMPARE(rig.tickAt(30.5 * day), list({}));
    QCOMPARE(rig.tickAt(31 * day - 1), list({}));
    QCOMPARE(rig.tickAt(31 * day + 1), list({"monthly"}));
}

void TestScheduler::unscheduledAccountOnlyByCollectNow()
{
    SchedulerRig rig;
    // Either a zero interval or a zero time frame gives a span of 0, which means never due rather
    // than due at every tick.
    addAccounts(rig.engine, {{"off", 0, kHours}, {"no unit", 5, 0}});
    for (double t : {0.0, 3600.0, 86400.0 * 400})
        QCOMPARE(rig.tickAt(t), list({}));
    QCOMPARE(rig.engine.Account(1)->LastChecked, rig.clock.value); // moved to the present at every pass

    rig.engine.setIndex(1);
    // Collects the current account whatever its schedule. The last tick cleared the record and
    // collected nothing, so "off" is the only name expected.
    rig.engine.TransferActivePOP();
    QCOMPARE(rig.session->names(), list({"off"}));
    QVERIFY(!rig.engine.Busy());

    // Switched on, it is first due one span after the last pass that saw it off.
    const double off = 86400.0 * 400;
    rig.engine.setcheckInterval(1);
    QCOMPARE(rig.tickAt(off + 1800), list({}));
    QCOMPARE(rig.tickAt(off + 3601), list({"off"}));
}

void TestScheduler::quitEndsPassAfterFirstAccount_data()
{
    QTest::addColumn<bool>("quitInsideSession");
    QTest::addColumn<QByteArrayList>("collected");
    QTest::newRow("quit before the pass") << false << QByteArrayList{};
    QTest::newRow("quit during the first session") << true << QByteArrayList{"A"};
}

void TestScheduler::quitEndsPassAfterFirstAccount()
{
    QFETCH(bool, quitInsideSession);
    QFETCH(QByteArrayList, collected);
    SchedulerRig rig;
    addAccounts(rig.engine, {{"A", 1, kMinutes}, {"B", 1, kMinutes}, {"C", 1, kMinutes}});
    if (quitInsideSession)
        rig.session->during = [](clsPOP &engine, const AccountHandle &) { engine.Quit(); };
    else
        rig.engine.Quit();

    QCOMPARE(rig.tickAt(0), collected);
    // The first account is stamped in both rows, even when the quit came before the pass and no
    // session ran for it. The other two stay unstamped because the pass ends there.
    QCOMPARE(rig.engine.Account(1)->LastChecked, rig.clock.value);
    QVERIFY(rig.engine.Account(2)->LastChecked.isNull());
    QVERIFY(rig.engine.Account(3)->LastChecked.isNull());
    QVERIFY(!rig.engine.Busy());

    // No session starts any more, not even by Collect Now.
    rig.session->calls.clear();
    rig.engine.setIndex(2);
    rig.engine.TransferActivePOP();
    QVERIFY(rig.session->calls.empty());
}

void TestScheduler::reentrantRunsRefused()
{
    SchedulerRig rig;
    addAccounts(rig.engine, {{"A", 1, kMinutes}, {"B", 1, kMinutes}});
    FakePanel panel;
    int nested = 0;
    rig.session->during = [&](clsPOP &engine, const AccountHandle &) {
        QVERIFY(engine.Busy());
        // A timer tick and a Collect Now arriving inside the session's waits.
        engine.TransferAllPOP(&panel);
        engine.TransferActivePOP(&panel);
        // Set again in each session, so the value checked is the one from B: 2 means that only A
        // and B were recorded by then. An accepted nested run would have raised it.
        nested = int(rig.session->calls.size());
    };

    rig.engine.TransferAllPOP(&panel);
    QCOMPARE(rig.session->names(), list({"A", "B"}));
    QCOMPARE(nested, 2);
    QCOMPARE(rig.session->calls[0].status, &panel);
    QVERIFY(!rig.engine.Busy());

    rig.session->calls.clear();
    rig.engine.setIndex(2);
    rig.engine.TransferActivePOP(&panel);
    QCOMPARE(rig.session->names(), list({"B"}));
    QVERIFY(!rig.engine.Busy());

    // Both routines run again once the earlier runs are over.
    QCOMPARE(rig.tickAt(3600), list({"A", "B"}));
}

void TestScheduler::emptyListPass()
{
    SchedulerRig rig;
    QCOMPARE(rig.tickAt(0), list({}));
    rig.engine.TransferActivePOP();
    QVERIFY(rig.session->calls.empty());
    QVERIFY(!rig.engine.Busy());
}

void TestScheduler::listHeldDuringSession()
{
    SchedulerRig rig;
    addAccounts(rig.engine, {{"A", 1, kMinutes}, {"B", 1, kMinutes}, {"C", 1, kMinutes}});
    LogCapture log;
    // Starts as true so that the check after the pass also fails if the callback never ran for A.
    bool added = true;
    rig.session->during = [&](clsPOP &engine, const AccountHandle &acc) {
        if (acc->FriendlyName != "A")
            return;
        added = engine.AddAccount();
        QCOMPARE(engine.count(), qint16(3));
        engine.setIndex(2);
        engine.DeleteAccount(); // B, while A is being collected
        QCOMPARE(engine.count(), qint16(2));
        // C has moved up from place 3 to place 2, which is still the current index. The pass must
        // cope with the same shift and go on to C without skipping it.
        QCOMPARE(engine.FriendlyName(), QByteArray("C"));
    };

    QCOMPARE(rig.tickAt(0), list({"A", "C"}));
    QVERIFY(!added);
    QCOMPARE(log.countOf("Waiting until accounts can be updated..."), 1);

    // The hold ends with the session.
    QVERIFY(rig.engine.AddAccount());
    QCOMPARE(rig.engine.count(), qint16(3));
}

void TestScheduler::deletingTheCollectedAccount()
{
    SchedulerRig rig;
    addAccounts(rig.engine, {{"A", 1, kMinutes}, {"B", 1, kMinutes}, {"C", 1, kMinutes}});
    QByteArray seenAfterDelete;
    // The handle keeps A's record alive after the list has dropped it. No user name was set, so
    // the text read after the deletion is just "A".
    rig.session->during = [&](clsPOP &engine, const AccountHandle &acc) {
        if (acc->FriendlyName != "A")
            return;
        engine.setIndex(1);
        engine.DeleteAccount();
        engine.setIndex(1);
        engine.DeleteAccount(); // and B as well
        // The session goes on with its own account's data.
        seenAfterDelete = acc->FriendlyName + acc->POPusername;
    };
    QCOMPARE(rig.tickAt(0), list({"A", "C"}));
    QCOMPARE(seenAfterDelete, QByteArray("A"));
    QCOMPARE(rig.engine.count(), qint16(1));
    QCOMPARE(rig.engine.Account(1)->FriendlyName, QByteArray("C"));

    // Collect Now on an account deleted during its own session.
    rig.session->calls.clear();
    // D is the new, current account, so this deletes the very account being collected and brings
    // the count back from 2 to 1.
    rig.session->during = [](clsPOP &engine, const AccountHandle &) { engine.DeleteAccount(); };
    QVERIFY(rig.engine.AddAccount());
    rig.engine.setFriendlyName("D");
    rig.engine.TransferActivePOP();
    QCOMPARE(rig.session->names(), list({"D"}));
    QCOMPARE(rig.engine.count(), qint16(1));
}

void TestScheduler::deletingTheOnlyAccountDuringItsSession()
{
    SchedulerRig rig;
    addAccounts(rig.engine, {{"A", 1, kMinutes}});
    LogCapture log;
    rig.session->during = [](clsPOP &engine, const AccountHandle &) { engine.DeleteAccount(); };
    QCOMPARE(rig.tickAt(0), list({"A"}));
    QCOMPARE(rig.engine.count(), qint16(0));
    // With no account left the index falls to 0, the value that stands for no current account.
    QCOMPARE(rig.engine.Index(), qint16(0));
    QCOMPARE(log.countOf("Waiting until accounts can be updated..."), 0);
}

void TestScheduler::oneSessionPerDataFolder()
{
    // Two engines on one data folder, as the service and the desktop copy
    // are: while one runs a session the other's ticks start none, and stamp
    // nothing, so the account is collected at the first tick after.
    LogCapture log;
    SchedulerRig rig;
    addAccounts(rig.engine, {{"A", 1, kMinutes}});
    clsPOP other(rig.folders.environment(&rig.clock));
    addAccounts(other, {{"B", 1, kMinutes}});
    auto otherSession = std::make_shared<RecordingSession>(&other);
    other.setPopSession(otherSession);
    QByteArrayList duringOther;
    otherSession->during = [&](clsPOP &, const AccountHandle &) {
        duringOther += rig.tickAt(1);
        duringOther += rig.tickAt(2);
        // Collect Now is refused like the two ticks before it. The three refusals together log the
        // waiting message once, not three times.
        rig.engine.TransferActivePOP();
        duringOther += rig.session->names();
    };

    other.TransferActivePOP();

    QCOMPARE(otherSession->names(), list({"B"}));
    QCOMPARE(duringOther, QByteArrayList());
    QVERIFY(rig.engine.Account(1)->LastChecked.isNull());
    QCOMPARE(log.countOf("Another Tidewell process is collecting mail from this data folder; waiting until it has finished"),
             1);
    // Shows that the refused ticks left no stamp: had the tick at 2 seconds stamped A, its
    // one-minute span would not be over at 3 seconds.
    QCOMPARE(rig.tickAt(3), list({"A"}));
    QCOMPARE(rig.engine.Account(1)->LastChecked, rig.clock.value);
}

void TestScheduler::lockOfDeadProcessTakenOver()
{
    // A program killed during a session leaves its lock file behind.
    SchedulerRig rig;
    addAccounts(rig.engine, {{"A", 1, kMinutes}});
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"), {});
    QVERIFY(gone.waitForStarted());
    // Read while the process object still has it, since QProcess gives 0 once the process has
    // finished. Waiting for the end afterwards makes this the number of a process that did exist
    // and is now gone.
    const qint64 pid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QFile lock(rig.folders.dataPath() + QLatin1Char('/') + QLatin1String(SessionLock::kFileName));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    // Process number, program name and host name, one to a line. The host is this machine's own,
    // because a process number can only be checked on the machine that gave it out.
    lock.write(QByteArray::number(pid) + "\ntidewell\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();

    QCOMPARE(rig.tickAt(1), list({"A"}));
}

// Gives the test a main with an event loop but no GUI, so it runs without a display.
QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
