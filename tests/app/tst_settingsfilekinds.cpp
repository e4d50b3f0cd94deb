#include "support/EngineFixtures.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/ProgramUnderTest.h"
#include "support/gui/PanelRig.h"
#include "common/AtomicFile.h"
#include "engine/AccountStore.h"
#include "engine/SettingsFile.h"
#include "engine/clsPOP.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QListView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

// What stands at POPTransfer.ini, or where its links lead: what a start
// reads, and where a save writes the file and puts its copies.
namespace {
constexpr char kChildSwitch[] = "--change-settings-as-child";

// A wait that must end on its own ends well within this on a busy machine.
constexpr int kMarginMs = 20000;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

// One account, the way the program writes it; `damaged` claims one more.
QByteArray settingsText(bool damaged = false)
{
    EngineSettings settings;
    settings.DefaultSMTPServer = "smtp.example";
    settings.DefaultSMTPPort = 25;
    AccountList accounts;
    auto account = std::make_shared<AccountRecord>();
    account->POPAddress = "pop.example";
    account->FriendlyName = "Account 1";
    account->POPPort = 110;
    accounts.push_back(account);
    QByteArray text = WriteSettingsText(settings, accounts);
    if (damaged)
        text.replace(0, text.indexOf("\r\n"), "2, 10");
    return text;
}

bool holdsChange(const QString &path) { return fileBytes(path).contains("\r\nnew.example\r\n"); }

bool makeLink(const QString &at, const QString &text)
{
    return ::symlink(QFile::encodeName(text).constData(), QFile::encodeName(at).constData()) == 0;
}

QString linkText(const QString &at)
{
    char text[4096];
    const ssize_t n = ::readlink(QFile::encodeName(at).constData(), text, sizeof text);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(text, n));
}

// A character device with /dev/null's numbers, made where the test says.
bool makeDeviceNode(const QString &at)
{
    return ::mknod(QFile::encodeName(at).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// Every entry under `root`, links not followed, copies' stamps as "*".
QStringList entriesUnder(const QString &root)
{
    static const QRegularExpression stamp(QStringLiteral("\\.(unsaved|damaged)-\\d{8}-\\d{6}(-\\d+)?$"));
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString name = it.next().mid(root.size() + 1);
        out.append(name.replace(stamp, QStringLiteral(".\\1-*")));
    }
    out.sort();
    return out;
}

QString onlyCopy(const QString &folder, const char *kind)
{
    const QStringList found = QDir(folder).entryList(QStringList{QString("POPTransfer.ini.") + kind + "-*"},
                                                     QDir::Files);
    return found.size() == 1 ? folder + "/" + found.at(0) : QString();
}

// The child's part in unwritableFolderAsNobody: a start and a changed save
// on `data`, its log lines on standard output.
int changeSettingsAsChild(const QString &data)
{
    LogCapture log;
    {
        AccountStore store(data, data, nullptr);
        std::cout << "accounts " << store.accountCount() << "\n";
        store.settings().DefaultSMTPServer = "new.example";
        store.writeSettingsFile();
    }
    for (const QString &line : log.lines)
        std::cout << "log " << line.toStdString() << "\n";
    return 0;
}

// Lets go of a FIFO's blocked reader or a held lock once `limit` has passed,
// so that a build that waits forever fails the test instead of hanging it.
class Failsafe {
public:
    Failsafe(int limitMs, std::function<void()> act)
        : m_thread([this, limitMs, act = std::move(act)] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_finished; })) {
                  fired = true;
                  act();
              }
          })
    {
    }
    ~Failsafe() { finish(); }
    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<bool> fired{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};
}

class TestSettingsFileKinds : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void kindsAtStart_data();
    void kindsAtStart();
    void kindsAtWrite_data();
    void kindsAtWrite();
    void lockHeldByAnother_data();
    void lockHeldByAnother();
    void unwritableFolderAsNobody();
};

// The program itself on a settings file that is no regular file: it ends
// at once with status 1, saying what stands there, and leaves it as it was.
void TestSettingsFileKinds::kindsAtStart_data()
{
    QTest::addColumn<QString>("kind");  // "fifo", "device"
    QTest::addColumn<bool>("linked");   // POPTransfer.ini is a link to it
    QTest::addColumn<QString>("said");
    QTest::newRow("FIFO") << "fifo" << false << "a FIFO (named pipe), not a regular file";
    QTest::newRow("link to a FIFO") << "fifo" << true << "a FIFO (named pipe), not a regular file";
    QTest::newRow("link to a device node") << "device" << true << "a character device, not a regular file";
}

void TestSettingsFileKinds::kindsAtStart()
{
    QFETCH(QString, kind);
    QFETCH(bool, linked);
    QFETCH(QString, said);
    QTemporaryDir home;
    const QString data = home.filePath("data");
    const QString path = data + "/POPTransfer.ini";
    QVERIFY(QDir().mkpath(data) && QDir().mkpath(home.filePath("elsewhere")));
    const QString node = linked ? home.filePath("elsewhere/node") : path;
    if (kind == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(node).constData(), 0600) == 0);
    } else if (!makeDeviceNode(node)) {
        QSKIP(qPrintable("mknod refused here: " + QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (linked)
        QVERIFY(makeLink(path, "../elsewhere/node"));
    struct stat before{};
    QVERIFY(::stat(QFile::encodeName(node).constData(), &before) == 0);

    FakeSystemctl systemctl;
    PeerProcess program;
    QVERIFY(StartProgram(program, data, home.filePath("config"), systemctl));
    QTRY_VERIFY_WITH_TIMEOUT(!program.running(), kMarginMs);
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 1);
    const QByteArray line = "settings file " + QFile::encodeName(path) + " cannot be read: " + said.toLatin1();
    QVERIFY2(program.output().contains("Tidewell: the " + line + "\n"), program.output().constData());
    QVERIFY(LogTexts(ReadLogLines(data + "/Tidewell.log")).contains("The " + line));

    struct stat after{};
    QVERIFY(::stat(QFile::encodeName(node).constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_rdev, before.st_rdev);
    if (linked)
        QCOMPARE(linkText(path), QString("../elsewhere/node"));
    QVERIFY(!QFile::exists(data + "/MessageLog.mdb")); // stopped before the database
    QCOMPARE(QDir(data).entryList(QStringList{"POPTransfer.ini.*"}, QDir::AllEntries | QDir::System),
             QStringList());
}

// A start and a changed save through the engine's store. Paths are under a
// fresh folder; the store's data folder is "data". "a>b" makes a link a
// holding b.
void TestSettingsFileKinds::kindsAtWrite_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("file");      // the regular file at start; none: no file
    QTest::addColumn<bool>("damaged");      // it claims an account more than it holds
    QTest::addColumn<QString>("during");    // put in place while the store runs: "fifo", "device"
    QTest::addColumn<int>("read");          // accounts read
    QTest::addColumn<QString>("written");   // the file the change is written to; none: not written
    QTest::addColumn<QStringList>("after"); // every entry afterwards
    QTest::addColumn<QString>("logged");    // a line that says where the settings went

    // The data folder a link (kept with other dotfiles), the file a
    // relative link whose `..` climbs from the data folder's real place.
    const QStringList dotfiles{"real/tidewell", "real/dotfiles"};
    const QStringList dotLinks{"data>real/tidewell", "real/tidewell/POPTransfer.ini>../dotfiles/POPTransfer.ini"};
    const QStringList dotAfter{"data", "real", "real/dotfiles", "real/dotfiles/POPTransfer.ini", "real/tidewell",
                               "real/tidewell/POPTransfer.ini"};
    QTest::newRow("linked data folder, relative link with ..")
        << dotfiles << dotLinks << "real/dotfiles/POPTransfer.ini" << false << "" << 1
        << "real/dotfiles/POPTransfer.ini" << dotAfter << "";
    QTest::newRow("linked data folder, damaged file")
        << dotfiles << dotLinks << "real/dotfiles/POPTransfer.ini" << true << "" << 1
        << "real/dotfiles/POPTransfer.ini" << dotAfter + QStringList{"real/dotfiles/POPTransfer.ini.damaged-*"}
        << "Settings file {root}/real/dotfiles/POPTransfer.ini not read as it stands: reading stopped at line 35; "
           "the file as it was is kept as {copy}";
    QTest::newRow("linked data folder, dangling link")
        << dotfiles << dotLinks << "" << false << "" << 0 << "real/dotfiles/POPTransfer.ini" << dotAfter << "";
    // Each relative link read from its own folder's real place: "conf" is
    // itself a link, so the second `..` climbs inside "deep".
    QTest::newRow("link to a link, each relative, through linked folders")
        << QStringList{"real/tidewell", "real/deep/conf", "real/deep/dotfiles"}
        << QStringList{"data>real/tidewell", "real/conf>deep/conf",
                       "real/tidewell/POPTransfer.ini>../conf/current.ini",
                       "real/deep/conf/current.ini>../dotfiles/POPTransfer.ini"}
        << "real/deep/dotfiles/POPTransfer.ini" << false << "" << 1 << "real/deep/dotfiles/POPTransfer.ini"
        << QStringList{"data", "real", "real/conf", "real/deep", "real/deep/conf", "real/deep/conf/current.ini",
                       "real/deep/dotfiles", "real/deep/dotfiles/POPTransfer.ini", "real/tidewell",
                       "real/tidewell/POPTransfer.ini"}
        << "";
    // No longer a regular file at the save: never opened to wait on, never
    // replaced; the settings go beside it.
    QTest::newRow("FIFO put in its place while running")
        << QStringList{"data"} << QStringList() << "data/POPTransfer.ini" << false << "fifo" << 1 << ""
        << QStringList{"data", "data/POPTransfer.ini", "data/POPTransfer.ini.unsaved-*"}
        << "Settings file {root}/data/POPTransfer.ini cannot be read to compare it before writing: a FIFO (named "
           "pipe), not a regular file; this program's settings are saved as {copy}";
    QTest::newRow("device node put in its place while running")
        << QStringList{"data"} << QStringList() << "data/POPTransfer.ini" << false << "device" << 1 << ""
        << QStringList{"data", "data/POPTransfer.ini", "data/POPTransfer.ini.unsaved-*"}
        << "Settings file {root}/data/POPTransfer.ini cannot be read to compare it before writing: a character "
           "device, not a regular file; this program's settings are saved as {copy}";
}

void TestSettingsFileKinds::kindsAtWrite()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, links);
    QFETCH(QString, file);
    QFETCH(bool, damaged);
    QFETCH(QString, during);
    QFETCH(int, read);
    QFETCH(QString, written);
    QFETCH(QStringList, after);
    QFETCH(QString, logged);
    after.sort();
    QTemporaryDir home;
    const QString root = home.path();
    for (const QString &folder : folders)
        QVERIFY(QDir().mkpath(root + "/" + folder));
    for (const QString &link : links)
        QVERIFY(makeLink(root + "/" + link.section('>', 0, 0), link.section('>', 1)));
    if (!file.isEmpty())
        QVERIFY(!WriteFileAtomically(root + "/" + file, settingsText(damaged)).isSet());
    const QString data = root + "/data";
    const QString path = data + "/POPTransfer.ini";
    LogCapture log;

    {
        AccountStore store(data, data, nullptr);
        QCOMPARE(store.accountCount(), qint16(read));
        QVERIFY(!store.settingsUnreadable().isSet());
        store.settings().DefaultSMTPServer = "new.example";
        std::optional<Failsafe> failsafe;
        if (during == "fifo") {
            QVERIFY(QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            // A reader blocked in open() goes on once a writer opens it too.
            failsafe.emplace(kMarginMs, [path] {
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            });
        } else if (during == "device") {
            QVERIFY(QFile::remove(path));
            if (!makeDeviceNode(path))
                QSKIP(qPrintable("mknod refused here: " + QString::fromLocal8Bit(std::strerror(errno))));
        }
        store.writeSettingsFile();
        if (failsafe) {
            failsafe->finish();
            QVERIFY2(!failsafe->fired, "the save blocked on the FIFO");
        }
    }

    QCOMPARE(entriesUnder(root), after);
    for (const QString &link : links) // each link stays as it was made
        QCOMPARE(linkText(root + "/" + link.section('>', 0, 0)), link.section('>', 1));
    if (!written.isEmpty())
        QVERIFY2(holdsChange(root + "/" + written), fileBytes(root + "/" + written).constData());
    if (during == "fifo")
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    if (!logged.isEmpty()) {
        const QString kind = logged.contains(" not read as it stands") ? "damaged" : "unsaved";
        const QString at = root + "/" + after.filter("." + kind + "-*").value(0).section('/', 0, -2);
        const QString copy = onlyCopy(at, qPrintable(kind));
        QVERIFY(!copy.isEmpty());
        QString line = logged;
        line.replace("{root}", root).replace("{copy}", copy);
        QVERIFY2(log.countOf(line) == 1, qPrintable(log.lines.join('\n')));
        if (kind == "damaged")
            QCOMPARE(fileBytes(copy), settingsText(true));
        else
            QVERIFY(holdsChange(copy));
    }
    QVERIFY2(!log.anyStartsWith("Write POP account to disk"), qPrintable(log.lines.join('\n')));

    // The next start reads what was written, whole: no second copy.
    if (!written.isEmpty()) {
        log.clear();
        AccountStore again(data, data, nullptr);
        QCOMPARE(again.settings().DefaultSMTPServer, QByteArray("new.example"));
        QVERIFY(again.readWhole());
        QCOMPARE(entriesUnder(root), after);
    }
}

// Another program holds its lock on the file while the window saves: the
// window waits a few seconds for it, then keeps the settings beside the file
// and says so in its list.
void TestSettingsFileKinds::lockHeldByAnother_data()
{
    QTest::addColumn<bool>("atClose"); // the engine's own save as the window closes; else Apply
    QTest::newRow("at Apply") << false;
    QTest::newRow("at close") << true;
}

void TestSettingsFileKinds::lockHeldByAnother()
{
    QFETCH(bool, atClose);
    PanelRig rig([](clsPOP &engine) { engine.setDefaultSMTPHELO("old.test"); });
    const QString path = rig.settingsFile();
    const QByteArray before = fileBytes(path);
    QVERIFY(before.contains("\r\nold.test\r\n"));

    // The other program's lock, on a file description of its own.
    const int held = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
    Failsafe failsafe(3 * kMarginMs, [held] { ::flock(held, LOCK_UN); });
    QElapsedTimer took;
    if (atClose) {
        rig.engine().setDefaultSMTPHELO("new.test"); // a change the close has to write
        took.start();
        rig.window->close();
        QTRY_VERIFY_WITH_TIMEOUT(rig.window.isNull(), 3 * kMarginMs);
    } else {
        rig.clickNode("SMTP");
        rig.type("txtSMTPhelo", "new.test");
        took.start();
        rig.click("cmdApply");
    }
    const qint64 ms = took.elapsed();
    failsafe.finish();
    ::close(held);
    QVERIFY2(!failsafe.fired, "the save waited until the lock was let go");
    QVERIFY2(ms >= 5000 && ms < 5000 + kMarginMs, qPrintable(QString::number(ms)));

    QCOMPARE(fileBytes(path), before);
    const QString copy = onlyCopy(rig.dataPath(), "unsaved");
    QVERIFY(!copy.isEmpty());
    QVERIFY(fileBytes(copy).contains("\r\nnew.test\r\n"));
    const QString line = "Settings file " + path
                         + " is still locked by another program after 5 seconds, so it is not written; this "
                           "program's settings are saved as "
                         + copy;
    QCOMPARE(rig.logTexts().count(line.toUtf8()), 1);
    if (atClose)
        return;
    // Shown in the window's activity list, as other write errors are.
    const QAbstractItemModel *rows = rig.control<QListView>("lstLog")->model();
    int shown = 0;
    for (int i = 0; i < rows->rowCount(); ++i)
        shown += rows->index(i, 0).data().toString().section(' ', 1) == line;
    QCOMPARE(shown, 1);
}

// Run as nobody, the settings file a link into a folder that is not its
// own: the change goes to its data folder, and the log names the file that
// could not be written.
void TestSettingsFileKinds::unwritableFolderAsNobody()
{
    if (::geteuid() != 0)
        QSKIP("a child is started as nobody by root only");
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty())
        QSKIP("no setpriv to start a child as nobody");
    QTemporaryDir home;
    const QString root = home.path();
    const QByteArray rootName = QFile::encodeName(root);
    const QString data = root + "/data", theirs = root + "/theirs";
    QVERIFY(QDir().mkpath(data) && QDir().mkpath(theirs));
    const uid_t nobody = 65534;
    QVERIFY(::chmod(rootName.constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(data).constData(), nobody, nobody) == 0);
    const QString target = theirs + "/POPTransfer.ini";
    QVERIFY(!WriteFileAtomically(target, settingsText()).isSet());
    QVERIFY(::chown(QFile::encodeName(target).constData(), nobody, nobody) == 0); // readable by it
    QVERIFY(makeLink(data + "/POPTransfer.ini", "../theirs/POPTransfer.ini"));

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                          QCoreApplication::applicationFilePath(), kChildSwitch, data});
    QVERIFY(child.waitForFinished(kMarginMs));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains("accounts 1\n"), qPrintable(output));

    QCOMPARE(fileBytes(target), settingsText());
    QCOMPARE(QDir(theirs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"POPTransfer.ini"});
    const QString copy = onlyCopy(data, "unsaved");
    QVERIFY2(!copy.isEmpty(), qPrintable(output));
    QVERIFY(holdsChange(copy));
    QVERIFY2(output.contains("log Write POP account to disk: " + target + ": Permission denied(13)\n"),
             qPrintable(output));
    const QRegularExpression said("log Settings file " + QRegularExpression::escape(target)
                                  + " could not be written; this program's settings could not be saved as "
                                  + QRegularExpression::escape(target)
                                  + "\\.unsaved-[-0-9]+: Permission denied, so they are saved as "
                                  + QRegularExpression::escape(copy) + "\n");
    QVERIFY2(said.match(output).hasMatch(), qPrintable(output));
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kChildSwitch) == 0) {
        QCoreApplication app(argc, argv);
        UsePrivateSettingsStore();
        return changeSettingsAsChild(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    TestSettingsFileKinds test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsfilekinds.moc"
