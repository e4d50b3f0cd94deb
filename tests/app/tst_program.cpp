/*
 * Runs the program as a separate process on a temporary data folder and judges it from outside: by
 * its exit status, its output, the log and files it leaves, and what the mail servers received. A
 * test first writes the settings or puts an obstacle in place, then starts the program, waits for
 * a log line, a mail or the end of the process, and looks at the folder afterwards. The order
 * matters, since the program reads its settings at start and may write at close.
 */
#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/EngineFixtures.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/PeerProcess.h"
#include "support/PopFixtures.h"
#include "support/ProgramUnderTest.h"
#include "support/ScriptedServer.h"
#include "common/AtomicFile.h"
#include "common/Product.h"
#include "engine/MessageIds.h"
#include "engine/MessageTracker.h"
#include "engine/TimeFrame.h"

#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

// The program itself, started on a data folder that holds a settings file:
// after its start-up delay it collects the mailbox and writes its log lines.
// This is the one test that waits for the real 10-second delay.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void collectsAfterStartupDelay();
    void unusableDataFolderIsSaid();
    void stopSignalInSlowReply();
    void settingsFileIsLeftAlone_data();
    void settingsFileIsLeftAlone();
    void restartsLeaveNoCopies_data();
    void restartsLeaveNoCopies();
};

void TestProgram::collectsAfterStartupDelay()
{
    DovecotServer pop;
    QVERIFY2(pop.start(), qPrintable(pop.lastError()));
    AiosmtpdServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    const QByteArray first = MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), "first");
    const QByteArray second = MailMessage("Bob <bob@example.test>", MailDateDaysAgo(1), "second");
    QVERIFY(pop.addMessage(QStringLiteral("alice"), first));
    QVERIFY(pop.addMessage(QStringLiteral("alice"), second));

    // The settings file, written the way the program writes it.
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    PopAccount a;
    a.popPort = pop.port();
    a.forwardTo = "carol@example.test";
    a.smtpPort = smtp.port();
    // With an interval of 0 days a mail is deleted in the same pass that forwards it, so one
    // collection is enough to check both.
    a.deleteInterval = 0;
    a.deleteTimeFrame = qint16(TimeFrame::Days);
    WriteProgramSettings(data, a);
    QVERIFY(QFile::exists(data + QStringLiteral("/POPTransfer.ini")));

    // Made before the program and so destroyed after it, as locals go in reverse order.
    FakeSystemctl systemctl;
    PeerProcess program;
    QVERIFY(StartProgram(program, data, home.filePath(QStringLiteral("config")), systemctl));

    // The 40 seconds include the start-up delay of 10. Delivery comes before deletion, so both are
    // waited for.
    QTRY_VERIFY_WITH_TIMEOUT(smtp.messages().size() == 2 && pop.messages(QStringLiteral("alice")).isEmpty(), 40000);
    QCOMPARE(smtp.messages().at(0).data, first);
    QCOMPARE(smtp.messages().at(1).data, second);

    const QString log = data + QStringLiteral("/Tidewell.log");
    QByteArrayList texts;
    // The log is read anew at each try, and the assignment keeps the last reading for the checks
    // below. Waiting for the closing line makes sure that the collection is fully logged before
    // the program is stopped.
    QTRY_VERIFY_WITH_TIMEOUT((texts = LogTexts(ReadLogLines(log))).contains("POP: box closing connection"), 10000);
    program.stop();
    const QByteArrayList expected{"Startup delay finished... POP collection starting",
                                  "POP: box opening connection to 127.0.0.1",
                                  "Total messages=2",
                                  "POP: box (2) - 1 forwarding (from ann@example.test)",
                                  "POP: box (2) - 1 checking for delete",
                                  "POP: box (2) - 1 deleted",
                                  "POP: box (2) - 2 forwarding (from bob@example.test)",
                                  "POP: box (2) - 2 deleted",
                                  "POP: box closing connection"};
    // The expected lines must come in this order, but others may stand between them. Each search
    // begins one past the last hit: after a hit at 4 the next starts at 5. For a line that is
    // missing or comes too early indexOf() gives -1, which is not above at, so the check fails and
    // prints the log.
    qsizetype at = texts.indexOf(QByteArray("Tidewell ") + ProductVersion().toLatin1() + " started");
    QVERIFY2(at >= 0, texts.join('\n').constData());
    for (const QByteArray &line : expected) {
        const qsizetype next = texts.indexOf(line, at + 1);
        QVERIFY2(next > at, (line + "\n---\n" + texts.join('\n')).constData());
        at = next;
    }
}

void TestProgram::stopSignalInSlowReply()
{
    // SIGTERM while the server sends a RETR reply at a byte a second: the
    // program ends within seconds, not when the server is done, and the
    // message is neither relayed, recorded nor deleted: it comes next time.
    QStringList script{"S: +OK ready", "C: USER alice", "S: +OK", "C: PASS secret", "S: +OK logged in",
                       "C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL", "B: +OK\\r\\n1 first\\r\\n.\\r\\n",
                       "C: RETR 1", "B: +OK\\r\\nFrom: ann@example.test\\r\\n"};
    // Ninety bytes with a pause of 1000 ms after each take 90 seconds, far beyond the 15 allowed
    // below, and the dot that closes the reply is not in the script. The program can therefore not
    // end in time just because the message was complete.
    for (int i = 0; i < 90; ++i)
        script << "B: x" << "W: 1000";
    ScriptedServer pop(script);
    AiosmtpdServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));

    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    PopAccount a;
    a.popPort = pop.port();
    a.forwardTo = "carol@example.test";
    a.smtpPort = smtp.port();
    a.deleteInterval = 0;
    a.deleteTimeFrame = qint16(TimeFrame::Days);
    WriteProgramSettings(data, a);
    FakeSystemctl systemctl;
    PeerProcess program;
    QVERIFY(StartProgram(program, data, home.filePath(QStringLiteral("config")), systemctl));

    // The end of the program also ends the wait, so one that dies early does not cost the full 40
    // seconds, and the next check shows its output.
    QTRY_VERIFY_WITH_TIMEOUT(pop.receivedLines().contains("RETR 1") || !program.running(), 40000);
    QVERIFY2(program.running(), program.output().constData());
    // The check above also guards this call: processId() is 0 when the process is not running, and
    // kill() with 0 would signal the test's own process group.
    QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
    // The server would go on for a minute and a half.
    QTRY_VERIFY2_WITH_TIMEOUT(!program.running(), program.output().constData(), 15000);
    // A process ended by the signal itself would count as CrashExit. A normal exit with status 0
    // shows that SIGTERM was handled and the program closed in its own way.
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);

    const QByteArrayList texts = LogTexts(ReadLogLines(data + QStringLiteral("/Tidewell.log")));
    QVERIFY2(texts.contains("POP: box (1) - 1 message incomplete, left on the server"), texts.join('\n').constData());
    QVERIFY(texts.contains("Tidewell closed."));
    QVERIFY(smtp.messages().isEmpty());
    // QUIT is the last command of a session, so once it has arrived the check for DELE below is
    // final.
    QTRY_VERIFY_WITH_TIMEOUT(pop.receivedLines().contains("QUIT"), 10000);
    QVERIFY(!pop.receivedLines().contains("DELE 1"));
    // The program's record is opened only after the program has ended. Missing is the answer
    // wanted: an id found here would count the mail as dealt with, although it was not relayed.
    MessageTracker tracker;
    tracker.Open(home.path(), data);
    OleDate stored;
    QCOMPARE(tracker.LookupAnyAccount(StandardMsgID("first\r\n"), stored), MessageTracker::IdLookup::Missing);
}

void TestProgram::unusableDataFolderIsSaid()
{
    // A file stands where the data folder's parent must be: the program says
    // so on standard error and in a box (logged without a display), and ends
    // with a failure status instead of running on without log or settings.
    QTemporaryDir home;
    // A path that leads through a regular file fails for root as well, which a folder without
    // write permission would not.
    QFile blocker(home.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    const QString data = home.filePath(QStringLiteral("file/Tidewell"));
    FakeSystemctl systemctl;
    PeerProcess program;
    QVERIFY(StartProgram(program, data, home.filePath(QStringLiteral("config")), systemctl));

    QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 10000);
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 1);
    const QByteArray line = "Tidewell: the data folder " + QFile::encodeName(data) + " cannot be used: Not a directory\n";
    QVERIFY2(program.output().contains(line), program.output().constData());
}

void TestProgram::settingsFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("unsaved"); // the program's settings end up beside the file
    // Made unreadable the way root can be refused too.
    QTest::newRow("folder in its place") << QString("folder") << false;
    // Changed by hand (or by the desktop copy) while a copy runs that has
    // nothing new to write, also where it found the file damaged.
    QTest::newRow("edited while running") << QString("edited") << false;
    QTest::newRow("edited while running, damaged") << QString("edited, damaged") << false;
}

void TestProgram::settingsFileIsLeftAlone()
{
    QFETCH(QString, setup);
    QFETCH(bool, unsaved);
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString path = data + QStringLiteral("/POPTransfer.ini");
    const QString log = data + QStringLiteral("/Tidewell.log");
    WriteProgramSettings(data, PopAccount{});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    if (setup == QLatin1String("edited, damaged")) {
        // DateSettingsFileBack() changes the file, so it is read again: the edit made below must
        // build on the damaged content.
        QVERIFY(DateSettingsFileBack(data).isValid());
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        file.close();
        QVERIFY(bytes.startsWith("2, 10\r\n"));
    }
    // Removed so that its absence after a refused start shows that the program stopped before it
    // made a database.
    QFile::remove(data + QStringLiteral("/MessageLog.mdb"));
    if (setup == QLatin1String("folder")) {
        QVERIFY(QFile::remove(path));
        // The inner folder is looked for at the end and shows that the program did not clear the
        // obstacle away.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    }

    FakeSystemctl systemctl;
    PeerProcess program;
    QVERIFY(StartProgram(program, data, home.filePath(QStringLiteral("config")), systemctl));
    if (setup == QLatin1String("folder")) {
        QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 20000);
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 1);
        // The same sentence is wanted twice: in the output after the program's name, and in the
        // log with a capital letter.
        const QByteArray said = "settings file " + QFile::encodeName(path) + " cannot be read: Is a directory";
        QVERIFY2(program.output().contains("Tidewell: the " + said + "\n"), program.output().constData());
        QVERIFY(LogTexts(ReadLogLines(log)).contains("The " + said));
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
        QVERIFY(!QFile::exists(data + QStringLiteral("/MessageLog.mdb"))); // stopped before the database
        return;
    }

    const QByteArray started = QByteArray("Tidewell ") + ProductVersion().toLatin1() + " started";
    // The edit has to fall between start and close, so the start is awaited in the log. Made
    // earlier, it could simply be read in as the program's own settings.
    QTRY_VERIFY_WITH_TIMEOUT(LogTexts(ReadLogLines(log)).contains(started), 20000);
    // replace() works on bytes itself, so the unedited content is gone after this line.
    const QByteArray edited = bytes.replace("tidewell.test", "edited.test");
    // An error that is not set means that the file was written.
    QVERIFY(!WriteFileAtomically(path, edited).isSet());
    program.stop(); // closes as on a signal, writing at close
    QCOMPARE(program.process().exitCode(), 0);
    QVERIFY(LogTexts(ReadLogLines(log)).contains("Tidewell closed."));

    QVERIFY(file.open(QIODevice::ReadOnly));
    // The running copy had nothing new to write, so the edit must still be there byte for byte
    // after its close.
    QCOMPARE(file.readAll(), edited);
    const QStringList beside = QDir(data).entryList(QStringList{QStringLiteral("POPTransfer.ini.unsaved-*")});
    QCOMPARE(beside.size(), unsaved ? 1 : 0);
    if (unsaved) {
        const QString copy = data + QLatin1Char('/') + beside.at(0);
        QVERIFY(LogTexts(ReadLogLines(log))
                    .contains("Settings file " + QFile::encodeName(path)
                              + " has changed since this program read or wrote it; this program's settings are saved as "
                              + QFile::encodeName(copy)));
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().startsWith("1, 10\r\n"));
    }
}

// Three starts and stops of the program that change nothing: the file is
// never written and nothing piles up beside it. A damaged file is said at
// each start and kept once; where there was no file, none is made.
void TestProgram::restartsLeaveNoCopies_data()
{
    QTest::addColumn<bool>("damagedReadOnly"); // else: no settings file
    QTest::newRow("damaged, read-only") << true;
    QTest::newRow("no file") << false;
}

void TestProgram::restartsLeaveNoCopies()
{
    QFETCH(bool, damagedReadOnly);
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString path = data + QStringLiteral("/POPTransfer.ini");
    const QString log = data + QStringLiteral("/Tidewell.log");
    QByteArray bytes;
    if (damagedReadOnly) {
        WriteProgramSettings(data, PopAccount{});
        QVERIFY(DateSettingsFileBack(data).isValid());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        // Reading stays allowed, so the program can still find the damage. The content is kept for
        // a comparison at the end, since the permission alone would not stop root from writing.
        QVERIFY(file.setPermissions(QFile::ReadOwner));
    }

    const QByteArray started = QByteArray("Tidewell ") + ProductVersion().toLatin1() + " started";
    FakeSystemctl systemctl;
    // Each pass is a new process on the same folder, and the log grows over the passes: in pass 3
    // it must hold three start lines and, after stop(), three closing ones.
    for (int start = 1; start <= 3; ++start) {
        PeerProcess program;
        QVERIFY(StartProgram(program, data, home.filePath(QStringLiteral("config")), systemctl));
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(ReadLogLines(log)).count(started) == start, 20000);
        program.stop();
        QCOMPARE(program.process().exitCode(), 0);
        QCOMPARE(LogTexts(ReadLogLines(log)).count("Tidewell closed."), start);
    }

    // Stays empty in the row without a settings file, so there not even the file itself may
    // appear.
    QStringList expected;
    if (damagedReadOnly) {
        // The end of the copy's name is not known here, so it is looked up. One match after three
        // starts shows that the damaged file was kept once and not again at each start.
        expected = QDir(data).entryList(QStringList{QStringLiteral("POPTransfer.ini.damaged-*")});
        QCOMPARE(expected.size(), 1);
        // Put in front because sorting by name places the shorter name before those that continue
        // it.
        expected.prepend(QStringLiteral("POPTransfer.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        const QByteArray said = "Settings file " + QFile::encodeName(path) + " not read as it stands: ";
        const QByteArrayList texts = LogTexts(ReadLogLines(log));
        // Unlike the copy, the message is wanted at each of the three starts.
        QCOMPARE(std::count_if(texts.begin(), texts.end(), [&](const QByteArray &t) { return t.startsWith(said); }), 3);
    }
    // The wider pattern, with folders and hidden entries included, also catches leftovers of
    // another kind, such as a copy of unsaved settings.
    QCOMPARE(QDir(data).entryList(QStringList{QStringLiteral("POPTransfer.ini*")}, QDir::AllEntries | QDir::Hidden,
                                  QDir::Name),
             expected);
}

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
