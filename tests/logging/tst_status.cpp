/*
 * Checks SetStatus(), which shows a text on the status panel, may pass it on to the log and
 * returns the text shown before. The log comes from AppLog() and is shared by all tests here:
 * initTestCase() binds it to a folder and a list once, and init() resets the list, the panel and
 * the logging switch before each row. Its detail level is not reset, so each test sets its own.
 */
#include "support/LogSinkFakes.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"
#include "support/IsolatedSettings.h"

#include <QTemporaryDir>
#include <QtTest>

class TestStatus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void setStatus_data();
    void setStatus();
    void withoutPanelStillLogs();

private:
    IsolatedSettings m_settings;
    QTemporaryDir m_dir;
    FakeList m_list;
    FakePanel m_panel;
};

void TestStatus::initTestCase()
{
    AppLog().setPath(m_dir.path());
    AppLog().ListBoxControl(&m_list);
}

void TestStatus::cleanupTestCase()
{
    // The log and the status target are reached through global functions, so both must let go of
    // the fakes before this object is destroyed.
    AppLog().unbind(&m_list);
    SetStatusTarget(nullptr);
}

void TestStatus::init()
{
    m_list.rows.clear();
    // A known text, so a test can tell an untouched panel from a written one and recognise the
    // return value.
    m_panel.shown = QStringLiteral("before");
    SetStatusTarget(&m_panel);
    AppLog().setLoggingEnabled(true);
}

// Showing and logging are decided apart. A debug text needs level 5 for either, and 4 is not
// enough; any other text is shown even when logging is off.
void TestStatus::setStatus_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("logIt");
    QTest::addColumn<bool>("debugOnly");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("logged");
    QTest::newRow("logged") << 0 << true << "Connecting" << true << false << true << true;
    QTest::newRow("not asked to log") << 0 << true << "Connecting" << false << false << true << false;
    QTest::newRow("logging off") << 5 << false << "Connecting" << true << false << true << false;
    QTest::newRow("debug at standard") << 0 << true << "Sent 12 bytes" << true << true << false << false;
    QTest::newRow("debug at verbose") << 4 << true << "Sent 12 bytes" << true << true << false << false;
    QTest::newRow("debug at debug") << 5 << true << "Sent 12 bytes" << true << true << true << true;
    // Idle is shown but not logged, in any mix of capitals and, as iDlE below shows, even at level
    // 5. The whole text has to match: a full stop or a leading blank makes it an ordinary text.
    QTest::newRow("Idle") << 0 << true << "Idle" << true << false << true << false;
    QTest::newRow("IDLE") << 0 << true << "IDLE" << true << false << true << false;
    QTest::newRow("iDlE at debug") << 5 << true << "iDlE" << true << true << true << false;
    QTest::newRow("Idle with a full stop") << 0 << true << "Idle." << true << false << true << true;
    QTest::newRow("Idle with a leading blank") << 0 << true << " Idle" << true << false << true << true;
}

void TestStatus::setStatus()
{
    QFETCH(int, level);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    QFETCH(bool, logIt);
    QFETCH(bool, debugOnly);
    QFETCH(bool, shown);
    QFETCH(bool, logged);
    AppLog().setLogDetailLevel(qint16(level));
    AppLog().setLoggingEnabled(enabled);

    const QString previous = SetStatus(text, logIt, debugOnly);

    // When nothing is shown there is no previous text to give back, so the result is empty
    // although the panel still reads "before".
    QCOMPARE(previous, shown ? QStringLiteral("before") : QString());
    QCOMPARE(m_panel.shown, shown ? text : QStringLiteral("before"));
    QCOMPARE(m_list.texts(), logged ? QStringList{text} : QStringList());
}

void TestStatus::withoutPanelStillLogs()
{
    // Set here because the level left by the last setStatus() row would otherwise still apply.
    AppLog().setLogDetailLevel(0);
    SetStatusTarget(nullptr);
    // A missing panel costs the display and the return value, not the log line.
    QCOMPARE(SetStatus(QStringLiteral("Waiting for mail process to finish before closing..."), true), QString());
    QCOMPARE(m_list.texts(), QStringList{QStringLiteral("Waiting for mail process to finish before closing...")});
    QCOMPARE(m_panel.shown, QStringLiteral("before"));
}

QTEST_GUILESS_MAIN(TestStatus)
#include "tst_status.moc"
