/*
 * Exercises clsLogFile by adding lines and comparing what reaches its three outputs: a list, a
 * panel and a file in a temporary folder. The fixture's clock is set by hand, so each expected
 * time stamp is an exact text. Before each test function, and each data row of one, init() builds
 * a new log and binds the fakes to it, and cleanup() takes it down again, so no row sees files or
 * settings of the row before. The tests cover which lines pass, how they look, when the file is
 * rotated, and what still works when one output fails.
 */
#include "support/FakeClock.h"
#include "support/LogSinkFakes.h"
#include "logging/clsLogFile.h"
#include "support/IsolatedSettings.h"
#include "support/FileModes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <stdexcept>

namespace {

// Throws from whichever member the log calls first, so throwingMirrorStillWritesFile() does not
// depend on the order in which the log uses the list.
class ThrowingList final : public IActivityList {
public:
    int count() const override { throw std::runtime_error("list gone"); }
    void removeLast() override { throw std::runtime_error("list gone"); }
    void insertTop(const QString &) override { throw std::runtime_error("list gone"); }
};

// The 700 ms matter: the expected stamps read 07:08:09, so a log that rounded to the nearest
// second would show 07:08:10 and fail.
const QDateTime kNow(QDate(2026, 3, 5), QTime(7, 8, 9, 700));

// A file that cannot be opened gives the same empty result as an empty file. Tests that must tell
// the two apart ask QFile::exists() as well.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper alone: the test is marked failed, but its caller
// runs on. The file is closed when the helper returns, so the log finds the full size on disk.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}
}

class TestLogFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void filter_data();
    void filter();
    void lineFormats_data();
    void lineFormats();
    void stampsFollowTheClockBetweenLines();
    void eightBitTextKeepsItsBytes();
    void listKeepsNewest101Rows();
    void rotation_data();
    void rotation();
    void rotationRunsPurge();
    void rotationNeverOverwritesRotatedLog();
    void unwritableFileLosesOnlyFileLine_data();
    void unwritableFileLosesOnlyFileLine();
    void throwingMirrorStillWritesFile();
    void errorLine_data();
    void errorLine();
    void errorClearedWhenLoggingOff();
    void logFileIsPrivate();

private:
    std::unique_ptr<IsolatedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Read by the log at each line, not just at construction: tests move it after init() and
    // expect the new time.
    FakeClock m_clock;
    std::unique_ptr<clsLogFile> m_log;
    FakeList m_list;
    FakePanel m_panel;
};

// The log needs its folder and its outputs before the first line, so both are set here and a test
// changes just what it is about. The fakes are replaced by new ones to empty them.
void TestLogFile::init()
{
    m_settings = std::make_unique<IsolatedSettings>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock.local = OleDate::fromDateTime(kNow);
    m_log = std::make_unique<clsLogFile>(m_clock);
    m_log->setPath(m_dir->path());
    m_list = FakeList();
    m_panel = FakePanel();
    m_log->ListBoxControl(&m_list);
    m_log->panelControl(&m_panel);
}

// Reverse order of init(): the log goes first, while its folder and settings still exist.
void TestLogFile::cleanup()
{
    m_log.reset();
    m_dir.reset();
    m_settings.reset();
}

// A line passes when logging is on and its level is not above the detail level: 4 passes at 4 and
// at 5 but not at 0. The switch wins over the level, so even a level 0 line is dropped at detail 5
// when logging is off.
void TestLogFile::filter_data()
{
    QTest::addColumn<int>("detailLevel");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("lineLevel");
    QTest::addColumn<bool>("passes");
    QTest::newRow("event at standard") << 0 << true << 0 << true;
    QTest::newRow("trace at standard") << 0 << true << 4 << false;
    QTest::newRow("trace at verbose") << 4 << true << 4 << true;
    QTest::newRow("trace at debug") << 5 << true << 4 << true;
    QTest::newRow("event with logging off") << 5 << false << 0 << false;
}

void TestLogFile::filter()
{
    QFETCH(int, detailLevel);
    QFETCH(bool, enabled);
    QFETCH(int, lineLevel);
    QFETCH(bool, passes);
    m_log->setLogDetailLevel(qint16(detailLevel));
    m_log->setLoggingEnabled(enabled);

    m_log->AddLog(QStringLiteral("line"), qint16(lineLevel));

    QCOMPARE(m_list.rows.size(), passes ? 1 : 0);
    QCOMPARE(m_panel.shown, passes ? QStringLiteral("line") : QString());
    // A dropped line must not even create the file.
    QCOMPARE(QFile::exists(m_log->FullFilename()), passes);
}

// One text takes three forms: the list puts the time and one blank before it, the panel shows it
// bare, and the file puts the date, day first, and the time before it and ends it with CR LF.
void TestLogFile::lineFormats_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("listRow");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QByteArray>("fileLine");
    QTest::newRow("plain") << kNow << "Connecting" << "07:08:09 Connecting" << "Connecting"
                           << QByteArray("05/03/2026 07:08:09   Connecting\r\n");
    QTest::newRow("CR LF dropped") << kNow << "+OK ready\r\n" << "07:08:09 +OK ready" << "+OK ready"
                                   << QByteArray("05/03/2026 07:08:09   +OK ready\r\n");
    // Line ends at the end of the text go in whatever order and number they come; the CR LF in the
    // file is the log's own.
    QTest::newRow("several line ends dropped") << kNow << "x\n\r\n\r" << "07:08:09 x" << "x"
                                               << QByteArray("05/03/2026 07:08:09   x\r\n");
    QTest::newRow("leading and inner kept") << kNow << "\r\na\rb\n" << "07:08:09 \r\na\rb" << "\r\na\rb"
                                            << QByteArray("05/03/2026 07:08:09   \r\na\rb\r\n");
    // Nothing is left of this text, yet it still counts as a line: the stamp is written with
    // nothing after it.
    QTest::newRow("only line ends") << kNow << "\r\n\r\n" << "07:08:09 " << ""
                                    << QByteArray("05/03/2026 07:08:09   \r\n");
    // 0.7 s before midnight is still the old day, not rounded into the new one
    QTest::newRow("last second of the year")
        << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 700)) << "late" << "23:59:59 late" << "late"
        << QByteArray("31/12/2025 23:59:59   late\r\n");
}

void TestLogFile::lineFormats()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QFETCH(QString, listRow);
    QFETCH(QString, panel);
    QFETCH(QByteArray, fileLine);
    m_clock.local = OleDate::fromDateTime(now);
    m_log->ListBoxControl(nullptr); // binding nothing keeps the bound list
    m_log->panelControl(nullptr);

    m_log->AddLog(text);

    // Comparing the whole list, and below it the whole file, also proves that one call adds
    // exactly one line.
    QCOMPARE(m_list.rows, QStringList{listRow});
    QCOMPARE(m_panel.shown, panel);
    QCOMPARE(fileBytes(m_log->FullFilename()), fileLine);
}

// A stamp is made once per second of the clock and kept for the lines of
// that second; each line still shows the second the clock shows for it.
void TestLogFile::stampsFollowTheClockBetweenLines()
{
    const auto at = [this](const QDate &date, const QTime &time) { m_clock.local = OleDate::fromDateTime(date, time); };
    m_log->AddLog(QStringLiteral("a"));
    // Earlier than the first line by 600 ms but within the same second, so the stamp stays the
    // same.
    at(QDate(2026, 3, 5), QTime(7, 8, 9, 100));
    m_log->AddLog(QStringLiteral("b"));
    at(QDate(2026, 3, 5), QTime(7, 8, 10, 0));
    m_log->AddLog(QStringLiteral("c"));
    at(QDate(2025, 12, 31), QTime(23, 59, 59, 700)); // a clock set back
    m_log->AddLog(QStringLiteral("d"));
    at(QDate(2026, 3, 6), QTime(7, 8, 10, 0)); // the same time of another day
    m_log->AddLog(QStringLiteral("e"));

    // The list has the newest line first, the file the oldest first. Line d shows that a kept
    // stamp must give way to any other second, not just to a later one.
    QCOMPARE(m_list.rows, (QStringList{"07:08:10 e", "23:59:59 d", "07:08:10 c", "07:08:09 b", "07:08:09 a"}));
    QCOMPARE(fileBytes(m_log->FullFilename()), QByteArray("05/03/2026 07:08:09   a\r\n"
                                                          "05/03/2026 07:08:09   b\r\n"
                                                          "05/03/2026 07:08:10   c\r\n"
                                                          "31/12/2025 23:59:59   d\r\n"
                                                          "06/03/2026 07:08:10   e\r\n"));
}

void TestLogFile::eightBitTextKeepsItsBytes()
{
    // The bytes go to the file as they came, while the panel gets them decoded as Windows-1252:
    // 0x80 becomes the euro sign, and 0x81, which has no character there, becomes U+0081. Writing
    // the decoded text as UTF-8 would turn the one byte 0xE9 into two.
    const QByteArray protocol("S: caf\xe9 \x80 \x81\r\n");
    m_log->AddLog(protocol);
    QCOMPARE(fileBytes(m_log->FullFilename()), QByteArray("05/03/2026 07:08:09   S: caf\xe9 \x80 \x81\r\n"));
    QCOMPARE(m_panel.shown, QString::fromUtf8("S: caf\u00e9 \u20ac \u0081"));
}

void TestLogFile::listKeepsNewest101Rows()
{
    for (int i = 1; i <= 103; ++i)
        m_log->AddLog(QStringLiteral("line %1").arg(i));
    QCOMPARE(m_list.rows.size(), 101);
    QCOMPARE(m_list.rows.first(), QStringLiteral("07:08:09 line 103"));
    QCOMPARE(m_list.rows.last(), QStringLiteral("07:08:09 line 3"));
    QCOMPARE(ReadLogLines(m_log->FullFilename()).size(), 103);
}

void TestLogFile::rotation_data()
{
    QTest::addColumn<int>("maxFileSize");
    QTest::addColumn<int>("liveSize");
    QTest::addColumn<bool>("rotates");
    // The limit is compared with the size before the new line is added, so a file of exactly
    // 1048576 bytes still takes the line and ends up above the limit.
    QTest::newRow("exactly at the limit") << 1048576 << 1048576 << false;
    QTest::newRow("one byte over") << 1048576 << 1048577 << true;
    QTest::newRow("limit 0 never rotates") << 0 << 2000000 << false;
    QTest::newRow("negative limit never rotates") << -1 << 10 << false;
}

void TestLogFile::rotation()
{
    QFETCH(int, maxFileSize);
    QFETCH(int, liveSize);
    QFETCH(bool, rotates);
    m_log->setMaxFileSize(maxFileSize);
    const QByteArray old(liveSize, 'o');
    // Filled after setPath(), so AddLog() has to find the size on disk.
    writeBytes(m_log->FullFilename(), old);

    m_log->AddLog(QStringLiteral("next"));

    const QByteArray line("05/03/2026 07:08:09   next\r\n");
    // The name carries the clock's time at rotation, not the time of the last line in the file. It
    // uses dashes and dots because a slash would separate folders.
    const QString rotatedName = m_dir->path() + QStringLiteral("/Tidewell Log ending 05-03-26 07.08.09.log");
    QCOMPARE(QFile::exists(rotatedName), rotates);
    if (rotates) {
        QCOMPARE(fileBytes(rotatedName), old);
        // The line that sets off the rotation goes into the new file; the rotated one keeps
        // exactly its old bytes.
        QCOMPARE(fileBytes(m_log->FullFilename()), line);
    } else {
        QCOMPARE(fileBytes(m_log->FullFilename()), old + line);
    }
}

// The purge has to run after the live file is renamed. Before that, the rotated logs add up to 50
// bytes, within the limit of 60, and nothing would be deleted.
void TestLogFile::rotationRunsPurge()
{
    const QString older = m_dir->path() + QStringLiteral("/Tidewell Log ending 04-03-26 23.00.00.log");
    writeBytes(older, QByteArray(50, 'x'));
    m_log->setMaxTotalFileSize(60);
    m_log->setMaxFileSize(10);
    writeBytes(m_log->FullFilename(), QByteArray(11, 'l'));

    m_log->AddLog(QStringLiteral("next"));

    // 50 + 11 bytes of rotated logs pass the 60-byte total: the older goes
    QVERIFY(!QFile::exists(older));
    QVERIFY(QFile::exists(m_dir->path() + QStringLiteral("/Tidewell Log ending 05-03-26 07.08.09.log")));
}

// Two rotations within one second want the same name. The earlier file wins: the rotation is
// skipped and the live file grows past its limit, so no line is lost.
void TestLogFile::rotationNeverOverwritesRotatedLog()
{
    m_log->setMaxFileSize(10);
    const QString rotated = m_dir->path() + QStringLiteral("/Tidewell Log ending 05-03-26 07.08.09.log");
    writeBytes(rotated, "earlier rotation");
    writeBytes(m_log->FullFilename(), QByteArray(11, 'l'));

    m_log->AddLog(QStringLiteral("same second"));

    QCOMPARE(fileBytes(rotated), QByteArray("earlier rotation"));
    QCOMPARE(fileBytes(m_log->FullFilename()), QByteArray(11, 'l') + "05/03/2026 07:08:09   same second\r\n");
}

void TestLogFile::unwritableFileLosesOnlyFileLine_data()
{
    QTest::addColumn<bool>("folderMissing");
    QTest::newRow("missing folder") << true;
    QTest::newRow("folder in the file's place") << false;
}

// Both rows make opening the file fail, once because its folder is missing and once because a
// folder has its name. The list and the panel must get the line all the same.
void TestLogFile::unwritableFileLosesOnlyFileLine()
{
    QFETCH(bool, folderMissing);
    if (folderMissing)
        m_log->setPath(m_dir->path() + QStringLiteral("/missing/deeper"));
    else
        QVERIFY(QDir().mkdir(m_log->FullFilename()));

    m_log->AddLog(QStringLiteral("still shown"));

    QCOMPARE(m_list.rows, QStringList{QStringLiteral("07:08:09 still shown")});
    QCOMPARE(m_panel.shown, QStringLiteral("still shown"));
    // Holds for both rows; exists() would be true for the folder that stands in the file's place.
    QCOMPARE(QFileInfo(m_log->FullFilename()).isFile(), false);
    QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/missing"))); // the log creates no folder
}

void TestLogFile::throwingMirrorStillWritesFile()
{
    ThrowingList broken;
    m_log->ListBoxControl(&broken);
    // An exception that escaped AddLog() would end the test here, so the log has to catch it and
    // go on to the panel and the file.
    m_log->AddLog(QStringLiteral("written"));
    QCOMPARE(m_panel.shown, QStringLiteral("written"));
    QCOMPARE(fileBytes(m_log->FullFilename()), QByteArray("05/03/2026 07:08:09   written\r\n"));
}

// The prefix is joined with a colon and a blank, unless it is empty or already ends in a blank.
// The error number follows its text in brackets.
void TestLogFile::errorLine_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("prefix") << "SaveSettings" << QByteArray("SaveSettings: Disk full(61)");
    QTest::newRow("prefix ending in a blank")
        << "Couldn't create message file " << QByteArray("Couldn't create message file Disk full(61)");
    QTest::newRow("no prefix") << "" << QByteArray("Disk full(61)");
}

void TestLogFile::errorLine()
{
    QFETCH(QString, prefix);
    QFETCH(QByteArray, text);
    ErrorRecord pending{61, QStringLiteral("Disk full")};

    m_log->AddErrorLog(pending, prefix);

    QCOMPARE(LogTexts(ReadLogLines(m_log->FullFilename())), QByteArrayList{text});
    // Logging an error uses it up: AddErrorLog() clears the caller's record.
    QVERIFY(!pending.isSet());
}

// The record is cleared even though nothing is written; otherwise turning logging off would leave
// an old error pending.
void TestLogFile::errorClearedWhenLoggingOff()
{
    m_log->setLoggingEnabled(false);
    ErrorRecord pending{61, QStringLiteral("Disk full")};
    m_log->AddErrorLog(pending, QStringLiteral("SaveSettings"));
    QVERIFY(!pending.isSet());
    QVERIFY(!QFile::exists(m_log->FullFilename()));
    QVERIFY(m_list.rows.isEmpty());
}

void TestLogFile::logFileIsPrivate()
{
    // At level 4 the log holds message traffic.
    const UmaskScope usual;
    m_log->AddLog(QStringLiteral("first line"), 0);
    QCOMPARE(FileMode(m_log->FullFilename()), mode_t(0600));

    // One left readable by an earlier run is made private when the log is opened on it.
    ::chmod(QFile::encodeName(m_log->FullFilename()).constData(), 0644);
    clsLogFile again(m_clock);
    again.setPath(m_dir->path());
    // Checked before this second log adds a line, so the mode cannot be the work of AddLog().
    QCOMPARE(FileMode(again.FullFilename()), mode_t(0600));

    // Rotation starts a new file: private too.
    again.setMaxFileSize(1);
    // The limit of 1 byte is already passed by "first line", so this call rotates. The clock
    // stands still, so the next call finds the rotated name taken and appends, which leaves two
    // files to check.
    again.AddLog(QStringLiteral("rotates"), 0);
    again.AddLog(QStringLiteral("into a new file"), 0);
    const QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
    // Without this the loop would also pass if no rotation had taken place.
    QVERIFY(files.size() >= 2);
    for (const QString &file : files)
        QCOMPARE(FileMode(m_dir->filePath(file)), mode_t(0600));
}

// The list and the panel are fakes, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
