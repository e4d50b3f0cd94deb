/*
 * Checks how clsLogFile orders its rotated logs by the stamp in their names, and which of them
 * PurgeOldLogs() deletes to bring their total size down to a limit. Names and sizes are made up
 * here, so no test has to log a line or wait for a rotation.
 */
#include "logging/clsLogFile.h"
#include "support/IsolatedSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The stamp reads day-month-year and then the time, so the order of the names as text is not the
// order in time.
QString rotatedName(const QString &stamp) { return QStringLiteral("Tidewell Log ending %1.log").arg(stamp); }

void writeSized(const QString &path, int size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(QByteArray(size, 'x')), qint64(size));
}

// Files that are not rotated logs of this log: never counted, never deleted.
const QStringList kBystanders = {
    QStringLiteral("Tidewell.log"),
    QStringLiteral("tidewell Log ending 01-01-20 00.00.00.log"),
    QStringLiteral("notes.txt"),
};
}

class TestLogPurge : public QObject {
    Q_OBJECT
private slots:
    void stampOrder_data();
    void stampOrder();
    void purge_data();
    void purge();

private:
    IsolatedSettings m_settings;
};

void TestLogPurge::stampOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("expected");
    // Compared as text, 31 would come after 01; the year has to be compared first.
    QTest::newRow("across a year boundary") << "31-12-25 23.59.59" << "01-01-26 00.00.00" << -1;
    QTest::newRow("month before day") << "02-01-26 00.00.00" << "01-02-26 00.00.00" << -1;
    QTest::newRow("hour before minute") << "05-03-26 08.00.00" << "05-03-26 07.59.59" << 1;
    QTest::newRow("seconds") << "05-03-26 07.08.10" << "05-03-26 07.08.09" << 1;
    QTest::newRow("equal") << "05-03-26 07.08.09" << "05-03-26 07.08.09" << 0;
    // The year is compared as its two digits with no century added, so 99 counts as later than 00.
    QTest::newRow("two-digit years: 99 after 00") << "31-12-99 23.59.59" << "01-01-00 00.00.00" << 1;
}

void TestLogPurge::stampOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, expected);
    QCOMPARE(clsLogFile::CompareLogFileStamps(rotatedName(first), rotatedName(second)), expected);
    // Swapping the names must flip the sign, or a sort built on this comparison would have no
    // fixed order.
    QCOMPARE(clsLogFile::CompareLogFileStamps(rotatedName(second), rotatedName(first)), -expected);
}

void TestLogPurge::purge_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("kept");
    // Three rotated logs of 100 bytes each, oldest first by stamp but not by
    // name: a text sort would delete the newest first.
    const QStringList all = {"15-06-25 12.00.00", "31-12-25 23.59.59", "01-01-26 00.00.00"};
    QTest::newRow("total equal to the limit") << 300 << all;
    // Whole files go, oldest first, until the total fits: 300 is over 299, so one goes and 200
    // bytes stay.
    QTest::newRow("one byte over") << 299 << all.mid(1);
    QTest::newRow("down to the limit") << 100 << all.mid(2);
    QTest::newRow("no limit") << 0 << all;
    // Unlike 0, a negative limit is taken at its value: even a total of 0 is above -1, so every
    // rotated log goes. A negative limit for rotation, by contrast, turns rotation off.
    QTest::newRow("negative limit") << -1 << QStringList();
}

void TestLogPurge::purge()
{
    QFETCH(int, limit);
    QFETCH(QStringList, kept);
    QTemporaryDir dir;
    const QStringList stamps = {"01-01-26 00.00.00", "15-06-25 12.00.00", "31-12-25 23.59.59"};
    for (const QString &stamp : stamps)
        writeSized(dir.filePath(rotatedName(stamp)), 100);
    // At 1000 bytes each, a single bystander counted by mistake would pass every positive limit
    // used here and cost rotated logs that should stay.
    for (const QString &name : kBystanders)
        writeSized(dir.filePath(name), 1000);
    clsLogFile log;
    log.setPath(dir.path());
    log.setMaxTotalFileSize(limit);

    log.PurgeOldLogs();

    QStringList expected = kBystanders;
    for (const QString &stamp : kept)
        expected.append(rotatedName(stamp));
    // Both sides sort by character code, capitals before small letters, so the two lists can be
    // compared directly.
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
}

QTEST_GUILESS_MAIN(TestLogPurge)
#include "tst_logpurge.moc"
