/*
 * Drives the main window's collection timer by calling its tick handlers by hand, with a recording
 * session given to the engine so that a test can see which accounts were collected. init() sets up
 * the log capture, data folder, window and session in that order, and cleanup() closes the window
 * before it releases the rest. The tests read the window's timers, status panel and activity list:
 * first after loading, then over suspended, due and not-due ticks, and last when a close request
 * arrives inside a running session.
 */
#include "app/WidgetMirrors.h"
#include "app/frmMain.h"
#include "support/EngineFixtures.h"
#include "support/IsolatedSettings.h"
#include "common/DataPath.h"
#include "engine/TimeFrame.h"
#include "logging/clsLogFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

// The main window's engine and collection timer. The ticks are called
// directly; the real 10-second delay is the program-level test's.
class TestCollectionTimer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadCreatesEngineAndArmsTimer();
    void ticks();
    void closeWaitsForSession();

private:
    void addDueAccount();
    int logged(const QString &text) const;

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_data;
    // A QPointer, because the window deletes itself on an accepted close; null then means closed.
    QPointer<frmMain> m_window;
    std::shared_ptr<RecordingSession> m_session;
};

void TestCollectionTimer::initTestCase()
{
    // Every test closes its window, and by default closing the last one asks the application to
    // quit while later tests still need it.
    QApplication::setQuitOnLastWindowClosed(false);
    UsePrivateSettingsStore();
}

void TestCollectionTimer::init()
{
    m_log = std::make_unique<LogCapture>(0);
    m_data = std::make_unique<QTemporaryDir>();
    // Set before the window exists, so that the settings file it writes lands in the temporary
    // folder.
    SetDataPath(m_data->path());
    m_window = new frmMain();
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->show();
    m_session = std::make_shared<RecordingSession>(m_window->POPAccounts());
    if (m_window->POPAccounts())
        m_window->POPAccounts()->setPopSession(m_session);
}

void TestCollectionTimer::cleanup()
{
    if (m_window) {
        // The hook may capture a test's locals by reference, and those are gone by now, so it must
        // not run again during the close.
        m_session->during = nullptr;
        m_window->close();
        // The close only schedules the deletion, so the event loop has to run before the pointer
        // turns null.
        QTRY_VERIFY(m_window.isNull());
    }
    m_session.reset();
    m_log.reset();
    // Last, because the window writes POPTransfer.ini into this folder when it is released.
    m_data.reset();
}

// An account never collected is due on the first tick after the delay, and its five-minute
// interval keeps it from being due again on the next.
void TestCollectionTimer::addDueAccount()
{
    clsPOP *engine = m_window->POPAccounts();
    QVERIFY(engine->AddAccount());
    engine->setFriendlyName("box");
    engine->setcheckInterval(5);
    engine->setcheckTimeFrame(qint16(TimeFrame::Minutes));
}

// Rows of the window's activity list ("hh:mm:ss text") that show `text`.
int TestCollectionTimer::logged(const QString &text) const
{
    const QAbstractItemModel *rows = m_window->lstLog()->model();
    int n = 0;
    // Cutting at the first space drops the time only: "12:00:05 POP Collection suspended" compares
    // as "POP Collection suspended". The whole text must match, and each match adds 1.
    for (int i = 0; i < rows->rowCount(); ++i)
        n += rows->index(i, 0).data().toString().section(QLatin1Char(' '), 1) == text;
    return n;
}

void TestCollectionTimer::loadCreatesEngineAndArmsTimer()
{
    QVERIFY(m_window->POPAccounts());
    QVERIFY(m_window->timerCheckPOP()->isActive());
    QCOMPARE(m_window->timerCheckPOP()->interval(), 10000);
    QVERIFY(!m_window->chkSuspended()->isChecked());
    QCOMPARE(m_window->chkSuspended()->text(), QStringLiteral("Suspend mailbox checking (configure mode)"));
    QCOMPARE(m_window->chkSuspended()->toolTip(), QStringLiteral("When ticked, mailboxes will NOT be checked."));
}

void TestCollectionTimer::ticks()
{
    addDueAccount();
    m_window->chkSuspended()->setChecked(true);

    m_window->timerCheckPOP_Timer(); // the first tick ends the start-up delay, even when suspended
    QCOMPARE(logged(QStringLiteral("Startup delay finished... POP collection starting")), 1);
    QCOMPARE(m_window->timerCheckPOP()->interval(), 1000);
    QCOMPARE(m_window->statusPanel(1)->text(), QStringLiteral("POP Collection suspended"));
    QVERIFY(m_session->calls.empty());
    // The suspended state shows on the status panel only; the activity list gets no row for it.
    QCOMPARE(logged(QStringLiteral("POP Collection suspended")), 0);

    m_window->chkSuspended()->setChecked(false);
    m_window->timerCheckPOP_Timer();
    QCOMPARE(m_session->names(), QByteArrayList{"box"});
    QVERIFY(m_session->calls.front().status != nullptr); // panel 1 shows the session's lines
    QCOMPARE(m_window->statusPanel(1)->text(), QStringLiteral("Idle"));
    QCOMPARE(logged(QStringLiteral("Startup delay finished... POP collection starting")), 1);

    m_window->timerCheckPOP_Timer(); // collected a moment ago: not due
    QCOMPARE(m_session->calls.size(), size_t(1));
    QCOMPARE(m_window->statusPanel(1)->text(), QStringLiteral("Idle"));
}

void TestCollectionTimer::closeWaitsForSession()
{
    addDueAccount();
    // Starts as true so that the check below also fails if the hook never runs.
    bool closedInside = true;
    m_session->during = [&](clsPOP &engine, const AccountHandle &) {
        closedInside = m_window->close(); // a close request inside the session's wait
        QVERIFY(engine.QuitRequested());
        m_window->timerCheckPOP_Timer(); // a nested tick starts nothing
    };
    m_window->timerCheckPOP_Timer();

    QVERIFY(!closedInside);
    QVERIFY(m_window && m_window->isVisible() && m_window->POPAccounts());
    // Still one call: the nested tick came while the account was being collected.
    QCOMPARE(m_session->calls.size(), size_t(1));
    QCOMPARE(logged(QStringLiteral("Waiting for mail process to finish before closing...")), 1);
    // The refused close leaves this timer running to try again later.
    QVERIFY(m_window->TimerClose()->isActive());

    m_window->TimerClose_Timer(); // the session has ended: the window closes now
    QTRY_VERIFY(m_window.isNull());
    QVERIFY(LogTexts(ReadLogLines(AppLog().FullFilename())).contains("Tidewell closed."));
    QVERIFY(QFile::exists(m_data->path() + QStringLiteral("/POPTransfer.ini"))); // written at release
}

QTEST_MAIN(TestCollectionTimer)
#include "tst_collectiontimer.moc"
