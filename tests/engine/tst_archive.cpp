/*
 * Runs SaveMailMessage, directly or through clsPOP, on real folders and checks that a message
 * appears under its name whole or not at all, and that an existing copy is kept. A copy is first
 * written to a hidden ".archive-" temporary and then moved to its name, so the tests look at both
 * the final file and the temporaries left. Failures come from a full tmpfs, a file size limit,
 * simulated call errors, append-only folders, or this program started again as a child that the
 * system kills.
 */
#include "support/EngineFixtures.h"
#include "support/FileModes.h"
#include "support/SmallTmpfs.h"
#include "common/DataPath.h"
#include "common/FileRoutines.h"
#include "engine/Archive.h"
#include "engine/clsPOP.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <optional>
#include <sys/resource.h>

namespace {
const QString kFileName = QStringLiteral("97x98x99x13x10.eml");
// The leading dot and the lone byte E9, which is not valid UTF-8 here, show whether the bytes are
// archived unchanged. Unstuffing the dot or converting the message to text and back would alter
// them.
const QByteArray kMessage("From: a@example\r\nSubject: x\r\n\r\n.leading dot\r\nbody\xe9\r\n");

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Host and user matter for the subfolder name only when the friendly name is empty.
AccountRecord account(const QByteArray &friendly, const QByteArray &host = "pop.example",
                      const QByteArray &user = "alice")
{
    AccountRecord a;
    a.FriendlyName = friendly;
    a.POPAddress = host;
    a.POPusername = user;
    return a;
}

// An empty folder selects the default, the Messages folder below the data folder passed to
// SaveMailMessage.
EngineSettings archiving(const QString &folder, bool subfolders)
{
    EngineSettings s;
    s.DebugSaveMessages = true;
    s.DebugSaveMessageFolder = folder.toUtf8();
    s.DebugSaveMessageSubfolders = subfolders;
    return s;
}

// A message of 9.6 MB, as a large attachment makes it.
QByteArray largeMessage()
{
    QByteArray message("From: a@example\r\nSubject: large\r\n\r\n");
    // Whole lines of 78 bytes are added until the size reaches 9600000, well past kCutAt, so the
    // child's limit strikes midway through the message.
    const QByteArray line = QByteArray(76, 'Q') + "\r\n";
    while (message.size() < 9600000)
        message += line;
    return message;
}

QStringList temporariesIn(const QString &folder)
{
    // The names start with a dot, so without QDir::Hidden the list would always be empty.
    return QDir(folder).entryList({".archive-*"}, QDir::Files | QDir::Hidden);
}

// Folders under `chattr +a` for the life of the object: files can be made
// and linked there, but not renamed or removed.
class AppendOnlyFolders {
public:
    explicit AppendOnlyFolders(const QStringList &folders) : m_folders(folders)
    {
        // QProcess::execute returns a negative value if chattr cannot be started, so a missing
        // tool also counts as not set.
        m_set = QProcess::execute("chattr", QStringList{"+a"} + folders) == 0;
    }
    // The flag has to go before the folders can be deleted, so this object must be destroyed
    // before the QTemporaryDir that holds them.
    ~AppendOnlyFolders() { QProcess::execute("chattr", QStringList{"-a"} + m_folders); }
    bool set() const { return m_set; }

private:
    QStringList m_folders;
    bool m_set = false;
};

// The size in bytes, 2 MiB, at which the child is stopped and to which the planted temporary is
// cut.
constexpr rlim_t kCutAt = 2097152;

// Child mode: archive the large message into `folder` and be killed by the
// system when the file reaches 2 MiB (SIGXFSZ), as a kill midway would.
int archiveUntilKilled(const QString &folder)
{
    // The child returns from main before initTestCase could run, so it needs its own place for
    // settings, inside the test's folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/config"));
    // The kill is intended, so no core file should be written for it.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // An ignored signal stays ignored in a started program. Then the write would fail with EFBIG
    // and the child would clean up and live on, so the default action is restored.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{kCutAt, kCutAt};
    // From here on the limit holds for whatever file this process writes, so it is set last, just
    // before the save.
    setrlimit(RLIMIT_FSIZE, &limit);
    SaveMailMessage(archiving(folder, false), account("Home"), largeMessage(), kFileName, kArchiveSaveFolder, folder);
    return 0; // not reached when the limit did its work
}
}

class TestArchive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void defaultFolderWithParents();
    void archivingOff();
    void subfolders_data();
    void subfolders();
    void neverOverwrites();
    void folderThatCannotBeCreated();
    void failedWriteLeavesNoPartialFile_data();
    void failedWriteLeavesNoPartialFile();
    void cutOffCopyNeverInPlace_data();
    void cutOffCopyNeverInPlace();
    void temporaryGoesWhenADayOld_data();
    void temporaryGoesWhenADayOld();
    void moveRefused_data();
    void moveRefused();
    void temporaryNotRemoved_data();
    void temporaryNotRemoved();
};

void TestArchive::defaultFolderWithParents()
{
    EngineTestFolders folders;
    const UmaskScope usual;
    clsPOP::Environment environment = folders.environment();
    // Neither "not" nor "yet" exists, so the save has to create both of them as well as Messages.
    environment.dataFolder = folders.dataPath() + "/not/yet";
    clsPOP engine(environment);
    engine.setDebugSaveMessages(true);
    engine.SaveMailMessage(account("Home"), kMessage, kFileName);
    QCOMPARE(contents(folders.dataPath() + "/not/yet/Messages/" + kFileName), kMessage);
    // Archived mail is its user's alone.
    QCOMPARE(FileMode(folders.dataPath() + "/not/yet/Messages/" + kFileName), mode_t(0600));
    // The parents made on the way must be as private as the last folder.
    for (const char *made : {"/not", "/not/yet", "/not/yet/Messages"})
        QCOMPARE(FileMode(folders.dataPath() + made), mode_t(0700));
}

void TestArchive::archivingOff()
{
    QTemporaryDir tmp;
    EngineSettings s = archiving(tmp.path() + "/arch", false);
    s.DebugSaveMessages = false;
    LogCapture log;
    SaveMailMessage(s, account("Home"), kMessage, kFileName, kArchiveSaveFolder, tmp.path());
    // With archiving off not even the folder is created.
    QVERIFY(!QFileInfo::exists(tmp.path() + "/arch"));
    QVERIFY(log.rows().isEmpty());
}

void TestArchive::subfolders_data()
{
    QTest::addColumn<QString>("folderSetting"); // "" for the default folder
    QTest::addColumn<QByteArray>("friendly");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("expected"); // below the archive folder
    QTest::newRow("friendly name") << "arch" << QByteArray("Home") << QByteArray("pop.example")
                                   << QByteArray("alice") << "arch/Home";
    // The slash at the end of the setting must not change the path. With no friendly name, host
    // and user are joined by a hyphen.
    QTest::newRow("host and user") << "arch/" << QByteArray() << QByteArray("pop.example") << QByteArray("alice")
                                   << "arch/pop.example-alice";
    QTest::newRow("default folder") << "" << QByteArray("Home") << QByteArray() << QByteArray()
                                    << "data/Messages/Home";
    // Each slash becomes an underscore, so the name stays a single folder and cannot climb. Dots
    // within a longer name are kept.
    QTest::newRow("climbing name") << "arch" << QByteArray("../../escape") << QByteArray() << QByteArray()
                                   << "arch/.._.._escape";
    // This name holds no slash but would still mean the parent folder, so its dots are replaced
    // too.
    QTest::newRow("parent name") << "arch" << QByteArray("..") << QByteArray() << QByteArray() << "arch/__";
    // The parts are joined first, giving "..-/../x", and only then made into a folder name. The
    // joined text is not "..", so its dots stay.
    QTest::newRow("climbing user") << "arch" << QByteArray() << QByteArray("..") << QByteArray("/../x")
                                   << "arch/..-_.._x";
}

void TestArchive::subfolders()
{
    QFETCH(QString, folderSetting);
    QFETCH(QByteArray, friendly);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, user);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString setting = folderSetting.isEmpty() ? QString() : tmp.path() + "/" + folderSetting;
    SaveMailMessage(archiving(setting, true), account(friendly, host, user), kMessage, kFileName,
                    kArchiveSaveFolder, tmp.path() + "/data");
    QCOMPARE(contents(tmp.path() + "/" + expected + "/" + kFileName), kMessage);
    // Nothing else was written anywhere in or above the temporary folder.
    QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
    // The one entry is "arch" or "data", so a folder setting also keeps the default folder from
    // being made.
    QCOMPARE(QDir(tmp.path()).entryList(all).size(), 1);
    // From "arch", the climbing name "../../escape" would end up beside the temporary folder
    // itself.
    QVERIFY(!QFileInfo::exists(QFileInfo(tmp.path()).dir().filePath("escape")));
}

void TestArchive::neverOverwrites()
{
    QTemporaryDir tmp;
    const EngineSettings s = archiving(tmp.path(), false);
    LogCapture log;
    // A global-mailbox message handed over for three recipients, then again in a later session.
    for (int i = 0; i < 3; ++i)
        SaveMailMessage(s, account("Home"), kMessage, kFileName, kArchiveSaveFolder, tmp.path());
    SaveMailMessage(s, account("Home"), "different text", kFileName, kArchiveSaveFolder, tmp.path());
    QCOMPARE(contents(tmp.path() + "/" + kFileName), kMessage);
    // Four saves under one name: the first writes, and the other three each log a line, whether or
    // not the text is the same.
    QCOMPARE(log.countOf(kFileName + " already exists in message store"), 3);
}

void TestArchive::folderThatCannotBeCreated()
{
    QTemporaryDir tmp;
    // A plain file in the middle of the path stops the folder from being made even for root, whom
    // permissions would not stop.
    QFile blocker(tmp.path() + "/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = tmp.path() + "/file/arch";
    LogCapture log;
    SaveMailMessage(archiving(folder, false), account("Home"), kMessage, kFileName, kArchiveSaveFolder, tmp.path());
    // The whole log is compared, so the save has to stop here without a second message about the
    // file.
    QCOMPARE(log.rows(), QStringList{"Couldn't create path to save messages: " + folder});
}

void TestArchive::failedWriteLeavesNoPartialFile_data()
{
    QTest::addColumn<bool>("fullDisk"); // else a file-size limit
    QTest::addColumn<int>("reason");    // errno whose text the log line must give
    QTest::newRow("full disk") << true << ENOSPC;
    QTest::newRow("file size limit") << false << EFBIG;
}

void TestArchive::failedWriteLeavesNoPartialFile()
{
    QFETCH(bool, fullDisk);
    QFETCH(int, reason);
    SmallTmpfs disk;
    if (fullDisk && !disk.mounted())
        QSKIP("cannot mount a tmpfs here");
    QTemporaryDir other;
    const QString archive = fullDisk ? disk.path() : other.path();
    const EngineSettings s = archiving(archive, false);
    LogCapture log;
    {
        // The limit exists only in the row that needs it, and leaving the scope lifts it before
        // the second attempt.
        std::optional<FileSizeLimit> limit;
        if (fullDisk)
            QVERIFY(disk.fill());
        else
            limit.emplace(10);
        SaveMailMessage(s, account("Home"), kMessage, kFileName, kArchiveSaveFolder, archive);
    }
    // The system's own reason, not the "no error" left once the file is closed.
    QVERIFY2(log.anyStartsWith("Create message file error (" + kFileName + "): "
                               + QString::fromLocal8Bit(std::strerror(reason)) + "("),
             qPrintable(log.rows().join('\n')));
    QVERIFY(!QFileInfo::exists(archive + "/" + kFileName));

    // The next attempt, with room again, writes the whole message.
    disk.release();
    SaveMailMessage(s, account("Home"), kMessage, kFileName, kArchiveSaveFolder, archive);
    // This also shows that the failed attempt left nothing under the name, since an existing file
    // would have kept the message out.
    QCOMPARE(contents(archive + "/" + kFileName), kMessage);
}

void TestArchive::cutOffCopyNeverInPlace_data()
{
    QTest::addColumn<bool>("writerKilled"); // else the writer still runs
    QTest::newRow("writer killed at 2 MiB") << true;
    QTest::newRow("temporary of a running writer") << false;
}

// A copy appears under its name only whole: a writer killed midway leaves
// no cut-off .eml that would keep the complete one out.
void TestArchive::cutOffCopyNeverInPlace()
{
    QFETCH(bool, writerKilled);
    QTemporaryDir tmp;
    const QString folder = tmp.path();
    const QByteArray message = largeMessage();
    if (writerKilled) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same program. With exactly these two arguments main runs the child mode
        // instead of the tests.
        child.start(QCoreApplication::applicationFilePath(), {"--archive-until-killed", folder});
        QVERIFY(child.waitForFinished(120000));
        // A child that got past the limit would return 0 and count as a normal exit, so this
        // proves that a signal ended it.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFileInfo::exists(folder + "/" + kFileName));
        // The killed writer could not tidy up, so its temporary is still there while the final
        // name is free.
        QCOMPARE(temporariesIn(folder).size(), 1);
    } else {
        // The name follows the pattern of a real temporary, the writer's pid and then a hex
        // number, with the pid of this running process.
        QFile planted(folder + "/.archive-" + QString::number(QCoreApplication::applicationPid()) + "-1f");
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write(message.left(kCutAt));
    }

    LogCapture log;
    SaveMailMessage(archiving(folder, false), account("Home"), message, kFileName, kArchiveSaveFolder, folder);
    QVERIFY(contents(folder + "/" + kFileName) == message);
    QCOMPARE(log.countOf(kFileName + " already exists in message store"), 0);
    // A temporary goes only once it has not changed for a day, whoever wrote it.
    QCOMPARE(temporariesIn(folder).size(), 1);
    // Moves the sweep's clock instead of waiting: 60 seconds past the age limit make the leftover
    // old enough. The save that follows, under a new name, does the removal.
    const ScopedSweepClockShift dayLater(kLeftoverAgeSeconds + 60);
    SaveMailMessage(archiving(folder, false), account("Home"), message, "2.eml", kArchiveSaveFolder, folder);
    QCOMPARE(contents(folder + "/2.eml"), message);
    QCOMPARE(temporariesIn(folder), QStringList());
    QVERIFY(log.rows().isEmpty());
}

void TestArchive::temporaryGoesWhenADayOld_data()
{
    // %1 in a name: the writer's pid.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("visibleWriter"); // its pid is this process's, else no process has it here
    QTest::addColumn<int>("hoursUnchanged");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("unlink"); // errno removing a file fails with (0: it works)
    // Ages of 0, 23 and 25 hours lie around the limit of one day; only the last is past it.
    QTest::newRow("fresh, writer not seen") << ".archive-%1-1f" << false << 0 << false << 0;
    QTest::newRow("23 hours, writer not seen") << ".archive-%1-1f" << false << 23 << false << 0;
    QTest::newRow("a day, writer not seen") << ".archive-%1-1f" << false << 25 << true << 0;
    // A running process with that pid does not protect an old file.
    QTest::newRow("a day, writer running") << ".archive-%1-c0ffee" << true << 25 << true << 0;
    QTest::newRow("fresh, writer running") << ".archive-%1-c0ffee" << true << 0 << false << 0;
    // A name has to fit exactly: a decimal pid, a hyphen, then lower-case hex and nothing more.
    // The next four rows each break that and are kept however old they are.
    QTest::newRow("a day, no pid") << ".archive-x-1f" << false << 25 << false << 0;
    QTest::newRow("a day, capital hex") << ".archive-%1-1F" << false << 25 << false << 0;
    QTest::newRow("a day, archived copy") << ".archive-%1-1f.eml" << false << 25 << false << 0;
    QTest::newRow("a day, other file") << "notes.txt" << false << 25 << false << 0;
    // The file is old enough, but the removal fails, so it stays and the reason is logged.
    QTest::newRow("a day, removal refused") << ".archive-%1-1f" << false << 25 << false << EPERM;
}

// A writer in another pid namespace or on another machine sharing the
// folder is not seen from here, so the pid in a temporary's name proves
// nothing: only a day without change shows that nobody writes it.
void TestArchive::temporaryGoesWhenADayOld()
{
    QFETCH(QString, name);
    QFETCH(bool, visibleWriter);
    QFETCH(int, hoursUnchanged);
    QFETCH(bool, removed);
    QFETCH(int, unlink);
    QTemporaryDir tmp;
    // Linux gives out pids of at most 4194304, so no process can have this one.
    const qint64 pid = visibleWriter ? QCoreApplication::applicationPid() : 2147483646;
    const QString planted = name.arg(pid);
    {
        QFile file(tmp.filePath(planted));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        file.write("part of a message");
    }
    LogCapture log;
    const ScopedSweepClockShift later(qint64(hoursUnchanged) * 3600);
    // Only unlink fails. The new copy is moved by renameat2 and needs no unlink, so the fault hits
    // just the removal of the planted file.
    const ScopedFileCallFaults faults({0, 0, 0, unlink});
    SaveMailMessage(archiving(tmp.path(), false), account("Home"), kMessage, kFileName, kArchiveSaveFolder, tmp.path());
    QCOMPARE(contents(tmp.filePath(kFileName)), kMessage);
    QCOMPARE(QFileInfo::exists(tmp.filePath(planted)), !removed);
    // Counts the new copy and, where it is kept, the planted file; a temporary of the save itself
    // would be one too many.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), removed ? 1 : 2);
    QCOMPARE(log.rows().join('\n'), unlink == 0 ? QString()
                                                 : "Archive: cannot remove temporary files in " + tmp.path()
                                                       + ": " + QString::fromLocal8Bit(std::strerror(unlink)));
}

void TestArchive::moveRefused_data()
{
    QTest::addColumn<int>("renameat2"); // errno each call fails with (0: it runs)
    QTest::addColumn<int>("link");
    QTest::addColumn<int>("rename");
    QTest::addColumn<QString>("logged"); // "" when the copy is in place
    // Each refused call leads to the next way of moving: renameat2 without replacing, then link,
    // then plain rename. As long as one works, nothing is logged.
    QTest::newRow("no flag (FUSE)") << EINVAL << 0 << 0 << "";
    QTest::newRow("flag refused with EPERM") << EPERM << 0 << 0 << "";
    QTest::newRow("neither flag nor link (rclone, s3fs)") << EPERM << EPERM << 0 << "";
    QTest::newRow("neither, ENOSYS and ENOTSUP") << ENOSYS << ENOTSUP << 0 << "";
    // With no way left the message is not archived. Its temporary can still be removed, so the
    // folder ends up empty.
    QTest::newRow("nothing moves") << EPERM << EPERM << EPERM
                                   << "Create message file error (" + kFileName + "): Operation not permitted(1)";
}

// Where the file system cannot move without replacing, the copy still
// reaches its name, and a later one still finds it there.
void TestArchive::moveRefused()
{
    QFETCH(int, renameat2);
    QFETCH(int, link);
    QFETCH(int, rename);
    QFETCH(QString, logged);
    QTemporaryDir tmp;
    const EngineSettings s = archiving(tmp.path(), false);
    LogCapture log;
    // The faults stay in force for the second save too, so the existing copy has to be found
    // without the no-replace flag.
    const ScopedFileCallFaults faults({renameat2, link, rename, 0});
    SaveMailMessage(s, account("Home"), kMessage, kFileName, kArchiveSaveFolder, tmp.path());
    QCOMPARE(log.rows().join('\n'), logged);
    QCOMPARE(contents(tmp.path() + "/" + kFileName), logged.isEmpty() ? kMessage : QByteArray("<missing>"));
    QCOMPARE(temporariesIn(tmp.path()), QStringList());
    if (logged.isEmpty()) {
        SaveMailMessage(s, account("Home"), "another text", kFileName, kArchiveSaveFolder, tmp.path());
        // This is the only line in the log, as the first save succeeded silently.
        QCOMPARE(log.rows(), QStringList{kFileName + " already exists in message store"});
        QCOMPARE(contents(tmp.path() + "/" + kFileName), kMessage);
    }
}

void TestArchive::temporaryNotRemoved_data()
{
    QTest::addColumn<bool>("realFolder"); // else the calls fail as they do there
    QTest::newRow("calls of an append-only folder") << false;
    QTest::newRow("folder under chattr +a") << true;
}

// A folder where nothing can be removed keeps its temporaries; the archive
// goes on there and says so once per folder.
void TestArchive::temporaryNotRemoved()
{
    QFETCH(bool, realFolder);
    QTemporaryDir tmp;
    const QString first = tmp.filePath("first");
    const QString second = tmp.filePath("second");
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
    // Both are declared after tmp and so destroyed before it: the append-only flag is gone by the
    // time the temporary folder is deleted.
    std::optional<AppendOnlyFolders> appendOnly;
    std::optional<ScopedFileCallFaults> faults;
    if (realFolder) {
        appendOnly.emplace(QStringList{first, second});
        if (!appendOnly->set())
            QSKIP("chattr +a is refused here (not root, or a file system without it)");
    } else {
        // Matches what such a folder allows: link works, while renameat2, rename and unlink are
        // refused.
        faults.emplace(FileCallFaults{EPERM, 0, EPERM, EPERM});
    }
    LogCapture log;
    // Two saves into the first folder must give one log line between them; the save into the
    // second folder gives its own.
    for (const QString &name : {QStringLiteral("1.eml"), QStringLiteral("2.eml")})
        SaveMailMessage(archiving(first, false), account("Home"), kMessage, name, kArchiveSaveFolder, tmp.path());
    SaveMailMessage(archiving(second, false), account("Home"), kMessage, "1.eml", kArchiveSaveFolder, tmp.path());
    QCOMPARE(log.rows().join('\n'), "Archive: cannot remove temporary files in " + first + ": Operation not permitted\n"
                                         "Archive: cannot remove temporary files in " + second + ": Operation not permitted");
    QCOMPARE(contents(first + "/1.eml"), kMessage);
    QCOMPARE(contents(first + "/2.eml"), kMessage);
    QCOMPARE(contents(second + "/1.eml"), kMessage);
    // Each save links its temporary to the final name and cannot remove it afterwards, so two
    // saves leave two temporaries.
    QCOMPARE(temporariesIn(first).size(), 2);
}

// Written out instead of using a QTEST macro because the child's arguments have to be handled
// before Qt Test parses the command line. The application object comes first in both modes, as the
// parent needs its file path and pid.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--archive-until-killed") == 0)
        return archiveUntilKilled(QString::fromLocal8Bit(argv[2]));
    TestArchive test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_archive.moc"
