/*
 * Checks the shared helpers for OLE dates, number text, code page 1252, paths and the clock
 * against fixed expected results. The date formats, number conversions and path levels are
 * table-driven: a _data slot fills rows and the slot of the same name runs once for each. The
 * other slots state their cases inline. Only the folder test writes to disk, inside a temporary
 * folder, and only the end of the clock test reads the real time.
 */
#include "common/Clock.h"
#include "common/Cp1252.h"
#include "common/FileRoutines.h"
#include "common/NumberText.h"
#include "common/OleDate.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void oleDateValues();
    void oleDateFormat_data();
    void oleDateFormat();
    void integerConversion_data();
    void integerConversion();
    void cp1252RoundTrip();
    void pathToLevel_data();
    void pathToLevel();
    void fileAndFolderFromPath();
    void createFolderPathMakesParents();
    void secondCountMovesWithEachSecond();
};

namespace {
// A clock that stands still at whatever local holds. SecondCount() is inherited and follows
// LocalNow(), so setting local is enough to move it forward or back.
class SetClock final : public Clock {
public:
    OleDate local;
    OleDate LocalNow() const override { return local; }
};
}

void TestCommon::oleDateValues()
{
    // Day 0 is 30 December 1899. Noon on 1 January 1900 is two days and a half later, hence 2.5.
    QCOMPARE(OleDate::fromParts(1899, 12, 30).value(), 0.0);
    QCOMPARE(OleDate::fromParts(1900, 1, 1, 12).value(), 2.5);
    // Below zero the whole part counts days back, but the fraction still runs forward from
    // midnight: -1.25 is day -1, 29 December, plus a quarter day, 06:00. Taking it as a plain sum
    // would give 28 December, 18:00.
    QCOMPARE(OleDate(-1.25).date(), QDate(1899, 12, 29));
    QCOMPARE(OleDate(-1.25).time(), QTime(6, 0));
    // 23:59:59.6 rounds to the next day's midnight, not to 24:00:00
    const OleDate late(1.0 + (86399.6 / 86400.0));
    // Day 1 is 31 December 1899, so the rounding has to carry into the date as well as clear the
    // time.
    QCOMPARE(late.date(), QDate(1900, 1, 1));
    QCOMPARE(late.time(), QTime(0, 0));
}

void TestCommon::oleDateFormat_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    // 5 March tells the orders apart: the day comes before the month.
    QTest::newRow("log line") << kLogLineStamp << "05/03/2026 07:08:09";
    QTest::newRow("list row") << kListRowStamp << "07:08:09";
    QTest::newRow("rotated") << kRotatedStamp << "05-03-26 07.08.09";
}

void TestCommon::oleDateFormat()
{
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QCOMPARE(OleDate::fromParts(2026, 3, 5, 7, 8, 9).format(pattern), expected);
}

void TestCommon::integerConversion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok16");
    QTest::addColumn<int>("value16");
    QTest::addColumn<bool>("ok32");
    // When ok16 is false, value16 is only a filler. The 32-bit result is checked for success
    // alone, not for its value.
    QTest::newRow("plain") << "42" << true << 42 << true;
    QTest::newRow("blanks") << "  -7 " << true << -7 << true;
    QTest::newRow("half to even down") << "2.5" << true << 2 << true;
    QTest::newRow("half to even up") << "3.5" << true << 4 << true;
    QTest::newRow("empty") << "" << false << 0 << false;
    QTest::newRow("word") << "abc" << false << 0 << false;
    QTest::newRow("16-bit max") << "32767" << true << 32767 << true;
    // One past the 16-bit maximum must fail rather than wrap to -32768, while the 32-bit
    // conversion still takes it.
    QTest::newRow("past 16-bit") << "32768" << false << 0 << true;
    QTest::newRow("past 32-bit") << "2147483648" << false << 0 << false;
}

void TestCommon::integerConversion()
{
    QFETCH(QString, text);
    QFETCH(bool, ok16);
    QFETCH(int, value16);
    QFETCH(bool, ok32);
    const auto v16 = ToInt16(text);
    // A mismatch here leaves the function, so the value below is read only when there is one.
    QCOMPARE(v16.has_value(), ok16);
    if (ok16)
        QCOMPARE(int(*v16), value16);
    QCOMPARE(ToInt32(text).has_value(), ok32);
    // 8-bit text converts alike.
    QCOMPARE(Int16FromBytes(text.toLatin1()), v16);
    QCOMPARE(Int32FromBytes(text.toLatin1()), ToInt32(text));
}

void TestCommon::cp1252RoundTrip()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // All 256 byte values must survive, including the few to which code page 1252 assigns no
    // character.
    QCOMPARE(UnicodeToCp1252(Cp1252ToUnicode(all)), all);
    // Byte 0x80 is the euro sign here, which tells this code page from Latin-1. A character the
    // page lacks becomes a question mark.
    QCOMPARE(Cp1252ToUnicode(QByteArray("\x80")), QString(QChar(0x20AC)));
    QCOMPARE(UnicodeToCp1252(QString(QChar(0x4E2D))), QByteArray("?"));
}

void TestCommon::pathToLevel_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("expected");
    // The level is the number of leading path parts kept: level 2 of /a/b/c is /a/b. Level 0 keeps
    // nothing, not even the slash, and a level past the end gives the whole path.
    QTest::newRow("root") << "/a/b/c" << 0 << "";
    QTest::newRow("one") << "/a/b/c" << 1 << "/a";
    QTest::newRow("two") << "/a/b/c" << 2 << "/a/b";
    QTest::newRow("whole") << "/a/b/c" << 3 << "/a/b/c";
    QTest::newRow("beyond") << "/a/b/c" << 9 << "/a/b/c";
    QTest::newRow("no separator") << "plain" << 1 << "plain";
}

void TestCommon::pathToLevel()
{
    QFETCH(QString, path);
    QFETCH(int, level);
    QFETCH(QString, expected);
    QCOMPARE(GetPathToLevel(path, qint16(level)), expected);
}

void TestCommon::fileAndFolderFromPath()
{
    QCOMPARE(GetFileNameFromPath("/a/b.eml"), QString("b.eml"));
    QCOMPARE(GetFileNameFromPath("/a/b/"), QString("b"));
    QCOMPARE(GetFileNameFromPath("/"), QString(""));
    QCOMPARE(GetFileNameFromPath("plain"), QString("plain"));
    // A file's folder keeps its closing slash, while /tmp, itself a folder, comes back unchanged,
    // as does a name without a slash.
    QCOMPARE(GetFolderFromPath("/nonexistent-x/b.eml"), QString("/nonexistent-x/"));
    QCOMPARE(GetFolderFromPath("/tmp"), QString("/tmp"));
    QCOMPARE(GetFolderFromPath("plain"), QString("plain"));
}

void TestCommon::createFolderPathMakesParents()
{
    QTemporaryDir tmp;
    const QString deep = tmp.path() + "/one/two/three";
    CreateFolderPath(deep);
    QVERIFY(QFileInfo(deep).isDir());
    CreateFolderPath(deep); // existing: nothing to do
    QVERIFY(QFileInfo(deep).isDir());
}

// What the log's once-a-second stamps key on: the same all through one
// second of the clock, another in the next, also for a clock that goes back.
void TestCommon::secondCountMovesWithEachSecond()
{
    SetClock clock;
    clock.local = OleDate::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9, 0)));
    const qint64 second = clock.SecondCount();
    clock.local = OleDate::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9, 999)));
    // The fraction is cut off, not rounded: 999 ms still belongs to second 9.
    QCOMPARE(clock.SecondCount(), second);
    clock.local = OleDate::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 10, 0)));
    QCOMPARE(clock.SecondCount(), second + 1);
    clock.local = OleDate::fromDateTime(QDateTime(QDate(2026, 3, 4), QTime(7, 8, 9, 500)));
    // The same time one day earlier is 86400 seconds less, and its half second does not shift the
    // count.
    QCOMPARE(clock.SecondCount(), second - 86400);

    // The system's clock counts the seconds of the epoch it reads.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // Read between two system readings, since the second may turn during the test.
    const qint64 count = Clock::System().SecondCount();
    QVERIFY(count >= before && count <= QDateTime::currentSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
