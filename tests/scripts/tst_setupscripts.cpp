// The package install that scripts/run, scripts/test and scripts/fuzz share
// (scripts/deps.sh), run against a fake apt-get: it keeps package scripts from
// starting servers only for the install and leaves the machine's own policy
// file alone, waits for a held apt lock, and goes through sudo only when not
// root. scripts/run leaves standard output to the program it starts, and
// configures build/ as scripts/test does. A build folder the caller cannot
// write stops the scripts with one line. The README's hand-written settings
// file lands in the data folder or nowhere, and its install line names every
// package the scripts install.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Prepends the shebang line, replaces whatever the path held, and makes the file executable for
// its owner alone. Callers pass the body without an interpreter line.
bool WriteScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A file that cannot be opened reads as empty, so a call log that was never created compares equal
// to one without entries.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The scripts' environment with the fake commands of <dir>/bin found first and
// the policy file inside <dir>, never the machine's own.
QProcessEnvironment FakeCommandsFirst(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The old PATH stays behind the fakes, since their bodies and the scripts still need the real
    // sed, tee, rm and the like.
    env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("bin")) + u':' + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("TW_POLICY_RC"), dir.filePath(QStringLiteral("policy-rc.d")));
    return env;
}
}

// Apart from readmeInstallLine, the tests build a temporary folder with fake commands in bin/ and
// run the real scripts against it. TW_SOURCE_DIR must name the source tree in the environment:
// unset, it reads as empty and the paths would start at /scripts.
class TestSetupScripts : public QObject {
    Q_OBJECT
private slots:
    void installKeepsTheMachineAsItWas_data();
    void installKeepsTheMachineAsItWas();
    void nothingMissingRunsNoApt();
    void runLeavesStandardOutputToTheProgram_data();
    void runLeavesStandardOutputToTheProgram();
    void runAndTestShareOneBuild();
    void buildFolderOfAnotherUser_data();
    void buildFolderOfAnotherUser();
    void readmeInstallLine();
    void readmeSettingsExample_data();
    void readmeSettingsExample();
};

void TestSetupScripts::installKeepsTheMachineAsItWas_data()
{
    QTest::addColumn<bool>("policyThere");
    QTest::addColumn<bool>("installFails");
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<bool>("listsLocked"); // another package manager holds the lists' lock at first
    QTest::newRow("no policy file, install works") << false << false << true << false;
    QTest::newRow("no policy file, install fails") << false << true << true << false;
    QTest::newRow("machine's policy file, install works") << true << false << true << false;
    QTest::newRow("machine's policy file, install fails") << true << true << true << false;
    // The one row that goes through sudo. With no policy file there, the temporary one must be
    // written and removed through sudo as well, even though the install fails.
    QTest::newRow("not root, install fails") << false << true << false << false;
    QTest::newRow("lists' lock held, then released") << false << false << true << true;
}

void TestSetupScripts::installKeepsTheMachineAsItWas()
{
    QFETCH(bool, policyThere);
    QFETCH(bool, installFails);
    QFETCH(bool, asRoot);
    QFETCH(bool, listsLocked);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString log = dir.filePath(QStringLiteral("calls.log"));
    const QString policy = dir.filePath(QStringLiteral("policy-rc.d"));
    // Ends in exit 0, unlike the temporary policy's exit 101, so the log shows which of the two
    // was in force.
    const QByteArray machinePolicy = "#!/bin/sh\n# the machine's own\nexit 0\n";
    if (policyThere) {
        QFile file(policy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(machinePolicy);
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

    // Every package reads as missing; apt-get notes how it was called and
    // what policy was in force at that moment.
    QVERIFY(WriteScript(bin + "/dpkg-query", "exit 1\n"));
    // Logs its arguments, then the policy's exit line: "exit 101" in the policy file becomes
    // "policy exit 101" in the log. An install fails with 100 when FAKE_APT_FAIL is set. When
    // FAKE_LOCKED names a file that does not exist yet, the call creates it and fails with apt's
    // lock message, so the first call is refused and the next one goes through.
    QVERIFY(WriteScript(bin + "/apt-get", "echo \"apt-get $*\" >>\"$FAKE_LOG\"\n"
                                          "if [ -x \"$TW_POLICY_RC\" ]; then sed -n 's/^exit /policy exit /p' "
                                          "\"$TW_POLICY_RC\" >>\"$FAKE_LOG\"; else echo 'no policy' >>\"$FAKE_LOG\"; fi\n"
                                          "case \"$*\" in *install*) [ -z \"$FAKE_APT_FAIL\" ] || exit 100;; esac\n"
                                          "if [ -n \"$FAKE_LOCKED\" ] && [ ! -e \"$FAKE_LOCKED\" ]; then : >\"$FAKE_LOCKED\"; "
                                          "echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 42 "
                                          "(apt-get)' >&2; exit 100; fi\n"
                                          "exit 0\n"));
    // Answers "id -u" from FAKE_UID, so the root and non-root rows do not depend on who runs the
    // suite; other calls reach the real id.
    QVERIFY(WriteScript(bin + "/id", "if [ \"$1\" = -u ] && [ -n \"$FAKE_UID\" ]; then echo \"$FAKE_UID\"; "
                                     "else exec /usr/bin/id \"$@\"; fi\n"));
    // Notes just the first word of the command, then runs it without any change of user. An
    // apt-get started through env therefore leaves "sudo env" followed by the fake apt-get's own
    // two lines.
    QVERIFY(WriteScript(bin + "/sudo", "echo \"sudo $1\" >>\"$FAKE_LOG\"\nexec \"$@\"\n"));

    QProcessEnvironment env = FakeCommandsFirst(dir);
    env.insert(QStringLiteral("FAKE_LOG"), log);
    // An empty value switches the behaviour off, because the fake tests these variables for being
    // empty and not for being unset.
    env.insert(QStringLiteral("FAKE_APT_FAIL"), installFails ? QStringLiteral("1") : QString());
    env.insert(QStringLiteral("FAKE_LOCKED"), listsLocked ? dir.filePath(QStringLiteral("released")) : QString());
    env.insert(QStringLiteral("TW_APT_LOCK_POLL"), QStringLiteral("0.1"));
    env.insert(QStringLiteral("FAKE_UID"), asRoot ? QStringLiteral("0") : QStringLiteral("1000"));
    QProcess shell;
    shell.setProcessEnvironment(env);
    // After -c and its command, bash takes the next word as $0 and the one after it as $1, so
    // deps.sh is $1.
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                         QStringLiteral("source \"$1\" && tw_install_deps pkg-one pkg-two"),
                                         QStringLiteral("bash"),
                                         qEnvironmentVariable("TW_SOURCE_DIR") + "/scripts/deps.sh"});
    QVERIFY(shell.waitForFinished(30000));
    const QByteArray said = shell.readAllStandardOutput() + shell.readAllStandardError();
    // 100 is the fake apt-get's own exit code; tw_install_deps must hand it on and not swallow it
    // while it cleans up.
    QVERIFY2(shell.exitCode() == (installFails ? 100 : 0), said.constData());
    QVERIFY2(said.contains("apt waits up to 10 minutes"), said.constData());
    // Compared as a bool, so the waiting line must appear in the locked row and must be absent
    // from the others.
    QCOMPARE(said.contains("Waiting for the package lists' lock: held by process 42 (apt-get)\n"), listsLocked);
    QCOMPARE(said.contains("README.md (\"What sudo must allow\") lists the commands it runs"), !asRoot && installFails);

    // The log ends with a newline, so the split yields one empty last element; the empty string at
    // the end of expected matches it.
    const QByteArrayList calls = ReadAll(log).split('\n');
    // The machine's own policy must stay in force during the install; without one, the temporary
    // policy answers 101, which forbids starting services.
    const QByteArray expectedPolicy = policyThere ? "policy exit 0" : "policy exit 101";
    QByteArrayList expected;
    // Built up in the order of the calls. For "not root, install fails" it reads: sudo tee, sudo
    // chmod, sudo env, update, policy exit 101, sudo env, install, policy exit 101, sudo rm.
    if (!asRoot && !policyThere)
        expected << "sudo tee" << "sudo chmod";
    // One apt-get call leaves two lines in the log: its arguments, then the policy it saw.
    const QByteArrayList update{"apt-get -o DPkg::Lock::Timeout=600 update -qq", expectedPolicy};
    if (!asRoot)
        expected << "sudo env";
    // The refused update and its repetition both reach the log. The locked row runs as root, so
    // the repetition needs no further "sudo env" line.
    if (listsLocked)
        expected << update;
    expected << update;
    if (!asRoot)
        expected << "sudo env";
    expected << "apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends pkg-one pkg-two"
             << expectedPolicy;
    if (!asRoot && !policyThere)
        expected << "sudo rm";
    expected << "";
    QCOMPARE(calls, expected);

    // Holds after failed installs too: the machine's file is unchanged byte for byte, and a
    // temporary one is gone.
    if (policyThere)
        QCOMPARE(ReadAll(policy), machinePolicy);
    else
        QVERIFY(!QFile::exists(policy));
}

void TestSetupScripts::nothingMissingRunsNoApt()
{
    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    // The status text of an installed package, so nothing counts as missing.
    QVERIFY(WriteScript(bin + "/dpkg-query", "printf 'install ok installed'\n"));
    // Fails with 100, the code a failed install hands on, so that a needless install would not
    // pass as success.
    QVERIFY(WriteScript(bin + "/apt-get", "exit 100\n"));
    const QProcessEnvironment env = FakeCommandsFirst(dir);
    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("source \"$1\" && tw_install_deps pkg-one"),
                                         QStringLiteral("bash"),
                                         qEnvironmentVariable("TW_SOURCE_DIR") + "/scripts/deps.sh"});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
    QCOMPARE(shell.readAllStandardOutput(), QByteArray());
    // The policy file belongs to an install alone; with nothing to install, none may be left
    // behind.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("policy-rc.d"))));
}

void TestSetupScripts::runLeavesStandardOutputToTheProgram_data()
{
    QTest::addColumn<bool>("packagesMissing");
    QTest::newRow("packages there") << false;
    QTest::newRow("packages missing: apt and the build say what they do") << true;
}

void TestSetupScripts::runLeavesStandardOutputToTheProgram()
{
    QFETCH(bool, packagesMissing);

    // A copy of the scripts in a tree of their own, whose build/tidewell is a
    // stand-in; apt-get and cmake talk on standard output as the real ones do.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("tree"));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(root + "/scripts") && QDir().mkpath(root + "/build") && QDir().mkpath(bin));
    for (const char *name : {"run", "deps.sh"}) {
        // Copies, because the scripts work on the build/ of the tree they lie in; run from the
        // source tree they would reach the real build.
        const QString source = qEnvironmentVariable("TW_SOURCE_DIR") + "/scripts/" + name;
        QVERIFY(QFile::copy(source, root + "/scripts/" + name));
    }
    // Echoes its arguments, so the output shows both that the program ran and that scripts/run
    // passed --version on to it.
    QVERIFY(WriteScript(root + "/build/tidewell", "echo \"Tidewell 1.0.0 $*\"\n"));
    QVERIFY(WriteScript(bin + "/dpkg-query", packagesMissing ? "exit 1\n" : "printf 'install ok installed'\n"));
    // Prints its first three arguments, which is enough to tell the calls apart: an install shows
    // as "(-o DPkg::Lock::Timeout=600 install)", an update with its own word in the last place.
    QVERIFY(WriteScript(bin + "/apt-get", "echo \"Reading package lists... ($1 $2 $3)\"\n"));
    QVERIFY(WriteScript(bin + "/cmake", "echo '[100%] Built target tidewell'\n"));
    // Plays root, so that the scripts call apt-get directly; this bin/ holds no fake sudo.
    QVERIFY(WriteScript(bin + "/id", "if [ \"$1\" = -u ]; then echo 0; else exec /usr/bin/id \"$@\"; fi\n"));

    const QProcessEnvironment env = FakeCommandsFirst(dir);
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("bash"), {root + "/scripts/run", QStringLiteral("--version")});
    QVERIFY(run.waitForFinished(30000));
    const QByteArray err = run.readAllStandardError();
    QCOMPARE(run.exitCode(), 0);
    // Compared whole, so a single line from apt-get or cmake on standard output would fail it.
    // Both fakes write there, which means scripts/run has to send their output elsewhere.
    QCOMPARE(run.readAllStandardOutput(), QByteArray("Tidewell 1.0.0 --version\n"));
    // The build's words must not be lost either: they have to turn up on standard error.
    QVERIFY2(err.contains("[100%] Built target tidewell"), err.constData());
    QCOMPARE(err.contains("Installing: build-essential"), packagesMissing);
    QCOMPARE(err.contains("Reading package lists... (-o DPkg::Lock::Timeout=600 install)"), packagesMissing);
}

// scripts/test after scripts/run must not rebuild build/ from nothing: both
// configure it with the same arguments.
void TestSetupScripts::runAndTestShareOneBuild()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("tree"));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString calls = dir.filePath(QStringLiteral("cmake-calls"));
    // scripts/test works with build-asan/ besides build/, so both folders are there from the
    // start.
    QVERIFY(QDir().mkpath(root + "/scripts") && QDir().mkpath(root + "/build") && QDir().mkpath(root + "/build-asan")
            && QDir().mkpath(bin));
    for (const char *name : {"run", "test", "deps.sh"}) {
        const QString source = qEnvironmentVariable("TW_SOURCE_DIR") + "/scripts/" + name;
        QVERIFY(QFile::copy(source, root + "/scripts/" + name));
    }
    QVERIFY(WriteScript(root + "/build/tidewell", "exit 0\n"));
    QVERIFY(WriteScript(bin + "/dpkg-query", "printf 'install ok installed'\n"));
    // Appends one line of arguments for a call. The log's path is written into the script itself
    // and needs no variable in the environment.
    QVERIFY(WriteScript(bin + "/cmake", "echo \"$*\" >>'" + calls.toUtf8() + "'\n"));
    QVERIFY(WriteScript(bin + "/ctest", "exit 0\n"));

    // The order matters: scripts/test runs second, in the tree that scripts/run has just
    // configured.
    for (const char *script : {"run", "test"}) {
        QProcess process;
        process.setProcessEnvironment(FakeCommandsFirst(dir));
        process.start(QStringLiteral("bash"), {root + "/scripts/" + script});
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }
    QStringList configures;
    for (const QByteArray &line : ReadAll(calls).split('\n')) {
        // A configure call starts with -S, which leaves out the build calls. The space after
        // "/build" keeps out build-asan, whose arguments may well differ.
        if (line.startsWith("-S ") && line.contains(" -B " + QFile::encodeName(root) + "/build "))
            configures.append(QString::fromUtf8(line));
    }
    // One configure from each script. The size is checked first because at() must not be called
    // beyond the end of the list.
    QCOMPARE(configures.size(), 2);
    QCOMPARE(configures.at(1), configures.at(0));
}

void TestSetupScripts::buildFolderOfAnotherUser_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("blocked"); // what in the tree the caller cannot write
    QTest::newRow("run, build/ not the caller's") << "run" << "build";
    QTest::newRow("test, build/ not the caller's") << "test" << "build";
    QTest::newRow("test, build-asan/ not the caller's") << "test" << "build-asan";
    // The folder itself is writable here and a single file in it is not, so looking at the folder
    // alone would not be enough.
    QTest::newRow("run, a file in build/ not the caller's") << "run" << "build/CMakeCache.txt";
}

// After `scripts/run` as root in a user's checkout, build/ is root's: the
// user's own call says so in one line, before it installs or builds anything.
// Run by root, the test plays the user as nobody; run by anyone else, it
// takes the write permission away.
void TestSetupScripts::buildFolderOfAnotherUser()
{
    QFETCH(QString, script);
    QFETCH(QString, blocked);
    // Root may write whatever the permission bits say, so taking them away would not block it;
    // that is why the test needs two ways to set the scene.
    const bool root = ::geteuid() == 0;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tree = dir.filePath(QStringLiteral("tree"));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString calls = dir.filePath(QStringLiteral("calls"));
    QVERIFY(QDir().mkpath(tree + "/scripts") && QDir().mkpath(tree + "/build") && QDir().mkpath(tree + "/build-asan")
            && QDir().mkpath(bin));
    for (const char *name : {"run", "test", "deps.sh"})
        QVERIFY(QFile::copy(qEnvironmentVariable("TW_SOURCE_DIR") + "/scripts/" + name, tree + "/scripts/" + name));
    QVERIFY(WriteScript(tree + "/build/tidewell", "exit 0\n"));
    // There to be blocked by the last row; its content plays no part.
    QVERIFY(WriteScript(tree + "/build/CMakeCache.txt", ""));
    // Every package is there; whatever runs past the check leaves a trace.
    for (const char *name : {"dpkg-query", "apt-get", "cmake", "ctest"})
        QVERIFY(WriteScript(bin + '/' + name, "echo \"$0 $*\" >>'" + calls.toUtf8() + "'\n"
                                                  + (qstrcmp(name, "dpkg-query") == 0 ? "printf 'install ok installed'\n" : "")));

    // Either a folder or a file inside one; the message names this path as well as the folder to
    // remove.
    const QString blockedPath = tree + '/' + blocked;
    QByteArray user;
    QByteArray owner;
    QStringList command{QStringLiteral("bash"), tree + "/scripts/" + script};
    if (root) {
        // Everything nobody's but what root made; nobody reads and runs the rest.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QProcess chown;
        // Hands the whole temporary folder to 65534 first; the blocked path is given back to root
        // afterwards, as the recursive call would otherwise undo that.
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), dir.path()});
        QVERIFY(chown.waitForFinished(30000) && chown.exitCode() == 0);
        // Not recursive: for "build" the folder alone becomes root's, and the files in it stay
        // with the other user.
        QVERIFY(::chown(QFile::encodeName(blockedPath).constData(), 0, 0) == 0);
        for (const QString &path : {dir.path(), bin + "/dpkg-query", bin + "/apt-get", bin + "/cmake", bin + "/ctest"})
            QVERIFY(QFile::setPermissions(path, open));
        user = "nobody";
        owner = "root";
        // setpriv drops root's user, group and extra groups before it starts the script. The "--"
        // ends its own options, so what follows is taken as the command to run.
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--")}
                  + command;
    } else {
        // A folder keeps its execute bit, without which the script could not look inside; a file
        // keeps just the read bit.
        QVERIFY(QFile::setPermissions(blockedPath, QFileInfo(blockedPath).isDir()
                                                       ? QFile::ReadOwner | QFile::ExeOwner
                                                       : QFile::Permissions(QFile::ReadOwner)));
        // The caller owns the path here, so the message names the same person as the one who
        // cannot write and the one to remove it.
        user = owner = ::getpwuid(::geteuid())->pw_name;
    }

    QProcess process;
    process.setProcessEnvironment(FakeCommandsFirst(dir));
    // start() takes the list by reference, so by the time it runs, takeFirst() has removed the
    // program and the rest are its arguments.
    process.start(command.takeFirst(), command);
    QVERIFY(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    // Done before the checks below, because a failing check returns at once and the temporary
    // folder could then not be emptied.
    if (!root) // the folder goes with the temporary one
        QFile::setPermissions(blockedPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(process.exitCode() != 0, err.constData());
    // The first part of the path: "build/CMakeCache.txt" gives "build". The advice is to remove
    // the whole folder, even when a single file in it is at fault.
    const QByteArray folder = QFile::encodeName(tree) + '/' + blocked.section(u'/', 0, 0).toUtf8();
    // Compared whole, so any further line on standard error, from the script or from a tool it
    // runs, fails the test.
    QCOMPARE(err, folder + " cannot be written by " + user + " (" + QFile::encodeName(blockedPath) + " belongs to "
                      + owner + "): remove it as " + owner + " (rm -rf " + folder + "), then run this again.\n");
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    // The fake dpkg-query writes to this log too, so an empty log means the script stopped before
    // it even asked which packages are there.
    QCOMPARE(ReadAll(calls), QByteArray()); // nothing installed, configured or built
}

// The README's one line for root, then the scripts as oneself: it installs
// what the scripts would, no package less.
void TestSetupScripts::readmeInstallLine()
{
    const QByteArray readme = ReadAll(qEnvironmentVariable("TW_SOURCE_DIR") + "/README.md");
    // The newline and four spaces tie the match to the start of an indented command line, so a
    // mention within a sentence does not count.
    const QByteArray prefix = "\n    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ";
    // Exactly one match, so that indexOf below finds the line that is meant and never returns -1.
    QCOMPARE(readme.count(prefix), 1);
    // From just behind the prefix to the end of that line lie the package names, separated by
    // spaces.
    const qsizetype start = readme.indexOf(prefix) + prefix.size();
    QStringList named = QString::fromUtf8(readme.mid(start, readme.indexOf('\n', start) - start))
                            .split(u' ', Qt::SkipEmptyParts);
    QProcess shell;
    // deps.sh is sourced, not run, so that its two package arrays can be printed from the same
    // shell.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("source \"$1\" && echo ${TW_PROGRAM_PACKAGES[*]} ${TW_TEST_PACKAGES[*]}"),
                 QStringLiteral("bash"), qEnvironmentVariable("TW_SOURCE_DIR") + "/scripts/deps.sh"});
    QVERIFY(shell.waitForFinished(30000));
    QStringList installed = QString::fromUtf8(shell.readAllStandardOutput()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    // Sorted, because the order does not matter. Equality works both ways: a package too many in
    // the README fails as well, and so does one named twice.
    named.sort();
    installed.sort();
    QCOMPARE(named, installed);
}

void TestSetupScripts::readmeSettingsExample_data()
{
    QTest::addColumn<bool>("homeUsable");
    QTest::newRow("fresh home: the data folder is made") << true;
    QTest::newRow("home not a folder: the block stops, no file anywhere") << false;
}

// The README's block that writes POPTransfer.ini by hand, run by a user whose
// data folder does not exist yet.
void TestSetupScripts::readmeSettingsExample()
{
    QFETCH(bool, homeUsable);

    const QByteArray readme = ReadAll(qEnvironmentVariable("TW_SOURCE_DIR") + "/README.md");
    // The block is found by its opening lines, so the README has to keep "(" followed by "set -e"
    // with this indentation.
    const qsizetype start = readme.indexOf("\n    (\n      set -e");
    QVERIFY(start >= 0);
    const qsizetype end = readme.indexOf("\n    )\n", start);
    QVERIFY(end > start);
    QByteArray block;
    // The slice starts behind the newline at start and runs through the one after the closing
    // bracket: "\n    )\n" has 7 characters, so its last stands at end + 6. mid(4) then strips the
    // README's indentation.
    for (const QByteArray &line : readme.mid(start + 1, end + 6 - start).split('\n'))
        block += line.mid(4) + '\n';

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString home = dir.filePath(QStringLiteral("home"));
    // A working folder apart from home, to catch a block that carries on after a failed cd and
    // writes the file where it stands.
    const QString cwd = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(cwd));
    // A file in place of the folder stops root as well, which a folder without write permission
    // would not.
    if (homeUsable)
        QVERIFY(QDir().mkpath(home));
    else
        QVERIFY(WriteScript(home, "")); // a file where the home folder should be
    // Not root, whoever runs the suite: root's data folder is the machine's.
    QVERIFY(WriteScript(bin + "/id", "if [ \"$1\" = -u ]; then echo 1000; else exec /usr/bin/id \"$@\"; fi\n"));

    QProcessEnvironment env = FakeCommandsFirst(dir);
    // With HOME set and both overrides removed, the data folder has to come out as
    // .local/share/Tidewell below the test's home, whatever the caller's environment says.
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("TIDEWELL_DATA_DIR"));
    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(cwd);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromUtf8(block)});
    QVERIFY(shell.waitForFinished(30000));

    // Checked before the rows part ways, as no outcome may leave the file in the working folder.
    QVERIFY(!QFile::exists(cwd + "/POPTransfer.ini"));
    const QString written = home + "/.local/share/Tidewell/POPTransfer.ini";
    if (!homeUsable) {
        QVERIFY(shell.exitCode() != 0);
        return;
    }
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(home + "/.local/share/Tidewell").constData(), &folder), 0);
    // The mask drops the file type and keeps the permission and special bits: the folder must be
    // open to its owner and to nobody else.
    QCOMPARE(folder.st_mode & 07777, mode_t(0700));
    const QByteArray text = ReadAll(written);
    // The settings file needs CR LF line ends, so these checks would fail on a block that writes
    // plain newlines.
    QVERIFY(text.startsWith("1, 10\r\nmail.example.org\r\n25\r\n"));
    QVERIFY(text.endsWith("\r\nfalse\r\ntrue\r\n"));
    // 34 line ends in all; a line that ends in a bare newline is not counted and makes the sum
    // fall short.
    QCOMPARE(text.count("\r\n"), 12 + 22);
}

// A main without a GUI application, so the suite needs no display.
QTEST_GUILESS_MAIN(TestSetupScripts)
#include "tst_setupscripts.moc"
