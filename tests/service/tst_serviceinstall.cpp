/*
 * Runs whole installs and removals, with each outside party replaced by one that keeps a record:
 * systemctl calls, message boxes and log lines. A case calls prepare for the program and data
 * folders, takes a SystemdSetup from the fake, breaks one thing if a failure is wanted, acts, and
 * then compares the records with the files on disk. The data path, TIDEWELL_DATA_DIR and
 * RestartServiceOnExit belong to the whole process, so init and cleanup have to surround each row.
 */
#include "common/DataPath.h"
#include "service/ServiceExecutable.h"
#include "service/ServiceHandOver.h"
#include "service/ServiceInstall.h"
#include "service/SystemdServiceControl.h"
#include "support/FakeSystemctl.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>
#include <sys/stat.h>

// Installing and removing the service against a fake systemctl: the files
// written, the calls made, the boxes and log lines, and the failures.
class TestServiceInstall : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void installThenRemove_data();
    void installThenRemove();
    void installedUnitPassesVerify_data();
    void installedUnitPassesVerify();
    void systemdMissing_data();
    void systemdMissing();
    void installFailure_data();
    void installFailure();
    void removeWithoutCopies();
    void removeTakesTheCopyBesideTheProgram();
    void removeThatLeavesTheUnitSaysSo();

private:
    // The fake's program folder holds a runnable program and tw.conf; the
    // data folder's name has a blank in it.
    void prepare(const QString &dataName = QStringLiteral("mail data"));
    // Follows DataPath, so it names the right file only after prepare has set that path.
    QString copy() const { return DataPath() + QStringLiteral("/TWService"); }
    QString unitText() const;
    void checkBox(PromptIcon icon, const QString &title, const QString &text) const;

    LogCapture m_log;
    std::unique_ptr<FakeSystemctl> m_fake;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // prepare changes the variable for the whole process; init keeps the earlier value here and
    // cleanup puts it back.
    QByteArray m_savedDataDir;
};

namespace {
// The box text is compared character by character, so the carriage return before the line feed is
// part of what is expected.
const QString kRequired = QStringLiteral("systemd and systemctl are required\r\nfor this functionality to work.");
// These are the calls for the system manager. For a user's manager the tests put "--user " in
// front, which is why that prefix ends with a blank.
const QString kReload = QStringLiteral("--no-ask-password daemon-reload");
const QString kEnable = QStringLiteral("--no-ask-password enable tidewell.service");
const QString kDisable = QStringLiteral("--no-ask-password disable tidewell.service");

// A file that cannot be opened gives an empty array, the same as an empty file. Comparing the
// service copy this way is therefore backed by the check of its permissions, which a missing copy
// would not pass.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

void TestServiceInstall::init()
{
    m_log.clear();
    m_fake = std::make_unique<FakeSystemctl>();
    m_prompt = std::make_unique<ScriptedPrompt>();
    m_savedDataDir = qgetenv("TIDEWELL_DATA_DIR");
    // A successful install sets this global and a removal leaves it alone, so without the reset a
    // failure row could start with the value it is meant to rule out.
    RestartServiceOnExit = false;
}

void TestServiceInstall::cleanup()
{
    m_prompt.reset();
    m_fake.reset();
    qputenv("TIDEWELL_DATA_DIR", m_savedDataDir);
}

// Call it once per test, before the first use of copy() or DataPath(). A QVERIFY that fails in
// here returns from prepare only; the calling test runs on, already marked as failed.
void TestServiceInstall::prepare(const QString &dataName)
{
    const QString programFolder = m_fake->folder() + QStringLiteral("/program");
    QVERIFY(QDir().mkpath(programFolder));
    // The program has to be a real executable, because systemd-analyze later checks that the file
    // named in ExecStart exists and can be run. QFile::copy does not overwrite, so this counts on
    // the fake's folder being new.
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), programFolder + QStringLiteral("/tidewell")));
    QVERIFY(QFile::copy(QStringLiteral(TW_SOURCE_DIR "/engine/tw.conf"), programFolder + QStringLiteral("/tw.conf")));
    const QString data = m_fake->folder() + u'/' + dataName;
    QVERIFY(QDir().mkpath(data));
    // The path is set in both places because the installed unit must carry the data folder in its
    // environment, and installThenRemove expects that value to equal DataPath().
    SetDataPath(data);
    qputenv("TIDEWELL_DATA_DIR", QFile::encodeName(data)); // as start-up found it
}

QString TestServiceInstall::unitText() const { return QString::fromUtf8(contentsOf(m_fake->unitFile())); }

// Insists on exactly one box, so an extra message fails as surely as a missing one. A test that
// checks twice has to empty the asked list in between.
void TestServiceInstall::checkBox(PromptIcon icon, const QString &title, const QString &text) const
{
    QCOMPARE(m_prompt->asked.size(), 1);
    const PromptRequest &box = m_prompt->asked.first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(int(box.icon), int(icon));
    QCOMPARE(int(box.buttons), int(PromptButtons::Ok));
}

void TestServiceInstall::installThenRemove_data()
{
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("wantedBy");
    QTest::newRow("machine") << int(UnitScope::System) << "" << "multi-user.target";
    QTest::newRow("one user") << int(UnitScope::User) << "--user " << "default.target";
}

void TestServiceInstall::installThenRemove()
{
    QFETCH(int, scope);
    QFETCH(QString, prefix);
    QFETCH(QString, wantedBy);
    prepare();
    const SystemdSetup setup = m_fake->setup(UnitScope(scope));
    SystemdServiceControl service(setup);
    QVERIFY(!service.IsServiceInstalled(kServiceName, QString()));
    // Drops whatever the query above made the fake record, so the comparison after the install
    // sees the install's own calls and nothing else.
    m_fake->clearCalls();

    service.InstallAsService();

    // The order matters: the manager has to reread its unit files before it is asked to enable one
    // that was just written.
    QCOMPARE(m_fake->calls(), (QStringList{prefix + kReload, prefix + kEnable}));
    QCOMPARE(contentsOf(copy()), contentsOf(setup.programFile));
    QCOMPARE(int(QFileInfo(copy()).permissions() & 0x7777), int(kServiceCopyPermissions));
    QCOMPARE(contentsOf(DataPath() + QStringLiteral("/tw.conf")),
             contentsOf(QStringLiteral(TW_SOURCE_DIR "/engine/tw.conf")));
    const QString text = unitText();
    // The line breaks on both sides tie the match to a whole line, so a longer path or extra
    // arguments would not pass. The quotes keep the blank in "mail data" from splitting the path
    // in two.
    QVERIFY2(text.contains(QStringLiteral("\nExecStart=\"") + copy() + QStringLiteral("\"\n")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\nEnvironment=\"QT_QPA_PLATFORM=offscreen\"\n")));
    QVERIFY(text.contains(QStringLiteral("\nEnvironment=\"TIDEWELL_DATA_DIR=") + DataPath() + QStringLiteral("\"\n")));
    QVERIFY(text.contains(QStringLiteral("\nEnvironment=\"HOME=") + QDir::homePath() + QStringLiteral("\"\n")));
    QVERIFY(text.contains(QStringLiteral("\nWantedBy=") + wantedBy + u'\n'));
    QCOMPARE(m_log.lines, QStringList{"Tidewell service installed"});
    checkBox(PromptIcon::Information, QStringLiteral("Information"),
             QStringLiteral("Tidewell service installed successfully"));
    // Success alone arms the start of the service at close; installFailure and systemdMissing
    // check that the flag stays false otherwise.
    QVERIFY(RestartServiceOnExit);
    QVERIFY(service.IsServiceInstalled(kServiceName, QString()));

    // All three records are emptied, because the removal is again checked for its exact calls, a
    // single box and a single log line.
    m_fake->clearCalls();
    m_prompt->asked.clear();
    m_log.clear();
    service.RemoveService();

    // Here the order is turned round: disable comes while systemd can still find the unit, and the
    // reload then makes it forget the deleted file.
    QCOMPARE(m_fake->calls(), (QStringList{prefix + kDisable, prefix + kReload}));
    QVERIFY(!QFileInfo::exists(m_fake->unitFile()));
    QVERIFY(!QFileInfo::exists(copy()));
    checkBox(PromptIcon::Information, QStringLiteral("Information"),
             QStringLiteral("Tidewell service uninstalled successfully"));
    QCOMPARE(m_log.lines, QStringList{"Tidewell service uninstalled"});
    QVERIFY(RestartServiceOnExit); // removal leaves the flag as it was
    QVERIFY(!service.IsServiceInstalled(kServiceName, QString()));
}

void TestServiceInstall::installedUnitPassesVerify_data()
{
    QTest::addColumn<int>("scope");
    QTest::newRow("system unit") << int(UnitScope::System);
    QTest::newRow("user unit, verified as a plain file") << int(UnitScope::User);
}

// systemd's own reading of the unit: the program path with a blank and a
// specifier character must come out as the copy that exists.
void TestServiceInstall::installedUnitPassesVerify()
{
    QFETCH(int, scope);
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (Debian package systemd)");
    // Answers true only for a normal exit with code 0, since an exit code means nothing after a
    // crash. After 30 seconds without an end it gives up and leaves the output argument as it was.
    // Both output channels are merged so that messages on standard error are caught, and --man=no
    // skips the look-up of manual pages.
    const auto verify = [&](const QString &unitFile, QByteArray *said) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), unitFile});
        if (!process.waitForFinished(30000))
            return false;
        *said = process.readAll();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    // A unit that runs /bin/true tells whether verify can work here at all.
    const QString baseline = m_fake->folder() + QStringLiteral("/baseline.service");
    QFile file(baseline);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Service]\nExecStart=/bin/true\n");
    // Closing writes the buffered text to disk; before that, the other process could find an empty
    // file.
    file.close();
    QByteArray said;
    if (!verify(baseline, &said))
        QSKIP(qPrintable(QStringLiteral("systemd-analyze verify cannot run here: ") + QString::fromLocal8Bit(said)));

    prepare(QStringLiteral("mail data %h")); // unescaped, %h would read as the home folder
    SystemdServiceControl(m_fake->setup(UnitScope(scope))).InstallAsService();
    QVERIFY(QFileInfo::exists(m_fake->unitFile()));
    QVERIFY2(verify(m_fake->unitFile(), &said), said.constData());
    // verify can print a warning about a unit and still exit with 0, so any output that names the
    // unit counts as a failure too.
    QVERIFY2(!said.contains("tidewell.service"), said.constData());
}

void TestServiceInstall::systemdMissing_data()
{
    QTest::addColumn<bool>("install");
    QTest::addColumn<bool>("systemctlFound");
    QTest::newRow("install, systemd not running") << true << true;
    QTest::newRow("install, no systemctl") << true << false;
    QTest::newRow("remove, systemd not running") << false << true;
    QTest::newRow("remove, no systemctl") << false << false;
}

void TestServiceInstall::systemdMissing()
{
    QFETCH(bool, install);
    QFETCH(bool, systemctlFound);
    prepare();
    SystemdSetup setup = m_fake->setup();
    // systemd can be missing in two ways: systemctl is there but no manager runs, or the setup has
    // no path to systemctl. Both must lead to the same box.
    if (systemctlFound)
        m_fake->stopSystemd();
    else
        setup.systemctl.clear();
    // Gives the remove rows a copy that they could delete by mistake; a removal that is turned
    // down must leave it where it is.
    QVERIFY(QFile::copy(setup.programFile, copy()));

    if (install)
        InstallAsService(setup);
    else
        RemoveService(setup);

    checkBox(PromptIcon::Information, QStringLiteral("Required files missing"), kRequired);
    // An empty list shows that the requirement is checked before the first call, not found out
    // from a failed one.
    QVERIFY(m_fake->calls().isEmpty());
    QVERIFY(m_log.lines.isEmpty());
    QVERIFY(QFileInfo::exists(copy()));
    QVERIFY(!QFileInfo::exists(m_fake->unitFile()));
    QVERIFY(!RestartServiceOnExit);
}

void TestServiceInstall::installFailure_data()
{
    // The keyword tells installFailure what to break. The calls and the copied flag together show
    // how far the install got: problems with the program or the data folder stop it before the
    // copy is made, while a systemctl failure comes later and leaves the copy in place.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logged"); // after "InstallAsService: "
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("copied");
    QTest::newRow("enable refused") << "enable" << "systemctl enable tidewell.service: Access denied(1)"
                                    << QStringList{kReload, kEnable} << true;
    QTest::newRow("reload hangs") << "hang" << "systemctl daemon-reload: no answer in time(110)"
                                  << QStringList{kReload} << true;
    QTest::newRow("program unreadable") << "program" << "{program}: " << QStringList() << false;
    QTest::newRow("data folder open to others") << "open" << "{data} can be written by other users(1)"
                                                << QStringList() << false;
    // A dollar sign in the folder's name makes the copy's path one that UnitProgramProblem
    // refuses.
    QTest::newRow("data folder systemd cannot run from") << "dollar" << "systemd cannot run" << QStringList()
                                                         << false;
}

// Each failure is logged and told in the warning box; the service is not
// reported as installed and will not be started at close.
void TestServiceInstall::installFailure()
{
    QFETCH(QString, fault);
    QFETCH(QString, logged);
    QFETCH(QStringList, calls);
    QFETCH(bool, copied);
    // This fault lies in the folder's name, so it has to be chosen before the folder is made; the
    // others are applied to a finished set-up.
    prepare(fault == QLatin1String("dollar") ? QStringLiteral("$mail") : QStringLiteral("mail data"));
    SystemdSetup setup = m_fake->setup();
    // The code and the text given here come back in the log line as "Access denied(1)", after the
    // name of the failed command.
    if (fault == QLatin1String("enable"))
        m_fake->fail(QStringLiteral("enable"), 1, QStringLiteral("Access denied"));
    if (fault == QLatin1String("hang")) {
        m_fake->hang(QStringLiteral("daemon-reload"));
        setup.timeoutMs = 2000; // the fake starts within milliseconds: a margin of seconds
    }
    if (fault == QLatin1String("program"))
        QVERIFY(QFile::remove(setup.programFile));
    if (fault == QLatin1String("open"))
        QVERIFY(::chmod(QFile::encodeName(DataPath()).constData(), 0777) == 0);
    // Both paths exist only once the fake has its folder, so the table holds placeholders that are
    // filled in here.
    logged.replace(QStringLiteral("{program}"), setup.programFile).replace(QStringLiteral("{data}"), DataPath());

    InstallAsService(setup);

    // The list ends with the call that failed: after a reload that hangs, enable must not be
    // tried.
    QCOMPARE(m_fake->calls(), calls);
    QCOMPARE(m_log.lines.size(), 1);
    QVERIFY2(m_log.lines.first().startsWith(QStringLiteral("InstallAsService: ")) &&
                 m_log.lines.first().contains(logged),
             qPrintable(m_log.lines.first()));
    checkBox(PromptIcon::Warning, QStringLiteral("Information"),
             QStringLiteral("Failed to create Tidewell service application"));
    QVERIFY(!RestartServiceOnExit);
    QCOMPARE(QFileInfo::exists(copy()), copied);
    QCOMPARE(QDir(DataPath()).entryList({QStringLiteral("*.new-*")}, QDir::Files), QStringList());
    // The timeout must also end the systemctl process that hangs. Its end may come slightly after
    // InstallAsService returns, hence the repeated check.
    if (fault == QLatin1String("hang"))
        QTRY_VERIFY(ProcessEnded(m_fake->hungChild()));
}

// With no copy to delete, the removal still makes both calls and reports success. The missing copy
// is logged, while the unit file, equally absent here, adds no line of its own.
void TestServiceInstall::removeWithoutCopies()
{
    prepare();
    RemoveService(m_fake->setup());
    QCOMPARE(m_fake->calls(), (QStringList{kDisable, kReload}));
    QCOMPARE(m_log.lines.size(), 2);
    QVERIFY2(m_log.lines.at(0).startsWith(QStringLiteral("Uninstall Tidewell service: ") + copy()) &&
                 m_log.lines.at(0).endsWith(QStringLiteral("(2)")),
             qPrintable(m_log.lines.at(0)));
    QCOMPARE(m_log.lines.at(1), QStringLiteral("Tidewell service uninstalled"));
    checkBox(PromptIcon::Information, QStringLiteral("Information"),
             QStringLiteral("Tidewell service uninstalled successfully"));
}

// With a copy in both places, one removal deletes the one beside the program and leaves the data
// folder's, the same preference that the update follows.
void TestServiceInstall::removeTakesTheCopyBesideTheProgram()
{
    prepare();
    const SystemdSetup setup = m_fake->setup();
    const QString beside = QFileInfo(setup.programFile).path() + QStringLiteral("/TWService");
    QVERIFY(QFile::copy(setup.programFile, beside));
    QVERIFY(QFile::copy(setup.programFile, copy()));
    QFile::setPermissions(beside, QFile::ReadOwner); // read-only goes too
    RemoveService(setup);
    QVERIFY(!QFileInfo::exists(beside));
    QVERIFY(QFileInfo::exists(copy()));
    QCOMPARE(m_log.lines, QStringList{"Tidewell service uninstalled"});
}

// A unit file that stays means a service that stays: no success box then.
void TestServiceInstall::removeThatLeavesTheUnitSaysSo()
{
    prepare();
    // A folder with something in it stands where the unit file would be, so deleting it as a file
    // fails even for root.
    QVERIFY(QDir().mkpath(m_fake->unitFile() + QStringLiteral("/held")));
    RemoveService(m_fake->setup());
    checkBox(PromptIcon::Warning, QStringLiteral("Information"), QStringLiteral("Failed to remove Tidewell service"));
    QVERIFY(!m_log.lines.contains(QStringLiteral("Tidewell service uninstalled")));
    // The line is searched for among all lines because the service copy is missing too, and that
    // is logged as well.
    QVERIFY(m_log.anyStartsWith(QStringLiteral("Uninstall Tidewell service: ") + m_fake->unitFile()));
}

QTEST_GUILESS_MAIN(TestServiceInstall)
#include "tst_serviceinstall.moc"
