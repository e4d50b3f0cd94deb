/*
 * Checks the command line at two levels: ParseCommandLine() directly, from a table of argument
 * lists, and the real program as a child process. The process tests compare exit code, output and
 * the folders left on disk, each in a fresh temporary home so that whatever exists afterwards was
 * made by that run. The last test starts the program fully, waits for its log to report the start,
 * sends SIGHUP and then reads the exit status, log and settings file for signs of an orderly
 * close.
 */
#include "app/CommandLine.h"
#include "common/Product.h"
#include "support/EngineFixtures.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/PeerProcess.h"
#include "support/PopFixtures.h"
#include "support/ProgramUnderTest.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

// Lets the enum travel in a QVariant, which the test table's action column and QFETCH need.
Q_DECLARE_METATYPE(ProgramAction)

// The command line and SIGHUP: help, the version and a refused command line
// start nothing; the password command takes nothing else; a hang-up ends the
// program as closing its window does.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void parse_data();
    void parse();
    void programAnswersWithoutStarting_data();
    void programAnswersWithoutStarting();
    void passwordCommandMakesAPrivateSettingsFolder();
    void hangUpClosesTheProgram();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ProgramAction>("action");
    QTest::addColumn<QString>("error");
    // Shared by four rows. The text is fixed and quotes no argument, so a password typed by
    // mistake cannot come back in the message.
    const QString noArgument = "--set-pop-server-password takes no argument: it reads the password from standard input";
    QTest::newRow("none") << QStringList{} << ProgramAction::Start << "";
    QTest::newRow("-h") << QStringList{"-h"} << ProgramAction::ShowHelp << "";
    QTest::newRow("--help") << QStringList{"--help"} << ProgramAction::ShowHelp << "";
    QTest::newRow("--version") << QStringList{"--version"} << ProgramAction::ShowVersion << "";
    QTest::newRow("password") << QStringList{"--set-pop-server-password"} << ProgramAction::SetPOPServerPassword << "";
    QTest::newRow("unknown") << QStringList{"--start"} << ProgramAction::Refuse << "unknown option --start";
    // A word without a dash is refused with the same wording as an unknown option.
    QTest::newRow("not an option") << QStringList{"start"} << ProgramAction::Refuse << "unknown option start";
    // Only the first unknown word is named: "-platform" is reported and its value "offscreen" is
    // not.
    QTest::newRow("Qt's own") << QStringList{"-platform", "offscreen"} << ProgramAction::Refuse
                              << "unknown option -platform";
    // Options match as whole words, so one dash before "help" is neither -h nor --help.
    QTest::newRow("-help") << QStringList{"-help"} << ProgramAction::Refuse << "unknown option -help";
    // A known option in front does not win: the words after it are still checked before anything
    // is shown.
    QTest::newRow("unknown after a known one") << QStringList{"--version", "-x"} << ProgramAction::Refuse
                                               << "unknown option -x";
    QTest::newRow("two known") << QStringList{"--help", "--version"} << ProgramAction::Refuse << "one option at a time";
    // The word after the password option may be the password: never repeated.
    QTest::newRow("password with a word") << QStringList{"--set-pop-server-password", "secret"}
                                          << ProgramAction::Refuse << noArgument;
    // The password option takes precedence over the unknown-word check wherever it stands. Going
    // strictly from left to right would stop at "secret" and print it as an unknown option.
    QTest::newRow("word, then password") << QStringList{"secret", "--set-pop-server-password"}
                                         << ProgramAction::Refuse << noArgument;
    // The form with an equals sign has to be recognised by its beginning, otherwise the whole
    // word, password included, would be quoted as unknown.
    QTest::newRow("password=") << QStringList{"--set-pop-server-password=secret"} << ProgramAction::Refuse
                               << noArgument;
    QTest::newRow("password and help") << QStringList{"--set-pop-server-password", "--help"} << ProgramAction::Refuse
                                       << noArgument;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(ProgramAction, action);
    QFETCH(QString, error);
    const CommandLineChoice choice = ParseCommandLine(arguments);
    QCOMPARE(choice.action, action);
    QCOMPARE(choice.error, error);
}

void TestCommandLine::programAnswersWithoutStarting_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // {data} and {config} stand for the folders
    // Both texts are only the expected beginnings of their streams; an empty one demands that the
    // stream stay empty. So help must write nothing to standard error, and a refusal nothing to
    // standard output.
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("Usage: tidewell ") << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << QByteArray("Usage: tidewell ") << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QByteArray("Tidewell ") + ProductVersion().toLatin1() + '\n' << QByteArray();
    // A refusal exits with 2 and prints the reason, a blank line and the usage, all on standard
    // error.
    QTest::newRow("unknown") << QStringList{"--bogus"} << 2 << QByteArray()
                             << QByteArray("tidewell: unknown option --bogus\n\nUsage: tidewell ");
    QTest::newRow("password with a word") << QStringList{"--set-pop-server-password", "hunter2"} << 2 << QByteArray()
                                          << QByteArray("tidewell: --set-pop-server-password takes no argument");
}

void TestCommandLine::programAnswersWithoutStarting()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    // Neither folder exists: a program that started would make the data
    // folder and its log. No platform either, which a window would need.
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    FakeSystemctl systemctl;
    QProcessEnvironment env = ProgramEnvironment(data, config, systemctl);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(kProgramFile, arguments);
    QVERIFY(program.waitForStarted());
    // Gives the program end of file on standard input, so that a run that tried to read a password
    // would not wait for one.
    program.closeWriteChannel();
    // A program that really started would keep running, so the wait is limited to 20 seconds. It
    // is then killed and waited for, so that no child outlives the failed test.
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished();
        QFAIL("the program started instead of answering");
    }
    // Both streams are read before the checks, because their text serves as the failure message.
    const QByteArray said = program.readAllStandardOutput();
    const QByteArray complained = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, complained.constData());
    QVERIFY2(out.isEmpty() ? said.isEmpty() : said.startsWith(out), said.constData());
    QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err), complained.constData());
    // Checked on every row, though only the row that passes this word can fail it. The prefix
    // comparison above would miss the word further along in the text.
    QVERIFY(!complained.contains("hunter2"));
    QVERIFY(!QFileInfo::exists(data));
    QVERIFY(!QFileInfo::exists(config));

    // Only the long form goes through these checks; the -h row ends with the prefix comparison.
    if (arguments.first() == QLatin1String("--help")) {
        // Where this user's data, log and settings store are.
        QVERIFY2(said.contains("  data folder     " + QFile::encodeName(data) + '\n'), said.constData());
        QVERIFY2(said.contains("  log             " + QFile::encodeName(data) + "/Tidewell.log\n"), said.constData());
        QVERIFY2(said.contains("  settings store  " + QFile::encodeName(config) + "/Orvane/Tidewell.conf"),
                 said.constData());
        // The variable's own name is the failure message, which tells which of the six the help
        // text lacks.
        for (const char *variable : {"TIDEWELL_DATA_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TIDEWELL_STUNNEL_CAFILE",
                                     "QT_QPA_PLATFORM", "--set-pop-server-password"})
            QVERIFY2(said.contains(variable), variable);
    }
}

// The password goes in through standard input, the way the option expects it. Both the
// configuration folder and the Orvane folder inside it must then exist and be open to their owner
// alone.
void TestCommandLine::passwordCommandMakesAPrivateSettingsFolder()
{
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    FakeSystemctl systemctl;
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(home.filePath(QStringLiteral("data")), config, systemctl));
    program.start(kProgramFile, {QStringLiteral("--set-pop-server-password")});
    QVERIFY(program.waitForStarted());
    program.write("a password\n");
    // Ends the input after the one line, so that a reader waiting for more gets end of file.
    program.closeWriteChannel();
    QVERIFY(program.waitForFinished(60000));
    QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString &folder : {config, config + QStringLiteral("/Orvane")}) {
        const QFileInfo info(folder);
        QVERIFY2(info.isDir(), qPrintable(folder));
        // Qt reports the current user's access in separate User bits, which are masked out before
        // the comparison. Mode 0700 then leaves exactly the three owner bits, while 0755 would
        // also leave group and other bits and fail.
        QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);
    }
}

void TestCommandLine::hangUpClosesTheProgram()
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString settings = data + QStringLiteral("/POPTransfer.ini");
    PopAccount a;
    // No server is started on either port: the test needs a configured account, not a collection.
    a.popPort = FreePort();
    a.smtpPort = FreePort();
    a.forwardTo = "carol@example.test";
    WriteProgramSettings(data, a);

    FakeSystemctl systemctl;
    PeerProcess program;
    QVERIFY(StartProgram(program, data, home.filePath(QStringLiteral("config")), systemctl));
    const QString log = data + QStringLiteral("/Tidewell.log");
    const QByteArray started = QByteArray("Tidewell ") + ProductVersion().toLatin1() + " started";
    // Until the program handles SIGHUP, the signal's default action would kill it, so the test
    // waits for the started line before sending one.
    QTRY_VERIFY_WITH_TIMEOUT(LogTexts(ReadLogLines(log)).contains(started), 20000);
    QVERIFY(QFile::remove(settings)); // the close makes it again from the settings it holds
    QCOMPARE(::kill(pid_t(program.process().processId()), SIGHUP), 0);

    QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 20000);
    // Death by the signal itself would be reported as CrashExit, so this shows that the program
    // caught it and ended on its own.
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.process().exitCode() == 0, program.output().constData());
    const QByteArrayList texts = LogTexts(ReadLogLines(log));
    // A missing line has index -1, so the comparison also fails when the closing line was never
    // written. With the start at 0 and the close at 4 it passes; without a close, -1 > 0 is false.
    QVERIFY2(texts.indexOf("Tidewell closed.") > texts.indexOf(started), texts.join('\n').constData());
    QVERIFY(QFile::exists(settings)); // written at the close
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
