/*
 * Checks the SSL tunnel at two depths: the stunnel configuration written for an account, and mail
 * sessions run through live stunnel processes. The session tests chain a scripted POP3 server, a
 * TLS front before it, and the engine with its own tunnel, then judge the outcome by the script's
 * progress and the captured log. Order matters there: the TLS front needs the POP3 server's port,
 * and the account needs the TLS port. The CA file reaches the tunnel through a process-wide
 * environment variable, so it has to be set before a tunnel is started and cleared between tests.
 */
#include "support/PopFixtures.h"
#include "support/ScriptedServer.h"
#include "support/StunnelPair.h"
#include "common/AtomicFile.h"
#include "common/DataPath.h"
#include "common/ProgramFiles.h"
#include "engine/SslTunnel.h"
#include "logging/clsLogFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>
#include <csignal>
#include <memory>

// The SSL tunnel: its configuration, and real stunnel processes in front of a
// scripted POP3 server (no relay: the account has no recipient).
class TestSslTunnel : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase once, but init and cleanup around each test and around each row of
    // a data-driven test. A slot ending in _data supplies the rows for the slot of the same name.
    void initTestCase();
    void init();
    void cleanup();

    void configFromShippedTemplate();
    void configStaysInDataFolder();
    void templateOfAnInstalledProgram();
    void serverNameOnOneLine();
    void sessionThroughTunnel();
    void certificateMismatchFailsCleanly();
    void stunnelLinesByOutcome_data();
    void stunnelLinesByOutcome();
    void tunnelThatDoesNotStart_data();
    void tunnelThatDoesNotStart();
    void stopLeavesNoProcess();
    void slowStartIsWaitedFor();

private:
    QByteArray readConfig(const QString &path) const;
    void useShippedTemplate(const SessionRig &rig) const;

    // Replaced for each test or row, so the exact line counts below never include lines from an
    // earlier run.
    std::unique_ptr<LogCapture> m_log;
};

namespace {
// The dialogue of a login to an empty mailbox. The double backslashes leave the escapes as plain
// characters in the script entry, so the LIST reply and its closing dot fit into one entry.
QStringList LoggedInEmpty()
{
    return {"S: +OK ready", "C: USER alice", "S: +OK", "C: PASS secret", "S: +OK logged in",
            "C: LIST", "B: +OK 0 messages\\r\\n.\\r\\n", "C: QUIT", "S: +OK bye"};
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. The pid must be
// positive because kill treats 0 and negative values as process groups. An ended child that has
// not been reaped still counts as present, so true also means that it was waited for.
bool ProcessGone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0; }
}

void TestSslTunnel::initTestCase() { UsePrivateSettingsStore(); }

void TestSslTunnel::init()
{
    // Level 4 is the detail at which stunnel's lines show even for good sessions; a test that
    // needs less lowers it after this.
    m_log = std::make_unique<LogCapture>(4);
    // A value inherited from the calling environment would otherwise end up in the configuration
    // of tests that set none.
    qunsetenv(SslTunnel::kCaFileVariable);
}

void TestSslTunnel::cleanup()
{
    m_log.reset();
    qunsetenv(SslTunnel::kCaFileVariable);
}

// An unreadable file gives an empty array, so the comparison in the calling test fails and shows
// it.
QByteArray TestSslTunnel::readConfig(const QString &path) const
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Call it once per rig: QFile::copy does not overwrite, so a second copy into the same program
// folder would fail the check.
void TestSslTunnel::useShippedTemplate(const SessionRig &rig) const
{
    // The build puts tw.conf beside every executable; the rig's program folder stands in for it.
    const QString shipped = QCoreApplication::applicationDirPath() + QStringLiteral("/tw.conf");
    QVERIFY2(QFile::exists(shipped), qPrintable(shipped));
    QVERIFY(QFile::copy(shipped, rig.folders.programFolder() + QStringLiteral("/tw.conf")));
}

void TestSslTunnel::configFromShippedTemplate()
{
    SessionRig rig;
    useShippedTemplate(rig);
    AccountRecord acc;
    acc.POPAddress = "pop.example.test";
    acc.POPPort = 995;
    acc.POPusername = "alice";
    // The file need not exist, since this test starts no stunnel and looks only at the text
    // written.
    qputenv(SslTunnel::kCaFileVariable, "/tmp/test-ca.pem");

    const QString path = SslTunnel(rig.folders.programFolder(), rig.folders.dataPath()).WriteSTunnelConfig(acc, 61340);

    QCOMPARE(path, rig.folders.dataPath() + QStringLiteral("/alice.conf"));
    // Splitting first makes each match a whole line: an option that is commented out or has text
    // after its value does not count.
    const QByteArray conf = readConfig(path);
    for (const char *line : {"foreground = yes", "client = yes", "accept = 127.0.0.1:61340",
                             "connect = pop.example.test:995", "verifyChain = yes", "CApath = /etc/ssl/certs",
                             "checkHost = pop.example.test", "CAfile = /tmp/test-ca.pem"})
        QVERIFY2(conf.split('\n').contains(line), line);
    // The mask keeps only the group and other bits, and all must be clear. Mode 0600 passes; 0644
    // would leave ReadGroup and ReadOther set.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

// The configuration file is named after the user, as alice gives alice.conf, so separators in a
// user name must not steer the path.
void TestSslTunnel::configStaysInDataFolder()
{
    SessionRig rig;
    useShippedTemplate(rig);
    AccountRecord acc;
    acc.POPAddress = "pop.example.test";
    acc.POPPort = 995;
    for (const QByteArray &user : {QByteArray("../../outside"), QByteArray("..\\evil"), QByteArray("a/b/c")}) {
        acc.POPusername = user;
        const QString path = SslTunnel(rig.folders.programFolder(), rig.folders.dataPath()).WriteSTunnelConfig(acc, 61340);
        // absolutePath drops the file name, so the file must lie directly in the data folder. A
        // result such as a/b/c.conf below it would fail too.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(rig.folders.dataPath()).absoluteFilePath());
        QVERIFY(QFile::exists(path));
    }
}

// Installed, the program is in bin/ and its template in share/tidewell/; one
// beside the program comes first.
void TestSslTunnel::templateOfAnInstalledProgram()
{
    SessionRig rig;
    const QString root = rig.folders.programFolder() + QStringLiteral("/usr");
    const QString bin = root + QStringLiteral("/bin");
    const QString installed = root + QStringLiteral("/share/tidewell/tw.conf");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(QFileInfo(installed).path()));
    // With a template in neither place the lookup gives an empty string.
    QCOMPARE(TunnelTemplateFile(bin), QString());
    // A set result means an error, so success is the unset one.
    QVERIFY(!WriteFileAtomically(installed, "installed connect = targetserver:targetport\n").isSet());
    QCOMPARE(TunnelTemplateFile(bin), installed);
    AccountRecord acc;
    acc.POPAddress = "pop.example.test";
    acc.POPPort = 995;
    acc.POPusername = "alice";
    // The whole file is compared: both placeholders are replaced, and the leading word tells which
    // template was used.
    QCOMPARE(readConfig(SslTunnel(bin, rig.folders.dataPath()).WriteSTunnelConfig(acc, 61340)),
             QByteArray("installed connect = pop.example.test:995\n"));

    // The installed template is still there, so this result shows precedence and not just a
    // fallback. The second configuration also replaces the first alice.conf.
    QVERIFY(!WriteFileAtomically(bin + QStringLiteral("/tw.conf"), "beside connect = targetserver:targetport\n").isSet());
    QCOMPARE(TunnelTemplateFile(bin), bin + QStringLiteral("/tw.conf"));
    QCOMPARE(readConfig(SslTunnel(bin, rig.folders.dataPath()).WriteSTunnelConfig(acc, 61340)),
             QByteArray("beside connect = pop.example.test:995\n"));
}

void TestSslTunnel::serverNameOnOneLine()
{
    SessionRig rig;
    useShippedTemplate(rig);
    AccountRecord acc;
    // Copied as it stands, this name would end the connect line early and add an exec option of
    // its own. The whole configuration is refused: no path is returned and no file is left.
    acc.POPAddress = "pop.example.test:995\nexec = /bin/sh";
    acc.POPPort = 995;
    acc.POPusername = "alice";
    QCOMPARE(SslTunnel(rig.folders.programFolder(), rig.folders.dataPath()).WriteSTunnelConfig(acc, 61340), QString());
    QVERIFY(!QFile::exists(rig.folders.dataPath() + QStringLiteral("/alice.conf")));
}

void TestSslTunnel::sessionThroughTunnel()
{
    ScriptedServer pop(LoggedInEmpty());
    StunnelPair tls(pop.port());
    QVERIFY2(tls.start(), qPrintable(tls.lastError()));
    qputenv(SslTunnel::kCaFileVariable, tls.caFile().toLocal8Bit());
    SessionRig rig;
    useShippedTemplate(rig);
    rig.engine->setSTunnelLocalPort(FreePort());
    PopAccount a;
    // The account's address is also the name that checkHost demands, so the session needs a
    // certificate made out to localhost.
    a.popAddress = "localhost";
    a.popPort = tls.tlsPort();
    a.ssl = true;
    rig.addAccount(a);

    rig.collect();

    // Wait for the script to finish before reading the log; a script that stopped halfway reports
    // its own reason.
    QVERIFY2(pop.waitDone(), qPrintable(pop.failure()));
    QVERIFY(!rig.engine->SSLRunning());
    const QString port = QString::number(rig.engine->STunnelLocalPort());
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box starting SSL, using local port ") + port), 1);
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box opening connection to localhost")), 1);
    QCOMPARE(m_log->countOf(QStringLiteral("Total messages=0")), 1);
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box closing connection")), 1);
}

// The setup is that of the good session except for the name in the certificate, so a failure can
// only come from the name check. The script is never played through, hence no wait for its end.
void TestSslTunnel::certificateMismatchFailsCleanly()
{
    ScriptedServer pop(LoggedInEmpty());
    StunnelPair tls(pop.port(), StunnelPair::CertName::Mismatching);
    QVERIFY2(tls.start(), qPrintable(tls.lastError()));
    qputenv(SslTunnel::kCaFileVariable, tls.caFile().toLocal8Bit());
    SessionRig rig;
    useShippedTemplate(rig);
    rig.engine->setSTunnelLocalPort(FreePort());
    PopAccount a;
    a.popAddress = "localhost";
    a.popPort = tls.tlsPort();
    a.ssl = true;
    rig.addAccount(a);
    // Text put in beforehand makes the later check for an empty panel prove that the failed run
    // cleared it.
    rig.panel.setText(QStringLiteral("busy"));

    rig.collect();

    // The tunnel refused the server: the POP3 server never saw a client line.
    QVERIFY(pop.received().isEmpty());
    QVERIFY(!rig.engine->SSLRunning());
    QCOMPARE(rig.panel.text(), QString());
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP->: USER")));
    QVERIFY2(m_log->countLines(QStringLiteral("stunnel: ")) > 0, qPrintable(m_log->rows().join(u'\n')));
}

// Each row pairs a dialogue with a log level. At level 0 stunnel's line appears only if the
// session failed, at level 4 also after a good one.
void TestSslTunnel::stunnelLinesByOutcome_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("shown"); // how often stunnel's line is logged
    // The opening shared by both failing dialogues: one then gets the login refused, the other
    // logs in and breaks off after LIST.
    const QStringList greeted{"S: +OK ready", "C: USER alice", "S: +OK", "C: PASS secret"};
    QTest::newRow("good session, Standard") << LoggedInEmpty() << 0 << 0;
    QTest::newRow("good session, Verbose") << LoggedInEmpty() << 4 << 1;
    QTest::newRow("no login") << greeted + QStringList{"S: -ERR [AUTH] wrong"} << 0 << 1;
    QTest::newRow("connection lost") << greeted + QStringList{"S: +OK logged in", "C: LIST", "X"} << 0 << 1;
}

// stunnel reports an address it tried before the one that answered (as
// "localhost" at ::1 first) on every run: news only when the session failed.
// The stand-in beside the program says so, then runs the real stunnel.
void TestSslTunnel::stunnelLinesByOutcome()
{
    QFETCH(QStringList, script);
    QFETCH(int, level);
    QFETCH(int, shown);
    ScriptedServer pop(script);
    StunnelPair tls(pop.port());
    QVERIFY2(tls.start(), qPrintable(tls.lastError()));
    qputenv(SslTunnel::kCaFileVariable, tls.caFile().toLocal8Bit());
    SessionRig rig;
    useShippedTemplate(rig);
    const QString real = QStandardPaths::findExecutable(QStringLiteral("stunnel4"));
    QVERIFY(!real.isEmpty());
    QFile standIn(rig.folders.programFolder() + QStringLiteral("/stunnel"));
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    // With a terminal escape and a byte that decodes to a C1 control.
    standIn.write("#!/bin/sh\nprintf '2026.12.18 10:00:00 LOG3[0]: s_connect: connect ::1:995: "
                  "Connection refused (111)\\033[2J\\235\\n'\nexec '"
                  + real.toLocal8Bit() + "' \"$@\"\n");
    // Closing flushes the script to disk, and a file still open for writing may be refused for
    // execution.
    standIn.close();
    QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    rig.engine->setSTunnelLocalPort(FreePort());
    PopAccount a;
    a.popAddress = "localhost";
    a.popPort = tls.tlsPort();
    a.ssl = true;
    rig.addAccount(a);
    // Overrides the level 4 set in init, so it has to come before the session runs.
    AppLog().setLogDetailLevel(qint16(level));

    rig.collect();

    QVERIFY2(pop.waitDone(), qPrintable(pop.failure()));
    QVERIFY(!rig.engine->SSLRunning());
    // The log must hold the control bytes as visible text, a backslash followed by x1B or x9D,
    // with stunnel's own time and level prefix removed.
    QCOMPARE(m_log->countOf(QStringLiteral("stunnel: s_connect: connect ::1:995: Connection refused (111)\\x1B[2J\\x9D")),
             shown);
    // The shorter text also finds the line in any other form, so it cannot have been logged a
    // second time with different wording.
    QCOMPARE(m_log->countLines(QStringLiteral("s_connect: connect ::1")), shown);
}

void TestSslTunnel::tunnelThatDoesNotStart_data()
{
    QTest::addColumn<bool>("withTemplate");
    QTest::addColumn<QString>("reason");
    // The port is known only at run time, so %1 is filled in by the test.
    QTest::newRow("local port taken") << true << "local port %1 is in use";
    QTest::newRow("no template") << false << "stunnel ended";
}

void TestSslTunnel::tunnelThatDoesNotStart()
{
    QFETCH(bool, withTemplate);
    QFETCH(QString, reason);
    // Something else listening on the local port must never get the password.
    QTcpServer squatter;
    QVERIFY(ListenOnTestPort(squatter));
    int squatterConnections = 0;
    connect(&squatter, &QTcpServer::newConnection, this, [&] { ++squatterConnections; });
    SessionRig rig;
    if (withTemplate)
        useShippedTemplate(rig);
    // Without a template the port is a free one, which leaves the missing template as the only
    // reason for the failure.
    const quint16 localPort = withTemplate ? squatter.serverPort() : FreePort();
    rig.engine->setSTunnelLocalPort(localPort);
    PopAccount a;
    a.popAddress = "localhost";
    a.popPort = 995;
    a.ssl = true;
    rig.addAccount(a);

    rig.collect();

    QCOMPARE(squatterConnections, 0);
    QVERIFY(!rig.engine->SSLRunning());
    // The other reason has no place marker, and arg() would print a warning for it.
    if (reason.contains(QLatin1String("%1")))
        reason = reason.arg(localPort);
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box SSL tunnel did not start (") + reason
                            + QLatin1Char(')')),
             1);
    // A failed tunnel start ends the attempt before any POP connection is opened.
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP: box opening connection")));
}

void TestSslTunnel::stopLeavesNoProcess()
{
    SessionRig rig;
    useShippedTemplate(rig);
    // Held by pointer so that the test can destroy the tunnel at a chosen moment while it is still
    // running.
    auto tunnel = std::make_unique<SslTunnel>(rig.folders.programFolder(), rig.folders.dataPath());
    AccountRecord acc;
    acc.POPAddress = "localhost";
    // Nothing needs to listen here: a start counts as successful without the mail server being
    // reached.
    acc.POPPort = FreePort();
    acc.POPusername = "alice";
    QVERIFY2(tunnel->StartSSL(acc, FreePort()), qPrintable(tunnel->failure()));
    // Taken now because the second start replaces the process and its id.
    const qint64 first = tunnel->processId();
    QVERIFY(tunnel->SSLRunning() && first > 0);
    // A second start stops the first tunnel.
    QVERIFY2(tunnel->StartSSL(acc, FreePort()), qPrintable(tunnel->failure()));
    QVERIFY(ProcessGone(first));
    const qint64 second = tunnel->processId();
    tunnel.reset(); // released with its engine, it does not leave it running either
    QVERIFY(ProcessGone(second));
}

void TestSslTunnel::slowStartIsWaitedFor()
{
    // A busy machine may take seconds to start stunnel; the stand-in beside the
    // program starts the real one 6 s late, and the tunnel is waited for.
    SessionRig rig;
    useShippedTemplate(rig);
    const QString real = QStandardPaths::findExecutable(QStringLiteral("stunnel4"));
    QVERIFY(!real.isEmpty());
    QFile slow(rig.folders.programFolder() + QStringLiteral("/stunnel"));
    QVERIFY(slow.open(QIODevice::WriteOnly));
    // Through exec the delayed stunnel keeps the process id of the script, so the tunnel waits for
    // and later stops the same process.
    slow.write("#!/bin/sh\nsleep 6\nexec '" + real.toLocal8Bit() + "' \"$@\"\n");
    slow.close();
    QVERIFY(slow.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    SslTunnel tunnel(rig.folders.programFolder(), rig.folders.dataPath());
    AccountRecord acc;
    acc.POPAddress = "localhost";
    acc.POPPort = FreePort();
    acc.POPusername = "alice";
    // The local port stays unbound for the 6 s: one from the ephemeral range
    // could meanwhile go to an outgoing connection of a busy machine.
    QVERIFY2(tunnel.StartSSL(acc, FreePortOutsideEphemeralRange()), qPrintable(tunnel.failure()));
    tunnel.StopSSL();
}

// Supplies main with an application object, which applicationDirPath needs. The moc include
// follows because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSslTunnel)
#include "tst_ssltunnel.moc"
