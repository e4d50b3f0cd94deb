#include "app/DialogPrompt.h"
#include "app/SettingsTree.h"
#include "app/Startup.h"
#include "app/frmMain.h"
#include "engine/clsPOP.h"
#include "logging/clsLogFile.h"
#include "service/ServiceControl.h"
#include "support/EngineFixtures.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/PeerProcess.h"
#include "support/PopFixtures.h"
#include "support/ProgramUnderTest.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

// A stop signal (SIGTERM, SIGINT, SIGHUP) while a box waits for its answer,
// while a window of the control panel is open, or with edits not applied:
// the program waits for nobody, shows no new box, drops what was not applied,
// lets the code that raised a box return while its window is still there,
// and ends as a closed window does, with status 0.
//
// Each case runs in a child copy of this test, which starts as the program
// does (Main, then the event loop) with real message boxes, and plays the
// person: it clicks, edits and opens the box or window, then says so on its
// standard output; the test then sends the signal.
//
// A stop signal during the start, at each of its steps (raised by the child
// itself there): the start ends at the first step where it can close, with
// the program's close and status 0, before the settings file is read.
class TestStopSignal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void stopSignal_data();
    void stopSignal();
    void stopDuringStart_data();
    void stopDuringStart();
    void stopAtStartBox_data();
    void stopAtStartBox();
    void passwordPromptKeepsCtrlC();
};

namespace {
const QByteArray kClosed = "Tidewell closed.";
const QByteArray kDropped = "Stop signal: changes not applied are dropped";

// ---- the child: the program with a scripted person ----

void Say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

template <typename T>
T *Control(const QString &name)
{
    T *found = MainForm ? MainForm->findChild<T *>(name) : nullptr;
    if (!found)
        Say("no control " + name.toUtf8());
    return found;
}

void ClickNode(const QString &key)
{
    SettingsTree *tree = MainForm->TreeView1();
    QTreeWidgetItem *item = tree->node(key);
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

void Click(const QString &name)
{
    if (auto *button = Control<QAbstractButton>(name))
        button->click();
}

void Trigger(const QString &name)
{
    if (auto *action = Control<QAction>(name))
        action->trigger();
}

// Runs the person's action from the event loop, then logs that it returned
// and whether its window was still there.
void Act(const QByteArray &what, const std::function<void()> &action)
{
    QTimer::singleShot(0, qApp, [what, action] {
        action();
        AppLog().AddLog(QStringLiteral("driver: ") + QString::fromLatin1(what)
                            + (MainForm ? QStringLiteral(" returned over its window")
                                        : QStringLiteral(" returned without its window")),
                        0);
    });
}

// Says each box and dialog as it is shown. A box that comes up over the
// first one (none should) is answered No, as a person would, so that the
// case goes on to what follows that answer instead of waiting.
class ShownBoxes final : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (event->type() != QEvent::Show || !dialog || !dialog->isWindow())
            return false;
        auto *box = qobject_cast<QMessageBox *>(dialog);
        Say("shown: " + (box ? box->windowTitle() : dialog->objectName()).toUtf8());
        if (box && ++m_boxes > 1) {
            QTimer::singleShot(0, box, [box] {
                QAbstractButton *no = box->button(QMessageBox::No);
                no ? no->click() : box->reject();
            });
        }
        return false;
    }

private:
    int m_boxes = 0;
};

// Says a box as it shows and raises the stop signal then.
class SignalAtBox final : public QObject {
public:
    explicit SignalAtBox(int signal) : m_signal(signal) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (event->type() == QEvent::Show && box && box->isWindow()) {
            Say("shown: " + box->windowTitle().toUtf8());
            std::raise(m_signal);
        }
        return false;
    }

private:
    int m_signal;
};

class QuietService final : public IServiceControl {
public:
    int GetServiceStatus(const QString &, const QString &) override { return 0; }
    bool ServiceStop(const QString &, const QString &) override { return true; }
    bool ServiceStart(const QString &, const QString &) override { return true; }
    bool IsServiceInstalled(const QString &, const QString &) override { return false; }
    void UpdateServiceExecutable() override {}
};

void Play(const QString &scenario)
{
    const QString account = QStringLiteral("POPAccount1");
    if (scenario == QLatin1String("tree click")) {
        ClickNode(account);
        Click(QStringLiteral("CheckValidate"));
        Act("tree click", [] { ClickNode(QStringLiteral("Mail Archive")); });
    } else if (scenario == QLatin1String("close")) {
        ClickNode(account);
        Click(QStringLiteral("CheckValidate"));
        Act("close", [] { MainForm->close(); });
    } else if (scenario == QLatin1String("delete")) {
        ClickNode(account);
        Act("delete", [] { Click(QStringLiteral("cmdDeletePOPAccount")); });
    } else if (scenario == QLatin1String("quit failed")) {
        ClickNode(account);
        Act("Collect Now", [] {
            // Runs inside the session's wait, where a close request must wait for the session.
            QTimer::singleShot(0, qApp, [] {
                MainForm->close();
                for (int tick = 1; tick <= 3; ++tick)
                    MainForm->TimerClose_Timer(); // the third shows "Quit Failed"
                Say("ticks returned");
            });
            Click(QStringLiteral("cmdCollect"));
        });
    } else if (scenario == QLatin1String("error box")) {
        Act("archive", [] { Trigger(QStringLiteral("mnuFileOpenMailArchive")); });
    } else if (scenario == QLatin1String("folder chooser")) {
        ClickNode(QStringLiteral("Mail Archive"));
        Click(QStringLiteral("chkMailArchiveEnabled"));
        Act("browse", [] { Click(QStringLiteral("cmdBrowseMailArchiveFolder")); });
    } else if (scenario == QLatin1String("header analysis")) {
        ClickNode(account);
        Click(QStringLiteral("CheckValidate"));
        Act("debug", [] { Trigger(QStringLiteral("ToolsDebug")); });
    } else if (scenario == QLatin1String("edits, no box")) {
        ClickNode(account);
        Click(QStringLiteral("CheckValidate"));
        Click(QStringLiteral("cmdApply")); // applied: kept
        auto *name = Control<QLineEdit>(QStringLiteral("txtFriendlyName"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("renamed")); // not applied: dropped
        Say("ready");
    }
}

int RunChild(const QString &scenario)
{
    SetServiceControl(std::make_unique<QuietService>());
    if (Main(QStringLiteral("/usr/bin/tidewell")) != StartOutcome::Running)
        return 1;
    static DialogPrompt boxes; // the platform here has no screen; the boxes are real all the same
    SetPrompt(&boxes);
    static ShownBoxes shown;
    qApp->installEventFilter(&shown);
    QTimer::singleShot(0, qApp, [scenario] { Play(scenario); });
    return QApplication::exec();
}

// ---- the test ----

void WriteSettings(const QString &data, quint16 popPort, bool archiveGone)
{
    PopAccount account;
    account.popPort = popPort;
    account.forwardTo = "carol@example.test";
    WriteProgramSettings(data, account, [&](clsPOP &engine) {
        engine.setcheckInterval(0); // collected by Collect Now only
        if (archiveGone) {
            engine.setDebugSaveMessages(true);
            engine.setDebugSaveMessageFolder(QFile::encodeName(data + QStringLiteral("/gone")));
        }
    });
}

struct Stored {
    qint16 accounts = 0;
    bool checkValidity = false;
    QByteArray name;
};

Stored ReadSettings(const QString &data)
{
    EngineTestFolders folders;
    clsPOP::Environment environment = folders.environment();
    environment.dataFolder = data;
    clsPOP engine(environment);
    Stored stored;
    stored.accounts = engine.count();
    if (stored.accounts > 0) {
        engine.setIndex(1);
        stored.checkValidity = engine.POPCheckValidity();
        stored.name = engine.FriendlyName();
    }
    return stored;
}
}

void TestStopSignal::stopSignal_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("signalAt"); // what the child says when the signal is due
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<QByteArray>("returned"); // the action whose return is logged, if one waits
    QTest::addColumn<bool>("checkValidity"); // stored after the close

    QTest::newRow("apply prompt from a tree click, SIGTERM")
        << "tree click" << SIGTERM << QByteArray("shown: Confirm") << true << QByteArray("tree click") << false;
    QTest::newRow("apply prompt from a tree click, SIGINT")
        << "tree click" << SIGINT << QByteArray("shown: Confirm") << true << QByteArray("tree click") << false;
    QTest::newRow("apply prompt from a tree click, SIGHUP")
        << "tree click" << SIGHUP << QByteArray("shown: Confirm") << true << QByteArray("tree click") << false;
    QTest::newRow("apply prompt from the close")
        << "close" << SIGTERM << QByteArray("shown: Confirm") << true << QByteArray("close") << false;
    QTest::newRow("delete-account box")
        << "delete" << SIGTERM << QByteArray("shown: Delete Account") << false << QByteArray("delete") << false;
    QTest::newRow("Quit Failed during a session")
        << "quit failed" << SIGTERM << QByteArray("shown: Quit Failed") << false << QByteArray("Collect Now") << false;
    QTest::newRow("error box")
        << "error box" << SIGTERM << QByteArray("shown: Cannot open folder") << false << QByteArray("archive") << false;
    QTest::newRow("folder chooser over an edit")
        << "folder chooser" << SIGTERM << QByteArray("shown: frmChoosePath") << true << QByteArray("browse") << false;
    QTest::newRow("header analysis over an edit")
        << "header analysis" << SIGTERM << QByteArray("shown: frmTest") << true << QByteArray("debug") << false;
    QTest::newRow("an applied and an unapplied edit, no box")
        << "edits, no box" << SIGTERM << QByteArray("ready") << true << QByteArray() << true;
}

void TestStopSignal::stopSignal()
{
    QFETCH(QString, scenario);
    QFETCH(int, signal);
    QFETCH(QByteArray, signalAt);
    QFETCH(bool, dropped);
    QFETCH(QByteArray, returned);
    QFETCH(bool, checkValidity);

    // A POP3 server that takes the connection and says nothing: the session
    // waits for its greeting until the test hangs up.
    QTcpServer silent;
    QVERIFY(ListenOnTestPort(silent));
    QPointer<QTcpSocket> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] { held = silent.nextPendingConnection(); });

    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    WriteSettings(data, silent.serverPort(), scenario == QLatin1String("error box"));
    const QString settingsFile = data + QStringLiteral("/POPTransfer.ini");
    QFile before(settingsFile);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray bytesBefore = before.readAll();

    PeerProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TIDEWELL_DATA_DIR"), data);
    child.setEnvironment(environment);
    QVERIFY(child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--stop-scenario"), scenario}));

    QTRY_VERIFY2_WITH_TIMEOUT(child.output().contains(signalAt + '\n') || !child.running(), child.output().constData(),
                              60000);
    QVERIFY2(child.running(), child.output().constData());
    QCOMPARE(::kill(pid_t(child.process().processId()), signal), 0);
    // Nobody answers: what follows must come on its own, within seconds (the
    // close-down timer retries every five).
    const auto comesAlone = [&child](const std::function<bool()> &done, const char *what) {
        if (QTest::qWaitFor(done, 20000))
            return true;
        const QByteArray seen = child.output();
        child.kill(); // a box waits for a person and would answer no later signal
        qWarning("%s: not within 20 s; it waits for a person\n%s", what, seen.constData());
        return false;
    };
    if (scenario == QLatin1String("quit failed")) {
        QVERIFY(comesAlone([&] { return child.output().contains("ticks returned\n"); }, "the close-down ticks returning"));
        QVERIFY(held);
        held->abort(); // the session ends; the close-down timer then closes the window
    }
    QVERIFY(comesAlone([&] { return !child.running(); }, "the end"));
    const QByteArray output = child.output();
    QVERIFY2(child.process().exitStatus() == QProcess::NormalExit && child.process().exitCode() == 0,
             (QByteArray("status ") + QByteArray::number(child.process().exitCode()) + ", "
              + (child.process().exitStatus() == QProcess::NormalExit ? "exited" : "crashed") + "\n" + output)
                 .constData());
    QCOMPARE(output.count("shown: "), signalAt.startsWith("shown: ") ? 1 : 0); // no new box

    const QByteArrayList texts = LogTexts(ReadLogLines(data + QStringLiteral("/Tidewell.log")));
    QCOMPARE(texts.count(kClosed), 1);
    QCOMPARE(texts.count(kDropped), dropped ? 1 : 0);
    if (dropped)
        QVERIFY(texts.indexOf(kDropped) < texts.indexOf(kClosed));
    if (!returned.isEmpty()) {
        const QByteArray line = "driver: " + returned + " returned over its window";
        QVERIFY2(texts.contains(line), texts.join('\n').constData());
        QVERIFY(texts.indexOf(line) < texts.indexOf(kClosed));
    }
    for (const QByteArray &text : texts)
        QVERIFY2(!text.startsWith("Message box: "), text.constData()); // not even one answered unseen

    if (!checkValidity) {
        QFile after(settingsFile);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytesBefore); // nothing applied, nothing written
    }
    const Stored stored = ReadSettings(data);
    QCOMPARE(stored.accounts, qint16(1)); // the delete box closed answers No
    QCOMPARE(stored.checkValidity, checkValidity);
    QCOMPARE(stored.name, QByteArray("box"));
}

Q_DECLARE_METATYPE(StartStep)

void TestStopSignal::stopDuringStart_data()
{
    QTest::addColumn<StartStep>("step");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("settings"); // "file", "none", or "folder" where the file should be
    QTest::addColumn<int>("status");

    QTest::newRow("command line read, SIGTERM") << StartStep::CommandLineRead << SIGTERM << "file" << 0;
    QTest::newRow("command line read, no settings file") << StartStep::CommandLineRead << SIGHUP << "none" << 0;
    QTest::newRow("application made, SIGINT") << StartStep::ApplicationMade << SIGINT << "file" << 0;
    QTest::newRow("data folder ready, SIGHUP") << StartStep::DataFolderReady << SIGHUP << "file" << 0;
    QTest::newRow("service handed over, SIGTERM") << StartStep::ServiceHandedOver << SIGTERM << "file" << 0;
    QTest::newRow("service handed over, no settings file") << StartStep::ServiceHandedOver << SIGINT << "none" << 0;
    QTest::newRow("window shown, SIGTERM") << StartStep::WindowShown << SIGTERM << "file" << 0;
    QTest::newRow("window shown, settings file unreadable") << StartStep::WindowShown << SIGTERM << "folder" << 1;
}

void TestStopSignal::stopDuringStart()
{
    QFETCH(StartStep, step);
    QFETCH(int, signal);
    QFETCH(QString, settings);
    QFETCH(int, status);

    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString settingsFile = data + QStringLiteral("/POPTransfer.ini");
    QByteArray bytesBefore;
    if (settings == QLatin1String("file")) {
        WriteSettings(data, 1, false);
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytesBefore = file.readAll();
    } else {
        QVERIFY(QDir().mkpath(settings == QLatin1String("folder") ? settingsFile : data));
    }
    FakeSystemctl systemctl; // the service runs: a desktop start stops it
    systemctl.setState(QStringLiteral("loaded"), QStringLiteral("active"));

    PeerProcess child;
    child.setEnvironment(ProgramEnvironment(data, home.filePath(QStringLiteral("config")), systemctl));
    QVERIFY(child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--stop-at-step"), QString::number(int(step)), QString::number(signal)}));
    if (!QTest::qWaitFor([&child] { return !child.running(); }, 30000)) {
        child.kill();
        QFAIL(child.output().constData());
    }
    QVERIFY2(child.process().exitStatus() == QProcess::NormalExit && child.process().exitCode() == status,
             (QByteArray("status ") + QByteArray::number(child.process().exitCode()) + ", "
              + (child.process().exitStatus() == QProcess::NormalExit ? "exited" : "killed by its signal") + "\n"
              + child.output())
                 .constData());

    const QByteArrayList texts = LogTexts(ReadLogLines(data + QStringLiteral("/Tidewell.log")));
    QVERIFY2(!texts.isEmpty() && texts.first().endsWith(" initialising"), texts.join('\n').constData());
    QCOMPARE(texts.count(kClosed), status == 0 ? 1 : 0);
    if (settings == QLatin1String("folder"))
        QVERIFY2(std::any_of(texts.begin(), texts.end(),
                             [](const QByteArray &text) { return text.startsWith("The settings file "); }),
                 texts.join('\n').constData());

    // The hand-over began only where the start came that far; a service it
    // stopped runs again.
    const bool handedOver = step >= StartStep::ServiceHandedOver;
    QCOMPARE(systemctl.calls().contains(QStringLiteral("--no-ask-password stop --no-block tidewell.service")),
             handedOver);
    QCOMPARE(systemctl.calls().contains(QStringLiteral("--no-ask-password start tidewell.service")), handedOver);
    QCOMPARE(systemctl.activeState(), QStringLiteral("active"));
    if (handedOver && status == 0)
        QVERIFY(texts.indexOf("Starting Tidewell service") < texts.indexOf(kClosed));

    if (settings == QLatin1String("file")) {
        QFile after(settingsFile);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytesBefore);
    } else if (settings == QLatin1String("none")) {
        QVERIFY(!QFileInfo::exists(settingsFile)); // closed before it was read: nothing written
    }
}

// A box of the start (the data folder or the settings file cannot be used)
// shown where a person can answer it: a stop signal answers it as its close
// button would, and the start ends as it does after the box, with status 1.
void TestStopSignal::stopAtStartBox_data()
{
    QTest::addColumn<QString>("unusable"); // "data folder" or "settings file"
    QTest::newRow("data folder box") << "data folder";
    QTest::newRow("settings file box") << "settings file";
}

void TestStopSignal::stopAtStartBox()
{
    QFETCH(QString, unusable);
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    if (unusable == QLatin1String("data folder")) {
        QFile file(data); // a file where the folder should be
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(data + QStringLiteral("/POPTransfer.ini")));
    }
    FakeSystemctl systemctl;
    PeerProcess child;
    child.setEnvironment(ProgramEnvironment(data, home.filePath(QStringLiteral("config")), systemctl));
    QVERIFY(child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--stop-at-box"), QString::number(SIGTERM)}));
    if (!QTest::qWaitFor([&child] { return !child.running(); }, 30000)) {
        child.kill();
        QFAIL(("the box waited on after the signal\n" + child.output()).constData());
    }
    QVERIFY2(child.output().contains("shown: Tidewell"), child.output().constData());
    QVERIFY2(child.process().exitStatus() == QProcess::NormalExit && child.process().exitCode() == 1,
             child.output().constData());
}

// The password command reads from standard input before any stop signal is
// caught: Ctrl+C ends it as it ends any command.
void TestStopSignal::passwordPromptKeepsCtrlC()
{
    QTemporaryDir home;
    FakeSystemctl systemctl;
    PeerProcess program;
    program.setEnvironment(
        ProgramEnvironment(home.filePath(QStringLiteral("data")), home.filePath(QStringLiteral("config")), systemctl));
    QVERIFY(program.start(kProgramFile, {QStringLiteral("--set-pop-server-password")}));
    // Sent once it reads its input: a read of standard input (fd 0) shows in
    // its current system call.
    const QString syscall = QStringLiteral("/proc/%1/syscall").arg(program.process().processId());
    QVERIFY(QTest::qWaitFor(
        [&syscall] {
            QFile file(syscall);
            return file.open(QIODevice::ReadOnly) && file.readAll().startsWith("0 0x0 ");
        },
        30000));
    QCOMPARE(::kill(pid_t(program.process().processId()), SIGINT), 0);
    if (!QTest::qWaitFor([&program] { return !program.running(); }, 20000)) {
        program.kill();
        QFAIL("the password prompt went on after Ctrl+C");
    }
    QCOMPARE(program.process().exitStatus(), QProcess::CrashExit); // ended by the signal's default
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("config/Orvane/Tidewell.conf"))));
}

int main(int argc, char **argv)
{
    // The program's own start, with a stop signal raised at one of its steps.
    if (argc == 4 && qstrcmp(argv[1], "--stop-at-step") == 0) {
        const auto step = StartStep(std::atoi(argv[2]));
        const int signal = std::atoi(argv[3]);
        StartStepReached = [step, signal](StartStep reached) {
            if (reached == step)
                std::raise(signal);
        };
        char *program[] = {argv[0], nullptr};
        return RunProgram(1, program);
    }
    // The program's own start with real boxes; a stop signal once one shows.
    if (argc == 3 && qstrcmp(argv[1], "--stop-at-box") == 0) {
        const int signal = std::atoi(argv[2]);
        StartStepReached = [signal](StartStep reached) {
            if (reached != StartStep::ApplicationMade)
                return;
            static DialogPrompt boxes;
            SetPrompt(&boxes);
            static SignalAtBox raiser(signal);
            qApp->installEventFilter(&raiser);
        };
        char *program[] = {argv[0], nullptr};
        return RunProgram(1, program);
    }
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--stop-scenario") == 0)
        return RunChild(QString::fromLocal8Bit(argv[2]));
    QApplication::setQuitOnLastWindowClosed(false);
    TestStopSignal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stopsignal.moc"
