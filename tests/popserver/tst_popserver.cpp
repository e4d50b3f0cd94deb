#include "support/PeerProcess.h"
#include "logging/LogSinks.h"
#include "popserver/POPSession.h"
#include "popserver/PasswordHash.h"
#include "popserver/clsPOPServer.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <memory>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

// The listener and its sessions on loopback: greeting, listening and its
// status, the line handling of a real connection, the failed-login delay,
// the idle time-out, and what QUIT or a dropped connection does to the
// maildrop.
class TestPopServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void greetingNamesDomainWithoutStamp();
    void activateKillAndPort();
    void listenFailureLeavesStatus();
    void idleTimeoutSetting_data();
    void idleTimeoutSetting();
    void sessionWindow_data();
    void sessionWindow();

    void splitAndPipelinedCommands();
    void tooLongLineKeepsConnection();
    void linesEndedByLfAlone();
    void failedLoginDelayHoldsNoOtherSession();
    void wrongPasswordLoopsStallNoOne();
    void passwordWorkersRunBelowServing();
    void abandonedLoginsRunNoCheck();
    void passwordChecksWaitForRoom();
    void idleTimeout();
    void slowReaderIsNotIdle();
    void idleTimeStartsAtTheLoginReply_data();
    void idleTimeStartsAtTheLoginReply();
    void quitCommitsAndCloses();
    void droppedConnectionDeletesNothing();
    void largeMessageIntact();
    void messageCutShortWhileSentClosesConnection();

private:
    std::unique_ptr<clsPOPServer> makeServer();
    QString box() const { return m_root->filePath(QStringLiteral("alice")); }

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_hash;
};

namespace {
const QByteArray kOne = "Subject: one\r\n\r\n.body\r\n";
const QByteArray kTwo = "Subject: two\r\n\r\nlast line";
// An idle time-out far above any stall of this process on a busy machine:
// shorter ones ended sessions the tests wanted open.
constexpr int kIdleMs = 2000;

// An idle clock that moves only when the test moves it: a stall of this
// process is no idle time.
class DrivenClock final : public IdleClock {
public:
    qint64 now = 0;
    qint64 nowMs() const override { return now; }
};

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class Panel final : public IStatusPanel {
public:
    QString text() const override { return m_text; }
    void setText(const QString &text) override { m_text = text; }

private:
    QString m_text;
};

class FakeViewer final : public IPOPSessionViewer {
public:
    bool visible = true;
    QList<QPointer<POPSession>> shown;
    bool mainWindowVisible() const override { return visible; }
    void showSession(POPSession &session) override { shown.append(&session); }
};

// A POP3 client on a plain socket that keeps all it receives.
class Client {
public:
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            if (reading)
                received += socket.readAll();
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void send(const QByteArray &bytes) { socket.write(bytes); }
    // The next line without its CR LF; empty after a time-out.
    QByteArray line(int timeoutMs = 30000)
    {
        if (!QTest::qWaitFor([this] { return received.contains("\r\n"); }, timeoutMs))
            return {};
        const qsizetype end = received.indexOf("\r\n");
        const QByteArray text = received.left(end);
        received.remove(0, end + 2);
        return text;
    }
    // Everything up to and including `end`.
    QByteArray upTo(const QByteArray &end, int timeoutMs = 20000)
    {
        if (!QTest::qWaitFor([&] { return received.contains(end); }, timeoutMs))
            return {};
        const qsizetype at = received.indexOf(end) + end.size();
        const QByteArray text = received.left(at);
        received.remove(0, at);
        return text;
    }
    bool waitClosed(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    void login()
    {
        QVERIFY(line().startsWith("+OK "));
        send("USER alice\r\nPASS secret\r\n");
        QCOMPARE(line(), QByteArray("+OK password required for alice"));
        // The password check runs a slow hash on a worker; a loaded machine
        // (or a sanitizer build) may take many seconds for it.
        QCOMPARE(line(60000), QByteArray("+OK maildrop active"));
    }

    QTcpSocket socket;
    QByteArray received;
    bool reading = true;
};

// Clients that loop wrong passwords from a thread of their own, as other
// programs would: their traffic never waits for the serving thread's events.
class WrongPasswordLoopers : public QThread {
public:
    WrongPasswordLoopers(quint16 port, int count) : m_port(port), m_count(count) {}
    ~WrongPasswordLoopers() override
    {
        quit();
        wait();
    }
    std::atomic<int> refused{0};

protected:
    void run() override
    {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < m_count; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket *socket = sockets.back().get();
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                *received += socket->readAll();
                while (received->contains("\r\n")) {
                    const qsizetype end = received->indexOf("\r\n");
                    const QByteArray line = received->left(end);
                    received->remove(0, end + 2);
                    if (line.startsWith("-ERR invalid login"))
                        ++refused;
                    if (!line.startsWith("+OK password"))
                        socket->write("USER alice\r\nPASS wrong\r\n");
                }
            });
            socket->connectToHost(QHostAddress::LocalHost, m_port);
        }
        exec();
    }

private:
    quint16 m_port;
    int m_count;
};

// What a client of another program sees: a login, then NOOPs one after the
// other, each timed from its send to its reply. Runs on a thread of its own
// while this thread serves, woken by events only, so that neither side's
// polling adds to the times.
struct Probe {
    QByteArray failure; // empty when every reply came as it should
    QList<qint64> noopMs;
};

Probe ProbeFromAnotherThread(quint16 port, int noops)
{
    Probe probe;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        const auto line = [&socket](int timeoutMs) {
            const QDeadlineTimer deadline(timeoutMs);
            while (!socket.canReadLine())
                if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                    return QByteArray();
            return socket.readLine().chopped(2);
        };
        const auto expect = [&](const QByteArray &wanted, int timeoutMs) {
            const QByteArray got = line(timeoutMs);
            if (probe.failure.isEmpty() && !got.startsWith(wanted))
                probe.failure = "wanted \"" + wanted + "\", got \"" + got + '"';
            return probe.failure.isEmpty();
        };
        if (!expect("+OK ", 30000))
            return;
        socket.write("USER alice\r\nPASS secret\r\n");
        // The login waits its turn behind the checks queued before it.
        if (!expect("+OK password required", 30000) || !expect("+OK maildrop active", 120000))
            return;
        for (int i = 0; i < noops; ++i) {
            QElapsedTimer one;
            one.start();
            socket.write("NOOP\r\n");
            if (!expect("+OK NOOP", 30000))
                return;
            probe.noopMs.append(one.elapsed());
            QThread::msleep(20); // spread over the loopers' turns
        }
    }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    return probe;
}
}

void TestPopServer::initTestCase() { m_hash = MakePasswordHash("secret", 1000); }

void TestPopServer::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(box()));
    QVERIFY(WriteFile(box() + QStringLiteral("/1.eml"), kOne));
    QVERIFY(WriteFile(box() + QStringLiteral("/2.eml"), kTwo));
}

void TestPopServer::cleanup() { m_root.reset(); }

std::unique_ptr<clsPOPServer> TestPopServer::makeServer()
{
    auto server = std::make_unique<clsPOPServer>(
        POPServerAccount{QStringLiteral("alice"), m_hash, m_root->path(), QStringLiteral("stamp.example.test")});
    server->setPort(0);
    server->setFailedLoginDelay(std::chrono::milliseconds(50));
    return server;
}

void TestPopServer::greetingNamesDomainWithoutStamp()
{
    auto server = makeServer();
    QCOMPARE(server->Domain(), QStringLiteral("stamp.example.test")); // the default domain at creation
    server->setDomain(QStringLiteral("mail.example.test"));
    QList<POPSession *> sessions;
    connect(server.get(), &clsPOPServer::sessionStarted, this, [&](POPSession *s) { sessions.append(s); });
    QVERIFY(server->ActivateServer());
    Client a(server->listeningPort());
    // No APOP time stamp: clients that see one try APOP, which is refused.
    QCOMPARE(a.line(), QByteArray("+OK mail.example.test POP Server"));
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions.at(0)->remoteAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(sessions.at(0)->remotePort(), a.socket.localPort());
}

void TestPopServer::activateKillAndPort()
{
    Panel panel; // outlives the server, which writes to it as it goes
    auto server = makeServer();
    server->setStatusPanel(&panel);
    QVERIFY(!server->active());
    QVERIFY(server->ActivateServer());
    QCOMPARE(panel.text(), QStringLiteral("POP Server Active"));
    const quint16 first = server->listeningPort();
    panel.setText(QString());
    QVERIFY(server->ActivateServer()); // already listening on Port: nothing else happens
    QCOMPARE(server->listeningPort(), first);
    QCOMPARE(panel.text(), QString());

    Client early(first);
    QVERIFY(early.line().startsWith("+OK "));
    const quint16 second = FreePort();
    server->setPort(second); // listens on the new port at once
    QVERIFY(server->active());
    QCOMPARE(server->listeningPort(), second);
    Client moved(second);
    QVERIFY(moved.line().startsWith("+OK "));
    early.send("NOOP\r\n"); // sessions outlive the old listening socket
    QCOMPARE(early.line(), QByteArray("-ERR Unknown command"));

    server->KillServer();
    QVERIFY(!server->active());
    QCOMPARE(panel.text(), QStringLiteral("POP Server Disabled"));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, second);
    QVERIFY(!refused.waitForConnected(2000));
    server->setPort(first); // inactive: only stored
    QVERIFY(!server->active());
    QCOMPARE(server->Port(), first);
}

void TestPopServer::listenFailureLeavesStatus()
{
    QTcpServer holder;
    QVERIFY(ListenOnTestPort(holder));
    Panel panel;
    panel.setText(QStringLiteral("before"));
    auto server = makeServer();
    server->setStatusPanel(&panel);
    server->setPort(holder.serverPort());
    QVERIFY(!server->ActivateServer());
    QVERIFY(!server->active());
    QVERIFY(!server->listenError().isEmpty());
    QCOMPARE(panel.text(), QStringLiteral("before"));
}

void TestPopServer::idleTimeoutSetting_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("kept");
    QTest::newRow("zero") << qint64(0) << qint64(60000);
    QTest::newRow("negative") << qint64(-1000) << qint64(60000);
    QTest::newRow("one hour") << qint64(3600000) << qint64(60000);
    QTest::newRow("more") << qint64(7200000) << qint64(60000);
    QTest::newRow("just under an hour") << qint64(3599999) << qint64(3599999);
    QTest::newRow("one millisecond") << qint64(1) << qint64(1);
}

void TestPopServer::idleTimeoutSetting()
{
    QFETCH(qint64, ms);
    auto server = makeServer();
    server->setidleTimeout(std::chrono::milliseconds(ms));
    QTEST(qint64(server->idleTimeout().count()), "kept");
}

void TestPopServer::sessionWindow_data()
{
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("showSessionInfo");
    QTest::newRow("visible and asked") << true << true;
    QTest::newRow("hidden") << false << true;
    QTest::newRow("not asked") << true << false;
}

void TestPopServer::sessionWindow()
{
    QFETCH(bool, visible);
    QFETCH(bool, showSessionInfo);
    auto server = makeServer();
    FakeViewer viewer;
    viewer.visible = visible;
    server->setSessionViewer(&viewer);
    server->setshowSessionInfo(showSessionInfo);
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    client.login(); // the session runs either way
    QCOMPARE(viewer.shown.size(), visible && showSessionInfo ? 1 : 0);
}

void TestPopServer::splitAndPipelinedCommands()
{
    auto server = makeServer();
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    QVERIFY(client.line().startsWith("+OK "));
    // A command in pieces is one command; the pieces are not answered alone.
    for (const QByteArray piece : {"US", "ER al", "ice\r", "\nPA", "SS secret\r\n"}) {
        client.send(piece);
        QVERIFY(client.socket.waitForBytesWritten(10000));
        QTest::qWait(0);
    }
    QCOMPARE(client.line(), QByteArray("+OK password required for alice"));
    QCOMPARE(client.line(), QByteArray("+OK maildrop active"));
    // Several commands at once: every one answered, in order.
    client.send("STAT\r\nLIST\r\nUIDL 2\r\nRETR 1\r\nNOOP\r\nQUIT\r\n");
    QCOMPARE(client.upTo("+OK bye\r\n"), "+OK 2 50\r\n+OK\r\n1 23\r\n2 27\r\n.\r\n+OK 2 2\r\n+OK\r\nSubject: one\r\n\r\n..body\r\n.\r\n"
                                         "+OK NOOP\r\n+OK bye\r\n");
    QVERIFY(client.waitClosed());
}

void TestPopServer::tooLongLineKeepsConnection()
{
    auto server = makeServer();
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    client.login();
    client.send(QByteArray(2 * 1024 * 1024, 'x'));
    client.send("\r\nSTAT\r\n");
    QCOMPARE(client.line(), QByteArray("-ERR Line too long"));
    QCOMPARE(client.line(), QByteArray("+OK 2 50"));
}

void TestPopServer::linesEndedByLfAlone()
{
    // Typed into a plain terminal, each line ends in LF alone: none was
    // answered until the idle time-out.
    auto server = makeServer();
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    QVERIFY(client.line().startsWith("+OK "));
    client.send("USER alice\n");
    QCOMPARE(client.line(), QByteArray("+OK password required for alice"));
    client.send("PASS secret\n");
    QCOMPARE(client.line(60000), QByteArray("+OK maildrop active"));
    client.send("STAT\n");
    QCOMPARE(client.line(), QByteArray("+OK 2 50"));
    client.send("UIDL 2\nNOOP\r\nLIST 1\n"); // both forms at once
    QCOMPARE(client.line(), QByteArray("+OK 2 2"));
    QCOMPARE(client.line(), QByteArray("+OK NOOP"));
    QCOMPARE(client.line(), QByteArray("+OK 1 23"));
    client.send(QByteArray(1025, 'x') + "\nQUIT\n"); // the bound counts the line without its end
    QCOMPARE(client.line(), QByteArray("-ERR Line too long"));
    QCOMPARE(client.line(), QByteArray("+OK bye"));
    QVERIFY(client.waitClosed());
}

void TestPopServer::failedLoginDelayHoldsNoOtherSession()
{
    // The other session's whole login takes milliseconds: a delay of 4 s
    // leaves seconds of margin on a busy machine.
    constexpr int kDelayMs = 4000;
    auto server = makeServer();
    server->setFailedLoginDelay(std::chrono::milliseconds(kDelayMs));
    QVERIFY(server->ActivateServer());
    Client wrong(server->listeningPort());
    Client right(server->listeningPort());
    QVERIFY(wrong.line().startsWith("+OK "));
    QVERIFY(right.line().startsWith("+OK "));
    QElapsedTimer clock;
    clock.start();
    wrong.send("USER alice\r\nPASS guess\r\nNOOP\r\n");
    QCOMPARE(wrong.line(), QByteArray("+OK password required for alice"));
    right.send("USER alice\r\nPASS secret\r\nSTAT\r\n");
    QCOMPARE(right.line(), QByteArray("+OK password required for alice"));
    QCOMPARE(right.line(), QByteArray("+OK maildrop active"));
    QCOMPARE(right.line(), QByteArray("+OK 2 50"));
    QVERIFY2(clock.elapsed() < kDelayMs, QByteArray::number(clock.elapsed()));
    QVERIFY(wrong.received.isEmpty());
    QCOMPARE(wrong.line(), QByteArray("-ERR invalid login - try again"));
    QVERIFY2(clock.elapsed() >= kDelayMs, QByteArray::number(clock.elapsed()));
    QCOMPARE(wrong.line(), QByteArray("-ERR Unknown command")); // the next line waited its turn
}

void TestPopServer::wrongPasswordLoopsStallNoOne()
{
    // A slow check (100,000 rounds) while 8 clients loop wrong passwords as
    // fast as the server lets them: a right login still comes, and its
    // NOOPs are answered in less than one check takes on this thread in the
    // same run. Checked on the serving thread, every check held everything
    // up for its whole length. How long NOOPs and logins take under such
    // load is for bench/run_popserver_load_bench.sh to measure.
    constexpr int kRounds = 100000;
    const QString hash = MakePasswordHash("secret", kRounds);
    auto server = std::make_unique<clsPOPServer>(POPServerAccount{QStringLiteral("alice"), hash, m_root->path(),
                                                                  QStringLiteral("stamp.example.test")});
    server->setPort(0);
    server->setFailedLoginDelay(std::chrono::milliseconds(0)); // the loopers never pause
    QVERIFY(server->ActivateServer());
    WrongPasswordLoopers loopers(server->listeningPort(), 8);
    loopers.start();
    // The workers run ten nice steps down: on a loaded machine each check
    // takes many times its quiet length.
    QVERIFY(QTest::qWaitFor([&] { return loopers.refused >= 8; }, 120000)); // all looping

    Probe probe = ProbeFromAnotherThread(server->listeningPort(), 20);
    QVERIFY2(probe.failure.isEmpty(), probe.failure.constData());
    QElapsedTimer check;
    check.start();
    QVERIFY(!CheckPassword(hash, "wrong"));
    const qint64 checkMs = check.elapsed();
    loopers.quit();
    QVERIFY(loopers.wait(30000));
    QList<qint64> &noop = probe.noopMs;
    std::sort(noop.begin(), noop.end());
    const QByteArray figures = "NOOP median " + QByteArray::number(noop.at(10)) + " ms, longest " + QByteArray::number(noop.last())
                               + " ms, one check on this thread " + QByteArray::number(checkMs) + " ms";
    qInfo("%s", figures.constData());
    // Behind checks on the serving thread, most NOOPs waited several of them.
    QVERIFY2(noop.at(10) < checkMs, figures.constData());
}

namespace {
// The nice value of each thread of this process whose name starts with `prefix`.
QList<int> NiceOfThreads(const QByteArray &prefix)
{
    QList<int> nice;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly) || !comm.readAll().startsWith(prefix))
            continue;
        // After the name in parentheses: state is field 3, nice field 19.
        const QByteArray line = stat.readAll();
        const QByteArrayList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16)
            nice.append(fields.at(16).toInt());
    }
    return nice;
}
}

void TestPopServer::passwordWorkersRunBelowServing()
{
    // The workers asked Qt for a low thread priority, which Linux's normal
    // scheduler ignores: they ran at the serving thread's nice, and looping
    // logins took their share from every session and the window.
    auto server = makeServer();
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    client.login();
    const QList<int> workers = NiceOfThreads("POP password");
    QVERIFY(!workers.isEmpty());
    errno = 0;
    const int serving = ::getpriority(PRIO_PROCESS, id_t(::getpid())); // this thread's
    QCOMPARE(errno, 0);
    const int least = *std::min_element(workers.cbegin(), workers.cend());
    QVERIFY2(least >= std::min(serving + 10, 19), qPrintable(QStringLiteral("workers %1, serving %2").arg(least).arg(serving)));
}

namespace {
qint64 ProcessCpuUs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

qint64 ThreadCpuUs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}
}

void TestPopServer::abandonedLoginsRunNoCheck()
{
    // 200 connections each send USER and a wrong PASS and close at once,
    // then a right login comes. Every abandoned check used to stay queued and
    // run: the right login waited for all 200, and a longer burst locked the
    // user out for minutes. Counted in CPU time, which a loaded machine does
    // not stretch: the workers spend less than a quarter of the burst's
    // checks (the right login's own included).
    constexpr int kBurst = 200;
    const QString hash = MakePasswordHash("secret", 100000);
    auto server = std::make_unique<clsPOPServer>(POPServerAccount{QStringLiteral("alice"), hash, m_root->path(),
                                                                  QStringLiteral("stamp.example.test")});
    server->setPort(0);
    server->setFailedLoginDelay(std::chrono::milliseconds(0));
    QVERIFY(server->ActivateServer());
    qint64 oneCheckUs = ThreadCpuUs();
    QVERIFY(!CheckPassword(hash, "wrong"));
    oneCheckUs = ThreadCpuUs() - oneCheckUs;

    const qint64 processBefore = ProcessCpuUs(), servingBefore = ThreadCpuUs();
    QProcess burst;
    burst.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TW_SOURCE_DIR "/tests/popserver/connect_burst.py"),
                                                     QString::number(server->listeningPort()), QString::number(kBurst),
                                                     QStringLiteral("abandon")});
    QVERIFY(QTest::qWaitFor([&] { return burst.state() == QProcess::NotRunning; }, 120000));
    QCOMPARE(burst.readAllStandardOutput().trimmed(), QByteArray::number(kBurst));
    Client right(server->listeningPort());
    right.login();
    const qint64 workersUs = (ProcessCpuUs() - processBefore) - (ThreadCpuUs() - servingBefore);
    const QByteArray figures = "workers " + QByteArray::number(workersUs / 1000) + " ms of CPU, one check "
                               + QByteArray::number(oneCheckUs / 1000) + " ms";
    qInfo("%s", figures.constData());
    QVERIFY2(workersUs < kBurst / 4 * oneCheckUs, figures.constData());
    QTRY_COMPARE_WITH_TIMEOUT(PasswordCheckQueue::instance().handed(), 0, 60000);
    QCOMPARE(PasswordCheckQueue::instance().waiting(), 0);
}

void TestPopServer::passwordChecksWaitForRoom()
{
    // With the workers held, PASSes beyond what the workers are handed wait
    // on the serving thread; those whose client leaves go from the queue, and
    // the others are all answered once there is room.
    constexpr int kHanded = PasswordCheckQueue::kHandedChecks;
    auto server = makeServer();
    QVERIFY(server->ActivateServer());
    QSemaphore hold;
    for (int i = 0; i < PasswordCheckPool().maxThreadCount(); ++i)
        PasswordCheckPool().start([&hold] { hold.acquire(); });
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kHanded + 4; ++i) {
        clients.push_back(std::make_unique<Client>(server->listeningPort()));
        QVERIFY(clients.back()->line().startsWith("+OK "));
        clients.back()->send(i % 2 ? "USER alice\r\nPASS secret\r\n" : "USER alice\r\nPASS wrong\r\n");
        QCOMPARE(clients.back()->line(), QByteArray("+OK password required for alice"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(PasswordCheckQueue::instance().waiting(), 4, 30000);
    QCOMPARE(PasswordCheckQueue::instance().handed(), kHanded);
    clients.at(kHanded + 1)->socket.abort(); // two of those waiting leave
    clients.at(kHanded + 2)->socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(PasswordCheckQueue::instance().waiting(), 2, 30000);
    hold.release(PasswordCheckPool().maxThreadCount());
    for (int i = 0; i < kHanded + 4; ++i) {
        if (i == kHanded + 1 || i == kHanded + 2)
            continue;
        QCOMPARE(clients.at(i)->line(60000), QByteArray(i % 2 ? "+OK maildrop active" : "-ERR invalid login - try again"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(PasswordCheckQueue::instance().handed(), 0, 30000);
    QCOMPARE(PasswordCheckQueue::instance().waiting(), 0);
}

void TestPopServer::idleTimeout()
{
    auto server = makeServer();
    server->setidleTimeout(std::chrono::milliseconds(kIdleMs));
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.line().startsWith("+OK "));
    const qint64 sent = clock.elapsed(); // the server's last activity comes after this
    client.send("NOOP\r\n"); // activity renews the wait
    QCOMPARE(client.line(), QByteArray("-ERR Unknown command"));
    QCOMPARE(client.line(), QByteArray("-ERR Timeout reached"));
    QVERIFY2(clock.elapsed() - sent > kIdleMs, QByteArray::number(clock.elapsed() - sent));
    QVERIFY(client.waitClosed());
}

void TestPopServer::slowReaderIsNotIdle()
{
    // A client that takes longer than the idle time-out to read a large
    // message, but keeps reading, gets all of it; and a stall of this whole
    // process longer than the time-out is no idle time of the client. The
    // idle clock moves an eighth of the time-out at each of the reader's
    // reads (256 KB each), so that the 24 MB span a dozen time-outs (the
    // socket buffers hold a few MB at most). Timed on the real clock, a
    // loaded machine's stall ended the session after 22 octets.
    QByteArray big = "Subject: big\r\n\r\n";
    const QByteArray line(998, 'b');
    while (big.size() < 24 * 1024 * 1024)
        big += line + "\r\n";
    QVERIFY(WriteFile(box() + QStringLiteral("/3.eml"), big));
    DrivenClock clock;
    auto server = makeServer();
    server->setIdleClock(&clock);
    server->setidleTimeout(std::chrono::milliseconds(kIdleMs));
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    client.login();
    client.reading = false;
    client.socket.setReadBufferSize(256 * 1024);
    client.send("RETR 3\r\n");
    QByteArray got;
    int reads = 0;
    QTimer drain;
    connect(&drain, &QTimer::timeout, this, [&] {
        if (++reads == 20) // the process stalls mid-message, the server's output held up by this reader
            QThread::msleep(kIdleMs + 500);
        got += client.socket.readAll();
        clock.now += kIdleMs / 8;
    });
    drain.start(50);
    const QByteArray reply = "+OK\r\n" + big + ".\r\n";
    QVERIFY(QTest::qWaitFor([&] { return got.size() >= reply.size() || (!client.socket.bytesAvailable() && client.socket.state() != QAbstractSocket::ConnectedState); },
                            120000));
    QVERIFY2(got.size() >= reply.size(), QByteArray::number(got.size()));
    QVERIFY(got.left(reply.size()) == reply);
    QVERIFY2(clock.now > 4 * kIdleMs, QByteArray::number(clock.now));
}

void TestPopServer::idleTimeStartsAtTheLoginReply_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("right password") << QByteArray("secret") << QByteArray("+OK maildrop active");
    QTest::newRow("wrong password") << QByteArray("wrong") << QByteArray("-ERR invalid login - try again");
}

void TestPopServer::idleTimeStartsAtTheLoginReply()
{
    // The client waits on the server while its password is checked: its idle
    // time starts with the answer. When the serving thread comes back to
    // the check's end late (a busy machine, a check outlasting the time-out),
    // the overdue idle timer must not close the session it has just let in.
    QFETCH(QByteArray, password);
    auto server = makeServer();
    server->setidleTimeout(std::chrono::milliseconds(kIdleMs));
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    QVERIFY(client.line().startsWith("+OK "));
    // The workers held busy, so that the check is still waiting when the
    // serving thread stalls.
    QSemaphore hold;
    for (int i = 0; i < PasswordCheckPool().maxThreadCount(); ++i)
        PasswordCheckPool().start([&hold] { hold.acquire(); });
    client.send("USER alice\r\nPASS " + password + "\r\n");
    QCOMPARE(client.line(), QByteArray("+OK password required for alice"));
    // A stalled serving thread: the check ends and the time-out passes
    // before the event loop runs again.
    QElapsedTimer stall;
    stall.start();
    hold.release(PasswordCheckPool().maxThreadCount());
    QVERIFY(PasswordCheckPool().waitForDone(60000));
    while (stall.elapsed() <= kIdleMs + 100)
        QThread::msleep(10);
    QTEST(client.line(), "reply");
    client.send("NOOP\r\n");
    const QByteArray next = client.line();
    QVERIFY2(next.startsWith("+OK") || next == "-ERR Unknown command", next.constData());
}

void TestPopServer::quitCommitsAndCloses()
{
    auto server = makeServer();
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    client.login();
    client.send("DELE 1\r\nQUIT\r\n");
    QCOMPARE(client.line(), QByteArray("+OK Message 1 deleted"));
    QCOMPARE(client.line(), QByteArray("+OK bye"));
    QVERIFY(client.waitClosed());
    QCOMPARE(QDir(box()).entryList(QDir::Files), QStringList{"2.eml"});

    Client next(server->listeningPort()); // renumbered
    next.login();
    next.send("UIDL\r\n");
    QCOMPARE(next.upTo("\r\n.\r\n"), QByteArray("+OK\r\n1 2\r\n.\r\n"));

    Client early(server->listeningPort()); // QUIT before a login closes too
    QVERIFY(early.line().startsWith("+OK "));
    early.send("QUIT\r\n");
    QCOMPARE(early.line(), QByteArray("+OK bye"));
    QVERIFY(early.waitClosed());
}

void TestPopServer::droppedConnectionDeletesNothing()
{
    auto server = makeServer();
    QPointer<POPSession> session;
    connect(server.get(), &clsPOPServer::sessionStarted, this, [&](POPSession *s) { session = s; });
    QVERIFY(server->ActivateServer());
    {
        Client client(server->listeningPort());
        client.login();
        client.send("DELE 1\r\nDELE 2\r\n");
        QCOMPARE(client.line(), QByteArray("+OK Message 1 deleted"));
        QCOMPARE(client.line(), QByteArray("+OK Message 2 deleted"));
        client.socket.abort();
    }
    QTRY_VERIFY_WITH_TIMEOUT(session.isNull(), 30000); // the session ended and went
    QCOMPARE(QDir(box()).entryList(QDir::Files), (QStringList{"1.eml", "2.eml"}));
}

void TestPopServer::largeMessageIntact()
{
    // Dot lines, empty lines and a last line without CR LF across every
    // piece boundary of the stream.
    QByteArray big = "Subject: large\r\n\r\n";
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += (i % 3 == 0 ? ".": "") + QByteArray(i % 200, char('a' + i % 26)) + "\r\n";
    big += ".";
    QVERIFY(WriteFile(box() + QStringLiteral("/3.eml"), big));
    QByteArray stuffed = big;
    stuffed.replace("\r\n.", "\r\n..");
    auto server = makeServer();
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    client.login();
    client.send("LIST 3\r\nRETR 3\r\n");
    QCOMPARE(client.line(), "+OK 3 " + QByteArray::number(big.size() + 2));
    QCOMPARE(client.upTo("\r\n.\r\n", 30000), "+OK\r\n" + stuffed + "\r\n.\r\n");
}

void TestPopServer::messageCutShortWhileSentClosesConnection()
{
    // A file cut short while it was sent ended with "." as if whole.
    QByteArray big;
    for (int i = 0; big.size() < 32 * 1024 * 1024; ++i)
        big += QByteArray::number(i) + ' ' + QByteArray(70, 'c') + "\r\n";
    const QString path = box() + QStringLiteral("/3.eml");
    QVERIFY(WriteFile(path, big));
    auto server = makeServer();
    QVERIFY(server->ActivateServer());
    Client client(server->listeningPort());
    client.login();
    // Taken slowly, so that most of the file is still unread when it is cut.
    client.reading = false;
    client.socket.setReadBufferSize(4096);
    client.send("RETR 3\r\n");
    QVERIFY(QTest::qWaitFor([&] { return client.socket.bytesAvailable() >= 5; }, 30000));
    QFile file(path);
    QVERIFY(file.resize(1024 * 1024));
    client.reading = true;
    client.received += client.socket.readAll();
    QVERIFY(QTest::qWaitFor([&] { return client.received.endsWith("\r\n.\r\n") || client.socket.state() == QAbstractSocket::UnconnectedState; },
                            60000));
    QVERIFY(client.received.startsWith("+OK\r\n0 ccc"));
    QVERIFY2(!client.received.endsWith("\r\n.\r\n"), QByteArray::number(client.received.size()));
    QVERIFY(client.waitClosed());
    QVERIFY(client.received.size() < big.size());
}

QTEST_GUILESS_MAIN(TestPopServer)
#include "tst_popserver.moc"
