#include "support/EngineFixtures.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/PeerProcess.h"
#include "support/ProgramUnderTest.h"
#include "common/DataPath.h"
#include "common/Product.h"
#include "engine/Archive.h"
#include "engine/MessageIds.h"
#include "logging/clsLogFile.h"
#include "popserver/PasswordHash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

// Real POP3 clients against the real program: Python's poplib through every
// command, fetchmail and mpop fetching archived messages, first keeping them
// and then deleting them; the password set from the command line; and what
// the main window logs about the server.
class TestPopClients : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void poplibEveryCommand();
    void fetchmailKeepsThenDeletes();
    void mpopKeepsThenDeletes();
    void mpopTakesEveryName();
    void keepingClientsTakeEachArrivalOnce_data();
    void keepingClientsTakeEachArrivalOnce();
    void curlWithItsDefaults();
    void fullMaildropListed();
    void burstOfClients();
    void lfFileWholeInEveryClient_data();
    void lfFileWholeInEveryClient();
    void passwordFromStandardInput();
    void passwordThatCannotLogInRefused_data();
    void passwordThatCannotLogInRefused();
    void passwordChangedWhileRunning();
    void serviceModeServesToo();
    void logsWhyItDoesNotServe_data();
    void logsWhyItDoesNotServe();

private:
    void archive(const QList<QByteArray> &messages);
    void writeSettings(const QMap<QString, QString> &values);
    QProcessEnvironment environment() const;
    bool startProgram(const QString &program = kProgramFile);
    QByteArrayList logTexts() const { return LogTexts(ReadLogLines(m_data + QStringLiteral("/Tidewell.log"))); }
    QString maildrop() const { return m_data + QStringLiteral("/Messages/alice"); }
    QStringList maildropFiles() const { return QDir(maildrop()).entryList(QDir::Files, QDir::Name); }
    QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
                   const QByteArray &input = QByteArray(), int timeoutMs = 120000);
    bool writeMpopConfig(const QString &maildir, QStringList *arguments);
    bool writeFetchmailConfig(const QString &out, QStringList *arguments);

    std::unique_ptr<QTemporaryDir> m_home;
    QString m_data;
    QString m_config;
    quint16 m_port = 0;
    std::unique_ptr<PeerProcess> m_program;
    QList<QByteArray> m_archived;
    FakeSystemctl m_systemctl; // the desktop start-up asks it, never the machine's own service manager
};

namespace {
QByteArray LargeBody()
{
    QByteArray body;
    for (int i = 0; body.size() < 300 * 1024; ++i)
        body += (i % 5 == 0 ? "." : "") + QByteArray(70, char('a' + i % 26)) + "\r\n";
    return body;
}

const QList<QByteArray> kMessages{
    "From: Ann <ann@example.test>\r\nTo: alice@example.test\r\nSubject: first\r\n\r\nHello Alice.\r\nSecond line.\r\n",
    "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: dots\r\n\r\n.\r\n..two\r\n.leading\r\nend\r\n",
    "From: Carol <carol@example.test>\r\nTo: alice@example.test\r\nSubject: open end\r\n\r\nno line end here",
    "From: Dan <dan@example.test>\r\nTo: alice@example.test\r\nSubject: large\r\n\r\n" + LargeBody()};

// A message as fetchmail and mpop deliver it: LF line ends, the last line ended.
QByteArray Delivered(QByteArray message)
{
    message.replace("\r\n", "\n");
    if (!message.endsWith('\n'))
        message += '\n';
    return message;
}

// Without the Received header fetchmail puts on top.
QByteArray WithoutReceived(const QByteArray &message)
{
    QByteArray rest = message;
    if (rest.startsWith("Received:")) {
        qsizetype end = rest.indexOf('\n');
        while (end >= 0 && end + 1 < rest.size() && (rest.at(end + 1) == '\t' || rest.at(end + 1) == ' '))
            end = rest.indexOf('\n', end + 1);
        rest = rest.mid(end + 1);
    }
    return rest;
}

QList<QByteArray> FilesIn(const QString &folder)
{
    QList<QByteArray> contents;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            contents.append(file.readAll());
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

QList<QByteArray> Sorted(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

bool WriteFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.setPermissions(permissions);
}
}

void TestPopClients::initTestCase() { UsePrivateSettingsStore(); }

void TestPopClients::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_data = m_home->filePath(QStringLiteral("data"));
    m_config = m_home->filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(m_data));
    m_port = FreePort();
    writeSettings({{"Enabled", "1"}, {"Port", QString::number(m_port)}, {"User", "alice"},
                   {"PasswordHash", MakePasswordHash("secret", 1000)}, {"ShowSessions", "true"}});
    archive(kMessages);
}

void TestPopClients::cleanup()
{
    m_program.reset();
    // QTemporaryDir cannot remove a file whose name is not valid UTF-8; the
    // raw-byte walk of std::filesystem can.
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(m_home->path()).toStdString(), ignored);
    m_home.reset();
}

void TestPopClients::archive(const QList<QByteArray> &messages)
{
    // Written the way the SMTP client archives what it relays, one subfolder per account.
    EngineSettings settings;
    settings.DebugSaveMessages = true;
    settings.DebugSaveMessageSubfolders = true;
    AccountRecord account;
    account.FriendlyName = "alice";
    AppLog().setPath(m_home->path());
    for (int i = 0; i < messages.size(); ++i) {
        const QByteArray rawId = "uid-" + QByteArray::number(i + 1) + "\r\n";
        SaveMailMessage(settings, account, messages.at(i), StandardMsgID(rawId) + ".eml",
                        QLatin1String(kArchiveSaveFolder), m_data);
    }
    m_archived = messages;
    QCOMPARE(maildropFiles().size(), messages.size());
}

void TestPopClients::writeSettings(const QMap<QString, QString> &values)
{
    QSettings store(m_config + QStringLiteral("/Orvane/Tidewell.conf"), QSettings::IniFormat);
    store.beginGroup(QStringLiteral("POP Server"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        store.setValue(it.key(), it.value());
}

QProcessEnvironment TestPopClients::environment() const
{
    return ProgramEnvironment(m_data, m_config, m_systemctl);
}

bool TestPopClients::startProgram(const QString &program)
{
    m_program = std::make_unique<PeerProcess>();
    m_program->setEnvironment(environment());
    return m_program->start(program, {}) && WaitForPort(m_port, 15000, &m_program->process());
}

QByteArray TestPopClients::run(const QString &program, const QStringList &arguments, int *exitCode, const QByteArray &input,
                               int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("FETCHMAILHOME"), m_home->filePath(QStringLiteral("fetchmail")));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return "cannot start " + program.toUtf8();
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(timeoutMs);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

void TestPopClients::poplibEveryCommand()
{
    QVERIFY(startProgram());
    int exitCode = -1;
    const QByteArray out = run(QStringLiteral("/usr/bin/python3"),
                               {QStringLiteral(TW_SOURCE_DIR "/tests/popserver/poplib_session.py"), QString::number(m_port), maildrop()},
                               &exitCode);
    QVERIFY2(exitCode == 0, out.constData());
    QByteArrayList lines = out.trimmed().split('\n');
    QVERIFY(!lines.isEmpty());
    const QByteArray greeting = lines.takeFirst();
    QVERIFY2(QRegularExpression(QStringLiteral("^greeting: \\+OK \\S+ POP Server$")).match(QString::fromLatin1(greeting)).hasMatch(),
             greeting.constData());

    // Sizes as RETR sends the files: the third gets its last CR LF.
    QList<qint64> size;
    for (const QByteArray &m : std::as_const(m_archived))
        size.append(m.size() + (m.endsWith("\r\n") ? 0 : 2));
    const auto n = [](qint64 v) { return QByteArray::number(v); };
    qint64 listOctets = 0; // poplib's count of the LIST lines with their CR LF
    for (int i = 0; i < size.size(); ++i)
        listOctets += n(i + 1).size() + 1 + n(size[i]).size() + 2;
    const QByteArray uid1 = "117x105x100x45x49x13x10", uid2 = "117x105x100x45x50x13x10", uid3 = "117x105x100x45x51x13x10",
                     uid4 = "117x105x100x45x52x13x10";
    const QByteArray all = uid1 + ".eml " + uid2 + ".eml " + uid3 + ".eml " + uid4 + ".eml";
    const QByteArray left = uid1 + ".eml " + uid3 + ".eml " + uid4 + ".eml";
    const QByteArrayList expected{
        "NOOP: -ERR Unknown command",
        "STAT: -ERR Unknown command",
        "APOP: -ERR APOP not supported",
        "USER bob: -ERR unknown user",
        "PASS: -ERR invalid login - try again",
        "USER: +OK password required for alice",
        "PASS wrong: -ERR invalid login - try again",
        "PASS again: -ERR invalid login - try again",
        "USER: +OK password required for alice",
        "PASS: +OK maildrop active",
        "STAT: 4 " + n(size[0] + size[1] + size[2] + size[3]),
        "LIST: +OK | 1 " + n(size[0]) + " / 2 " + n(size[1]) + " / 3 " + n(size[2]) + " / 4 " + n(size[3]) + " | "
            + n(listOctets),
        "LIST 2: +OK 2 " + n(size[1]),
        "UIDL: +OK | 1 " + uid1 + " / 2 " + uid2 + " / 3 " + uid3 + " / 4 " + uid4 + " | 108",
        "UIDL 3: +OK 3 " + uid3,
        // poplib counts the octets less the stuffing: the same as LIST.
        "RETR 2: +OK | From: Bob <bob@example.test> / To: alice@example.test / Subject: dots /  / . / ..two / .leading / end | " + n(size[1]),
        "RETR 3: +OK | From: Carol <carol@example.test> / To: alice@example.test / Subject: open end /  / no line end here | " + n(size[2]),
        "TOP 1 0: +OK | From: Ann <ann@example.test> / To: alice@example.test / Subject: first /  | 72",
        "TOP 1 1: +OK | From: Ann <ann@example.test> / To: alice@example.test / Subject: first /  / Hello Alice. | 86",
        "DELE 1: +OK Message 1 deleted",
        "RETR 1: -ERR Message 1 marked for deletion",
        "TOP 1 1: -ERR Message 1 marked for deletion",
        "DELE 1: -ERR Message 1 marked for deletion",
        "LIST 1: -ERR Message doesn't exist or is marked for deletion",
        "STAT: 3 " + n(size[1] + size[2] + size[3]),
        "RSET: +OK RSET",
        "STAT: 4 " + n(size[0] + size[1] + size[2] + size[3]),
        "NOOP: +OK NOOP",
        "USER: -ERR bad command",
        "PASS: -ERR bad command",
        "CAPA: -ERR bad command",
        "DELE 2: +OK Message 2 deleted",
        "before QUIT: " + all, // a mark alone deletes nothing
        "QUIT: +OK bye",
        "after QUIT: " + left,
        "UIDL: +OK | 1 " + uid1 + " / 2 " + uid3 + " / 3 " + uid4 + " | 81", // renumbered
        "DELE 1: +OK Message 1 deleted",
        "STAT: 3 " + n(size[0] + size[2] + size[3]), // the dropped connection's mark went with it
        "QUIT: +OK bye",
        "after drop: " + left};
    for (int i = 0; i < qMax(expected.size(), lines.size()); ++i)
        QCOMPARE(lines.value(i), expected.value(i));
}

void TestPopClients::fetchmailKeepsThenDeletes()
{
    QVERIFY(startProgram());
    const QString out = m_home->filePath(QStringLiteral("out"));
    QStringList args;
    QVERIFY(writeFetchmailConfig(out, &args));
    args << QStringLiteral("--all");

    int exitCode = -1;
    QByteArray log = run(QStringLiteral("fetchmail"), args + QStringList{QStringLiteral("--keep")}, &exitCode);
    QVERIFY2(exitCode == 0, log.constData());
    QList<QByteArray> expected;
    for (const QByteArray &m : std::as_const(m_archived))
        expected.append(Delivered(m));
    QList<QByteArray> got;
    for (const QByteArray &m : FilesIn(out)) {
        QVERIFY2(m.startsWith("Received: from 127.0.0.1"), m.left(200).constData());
        got.append(WithoutReceived(m));
    }
    QCOMPARE(Sorted(got), Sorted(expected));
    QCOMPARE(maildropFiles().size(), 4); // kept

    QDir(out).removeRecursively();
    QVERIFY(QDir().mkpath(out));
    log = run(QStringLiteral("fetchmail"), args + QStringList{QStringLiteral("--nokeep")}, &exitCode);
    QVERIFY2(exitCode == 0, log.constData());
    QCOMPARE(FilesIn(out).size(), 4);
    QCOMPARE(maildropFiles(), QStringList());
}

// fetchmail polling our server by UIDL, delivering each message into a file
// of its own in `out`, numbered in delivery order; *arguments gets the
// options that name that configuration.
bool TestPopClients::writeFetchmailConfig(const QString &out, QStringList *arguments)
{
    const QString fetchmail = m_home->filePath(QStringLiteral("fetchmail"));
    if (!QDir().mkpath(out) || !QDir().mkpath(fetchmail))
        return false;
    if (!WriteFile(m_home->filePath(QStringLiteral("deliver.sh")),
                   "#!/bin/sh\nn=$(ls '" + out.toUtf8() + "' | wc -l)\ncat > '" + out.toUtf8() + "'/$n.msg\n",
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    const QByteArray rc = "set no bouncemail\nset no syslog\n"
                          "poll 127.0.0.1 service " + QByteArray::number(m_port) + " protocol pop3 auth password timeout 30 uidl\n"
                          "  user \"alice\" there with password \"secret\" is \"alice\" here\n"
                          "  sslproto ''\n"
                          "  mda \"" + m_home->filePath(QStringLiteral("deliver.sh")).toUtf8() + "\"\n";
    // Run as root, fetchmail locks /var/run/fetchmail.pid whatever FETCHMAILHOME
    // says, and refuses to run beside any other fetchmail of the machine.
    *arguments = {QStringLiteral("-f"), m_home->filePath(QStringLiteral("fetchmailrc")), QStringLiteral("--nodetach"),
                  QStringLiteral("--pidfile"), fetchmail + QStringLiteral("/fetchmail.pid")};
    return WriteFile(m_home->filePath(QStringLiteral("fetchmailrc")), rc, QFile::ReadOwner | QFile::WriteOwner);
}

// mpop's account "local" on our server, delivering into a maildir and keeping
// what it fetched; *arguments gets the options that name that configuration.
bool TestPopClients::writeMpopConfig(const QString &maildir, QStringList *arguments)
{
    for (const char *sub : {"new", "cur", "tmp"})
        if (!QDir().mkpath(maildir + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    const QString rcFile = m_home->filePath(QStringLiteral("mpoprc"));
    const QByteArray rc = "account local\nhost 127.0.0.1\nport " + QByteArray::number(m_port)
                          + "\ntls off\nauth user\nuser alice\npassword secret\n"
                            "delivery maildir " + maildir.toUtf8() + "\nkeep on\nreceived_header off\n"
                            "uidls_file " + m_home->filePath(QStringLiteral("mpop.uidls")).toUtf8() + "\n";
    *arguments = {QStringLiteral("-C"), rcFile, QStringLiteral("-q")};
    return WriteFile(rcFile, rc, QFile::ReadOwner | QFile::WriteOwner);
}

void TestPopClients::mpopKeepsThenDeletes()
{
    QVERIFY(startProgram());
    const QString md = m_home->filePath(QStringLiteral("md"));
    QStringList args;
    QVERIFY(writeMpopConfig(md, &args));

    int exitCode = -1;
    QByteArray log = run(QStringLiteral("mpop"), args + QStringList{QStringLiteral("local")}, &exitCode);
    QVERIFY2(exitCode == 0, log.constData());
    QList<QByteArray> expected;
    for (const QByteArray &m : std::as_const(m_archived))
        expected.append(Delivered(m));
    QCOMPARE(FilesIn(md + QStringLiteral("/new")), Sorted(expected));
    QCOMPARE(maildropFiles().size(), 4);

    // Again without keeping: what was fetched before is deleted at the QUIT.
    log = run(QStringLiteral("mpop"), args + QStringList{QStringLiteral("--keep=off"), QStringLiteral("local")}, &exitCode);
    QVERIFY2(exitCode == 0, log.constData());
    QCOMPARE(maildropFiles(), QStringList());
    QCOMPARE(FilesIn(md + QStringLiteral("/new")).size(), 4);
}

void TestPopClients::mpopTakesEveryName()
{
    // Names with octets outside 0x21-0x7E: their ids went into UIDL as they
    // were (a line end split the reply), and mpop took none of the messages.
    // A name that is not valid UTF-8 was not served at all.
    const QByteArrayList names{"caf\xe9-latin1.eml", "caf\xc3\xa9.eml", "a\tb.eml", "a\nb.eml", "a\x7f.eml", "x y.eml",
                               "<" + QByteArray(214, 'm') + ">.eml"};
    QList<QByteArray> expected;
    for (const QByteArray &m : std::as_const(m_archived))
        expected.append(Delivered(m));
    for (const QByteArray &name : names) {
        const QByteArray message = "Subject: " + name.toPercentEncoding() + "\r\n\r\nbody\r\n";
        const int fd = ::open(QFile::encodeName(maildrop()) + '/' + name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY2(fd >= 0, name.toPercentEncoding().constData());
        QCOMPARE(::write(fd, message.constData(), size_t(message.size())), ssize_t(message.size()));
        ::close(fd);
        expected.append(Delivered(message));
    }
    QVERIFY(startProgram());
    const QString md = m_home->filePath(QStringLiteral("md"));
    QStringList args;
    QVERIFY(writeMpopConfig(md, &args));
    args << QStringLiteral("local");
    int exitCode = -1;
    QByteArray log = run(QStringLiteral("mpop"), args, &exitCode);
    QVERIFY2(exitCode == 0, log.constData());
    QCOMPARE(FilesIn(md + QStringLiteral("/new")), Sorted(expected));
    // The ids are the same at the next login: mpop takes nothing twice.
    log = run(QStringLiteral("mpop"), args, &exitCode);
    QVERIFY2(exitCode == 0, log.constData());
    QCOMPARE(FilesIn(md + QStringLiteral("/new")).size(), expected.size());
}

void TestPopClients::keepingClientsTakeEachArrivalOnce_data()
{
    // Files in the maildrop beside the archived ones, then files that arrive
    // between two runs of a client that keeps mail: each message is taken
    // once, whatever the names.
    QTest::addColumn<QString>("client");
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArrayList>("arrivals");
    const auto earlierId = [](const QByteArray &plain, const QByteArray &name) {
        return plain + '-' + QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(8) + ".eml";
    };
    const QByteArray archived = QByteArray("60x").repeated(79); // a long made id, as the archive names it
    for (const char *client : {"mpop", "fetchmail"}) {
        // A name that was not its own id had its plain id only while no
        // other file mapped to it.
        QTest::addRow("%s: zero form and lower case arrive", client)
            << QString::fromLatin1(client) << QByteArrayList{"s p.eml", "x.EML"} << QByteArrayList{"s0p.eml", "x.eml"};
        // A file named as another's id took it, and the other got a new one.
        QTest::addRow("%s: named as earlier ids", client) << QString::fromLatin1(client) << QByteArrayList{"s p.eml", "x.EML"}
                                                          << QByteArrayList{earlierId("s0p", "s p.eml"), earlierId("x", "x.EML")};
        // Ids over 70 octets: fetchmail kept their start only.
        QTest::addRow("%s: long archive names", client)
            << QString::fromLatin1(client) << QByteArrayList{archived + "49.eml"} << QByteArrayList{archived + "50.eml"};
    }
}

void TestPopClients::keepingClientsTakeEachArrivalOnce()
{
    QFETCH(QString, client);
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArrayList, arrivals);
    QList<QByteArray> expected;
    for (const QByteArray &m : std::as_const(m_archived))
        expected.append(Delivered(m));
    const auto put = [&](const QByteArray &name) {
        const QByteArray message = "Subject: " + name + "\r\n\r\nbody\r\n";
        expected.append(Delivered(message));
        return WriteFile(maildrop() + QLatin1Char('/') + QString::fromLatin1(name), message, QFile::ReadOwner | QFile::WriteOwner);
    };
    for (const QByteArray &name : before)
        QVERIFY(put(name));
    QVERIFY(startProgram());
    const QString out = m_home->filePath(QStringLiteral("out"));
    QStringList args;
    if (client == QLatin1String("mpop")) {
        QVERIFY(writeMpopConfig(out, &args));
        args << QStringLiteral("local");
    } else {
        QVERIFY(writeFetchmailConfig(out, &args));
        args << QStringLiteral("--keep");
    }
    const auto taken = [&] {
        QList<QByteArray> got;
        for (const QByteArray &m : FilesIn(client == QLatin1String("mpop") ? out + QStringLiteral("/new") : out))
            got.append(WithoutReceived(m));
        return Sorted(got);
    };
    int exitCode = -1;
    QByteArray log = run(client, args, &exitCode);
    QVERIFY2(exitCode == 0, log.constData());
    QCOMPARE(taken(), Sorted(expected));

    for (const QByteArray &name : arrivals)
        QVERIFY(put(name));
    log = run(client, args, &exitCode);
    QVERIFY2(exitCode == 0, log.constData());
    QCOMPARE(taken(), Sorted(expected)); // each message once
}

void TestPopClients::curlWithItsDefaults()
{
    // curl logs in as it does by default (no options); it tries APOP when
    // the greeting carries a time stamp, and cannot then fall back.
    QVERIFY(startProgram());
    const QString url = QStringLiteral("pop3://alice:secret@127.0.0.1:%1/").arg(m_port);
    for (int i = 0; i < m_archived.size(); ++i) {
        int exitCode = -1;
        const QByteArray out = run(QStringLiteral("curl"), {QStringLiteral("-sS"), url + QString::number(i + 1)}, &exitCode);
        QVERIFY2(exitCode == 0, out.constData());
        QByteArray expected = m_archived.at(i);
        if (!expected.endsWith("\r\n"))
            expected += "\r\n";
        QCOMPARE(out, expected);
    }
}

void TestPopClients::fullMaildropListed()
{
    // The most messages a maildrop serves: LIST and UIDL list every one, and
    // the program goes on serving (a 16-bit count crashed it here).
    constexpr int kFull = 32767;
    for (int i = m_archived.size(); i < kFull; ++i)
        QVERIFY(WriteFile(maildrop() + QStringLiteral("/m%1.eml").arg(i, 5, 10, QLatin1Char('0')), "S: x\r\n\r\nb\r\n",
                          QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(startProgram());
    const QByteArray script = "import poplib,sys\n"
                              "for round in (1, 2):\n"
                              "    p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                              "    p.user('alice'); p.pass_('secret')\n"
                              "    lines = p.list()[1]; ids = p.uidl()[1]\n"
                              "    print(len(lines), lines[-1].decode(), len(ids), len(set(i.split()[1] for i in ids)))\n"
                              "    p.quit()\n";
    int exitCode = -1;
    const QByteArray out = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), QString::number(m_port)}, &exitCode);
    QCOMPARE(out, QByteArray("32767 32767 11 32767 32767\n32767 32767 11 32767 32767\n"));
    QCOMPARE(m_program->process().state(), QProcess::Running);
}

void TestPopClients::burstOfClients()
{
    // 200 clients connecting at once, four times: every one greeted and
    // served in its round. With a listen backlog of 50 some sat connected and
    // never greeted. A round ends when all are served; its deadline of 60 s
    // is far above what a loaded machine takes, and a round cut short left
    // its unserved logins' checks queued ahead of the next round's.
    QVERIFY(startProgram());
    int exitCode = -1;
    const QByteArray out = run(QStringLiteral("/usr/bin/python3"),
                               {QStringLiteral(TW_SOURCE_DIR "/tests/popserver/connect_burst.py"), QString::number(m_port),
                                QStringLiteral("200"), QStringLiteral("4"), QStringLiteral("60")},
                               &exitCode, {}, 300000);
    QVERIFY2(exitCode == 0, out.constData());
    const QByteArrayList rounds = out.trimmed().split('\n');
    QCOMPARE(rounds.size(), 4);
    for (const QByteArray &round : rounds) // greeted, served, slowest greeting in ms
        QVERIFY2(round.startsWith("200 200 "), out.constData());
    qInfo("greeted, served, slowest greeting (ms) per round: %s", QByteArray(out.trimmed()).replace('\n', " / ").constData());
}

void TestPopClients::lfFileWholeInEveryClient_data()
{
    QTest::addColumn<QString>("client");
    QTest::newRow("poplib") << "poplib";
    QTest::newRow("curl") << "curl";
    QTest::newRow("Net::POP3") << "Net::POP3";
}

void TestPopClients::lfFileWholeInEveryClient()
{
    // A file copied in with LF line ends and a line holding only ".": sent
    // raw, that line ended the reply early and shifted every later message.
    QFETCH(QString, client);
    const QByteArray lf = "From: Eve <eve@example.test>\nSubject: copied in\n\nfirst\n.\nafter the dot\n..two\nlast\n";
    QVERIFY(WriteFile(maildrop() + QStringLiteral("/117x105x100x45x49x13x10a.eml"), lf, QFile::ReadOwner | QFile::WriteOwner));
    const QList<QByteArray> files{m_archived.at(0), lf, m_archived.at(1), m_archived.at(2), m_archived.at(3)};
    QByteArrayList expected; // "<number> <base64 with LF line ends>"
    for (int i = 0; i < files.size(); ++i)
        expected.append(QByteArray::number(i + 1) + ' ' + Delivered(files.at(i)).toBase64());
    QVERIFY(startProgram());

    QByteArrayList got;
    int exitCode = -1;
    if (client == QLatin1String("curl")) {
        for (int i = 1; i <= files.size(); ++i) {
            const QByteArray out = run(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("pop3://alice:secret@127.0.0.1:%1/%2").arg(m_port).arg(i)}, &exitCode);
            QVERIFY2(exitCode == 0, out.constData());
            got.append(QByteArray::number(i) + ' ' + QByteArray(out).replace("\r\n", "\n").toBase64());
        }
    } else {
        const bool perl = client == QLatin1String("Net::POP3");
        const QString script = QStringLiteral(TW_SOURCE_DIR "/tests/popserver/retr_every_message.") + (perl ? "pl" : "py");
        const QByteArray out = run(perl ? QStringLiteral("perl") : QStringLiteral("/usr/bin/python3"), {script, QString::number(m_port)}, &exitCode);
        QVERIFY2(exitCode == 0, out.constData());
        got = out.trimmed().split('\n');
    }
    for (int i = 0; i < qMax(got.size(), expected.size()); ++i)
        QCOMPARE(QByteArray::fromBase64(got.value(i).mid(got.value(i).indexOf(' ') + 1)), QByteArray::fromBase64(expected.value(i).mid(expected.value(i).indexOf(' ') + 1)));
    QCOMPARE(got, expected);
}

void TestPopClients::passwordFromStandardInput()
{
    // No display and no platform plugin: the option runs before any window.
    QSettings(m_config + QStringLiteral("/Orvane/Tidewell.conf"), QSettings::IniFormat).remove(QStringLiteral("POP Server/PasswordHash"));
    QProcess set;
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    set.setProcessEnvironment(env);
    set.start(kProgramFile, {QStringLiteral("--set-pop-server-password")});
    QVERIFY(set.waitForStarted());
    set.write("Correct horse\n");
    set.closeWriteChannel();
    QVERIFY(set.waitForFinished(60000));
    QCOMPARE(set.exitCode(), 0);

    const QString storeFile = m_config + QStringLiteral("/Orvane/Tidewell.conf");
    QFile store(storeFile);
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray stored = store.readAll();
    QVERIFY2(!stored.contains("Correct horse"), stored.constData());
    const QString hash = QSettings(storeFile, QSettings::IniFormat).value(QStringLiteral("POP Server/PasswordHash")).toString();
    QVERIFY2(hash.startsWith(QStringLiteral("pbkdf2-sha256$%1$").arg(kPasswordIterations)), qPrintable(hash));
    QCOMPARE(QFileInfo(storeFile).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());

    QVERIFY(startProgram());
    const QByteArray script = "import poplib,sys\n"
                              "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                              "p.user('alice')\n"
                              "for w in ('Correct horse ', 'correct horse', 'Correct horse'):\n"
                              "    try: print(p.pass_(w).decode())\n"
                              "    except poplib.error_proto as e: print(e.args[0].decode()); p.user('alice')\n"
                              "print(p.stat()[0])\n";
    int exitCode = -1;
    const QByteArray out = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), QString::number(m_port)}, &exitCode);
    QCOMPARE(out, QByteArray("-ERR invalid login - try again\n-ERR invalid login - try again\n+OK maildrop active\n4\n"));
}

void TestPopClients::passwordThatCannotLogInRefused_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    const QByteArray tooLong = "The password is too long: at most 1019 octets. Nothing stored.\n";
    QTest::newRow("empty") << QByteArray() << 2 << QByteArray("No password given: nothing stored.\n");
    QTest::newRow("longest a PASS line carries") << QByteArray(1019, 'p') << 0 << QByteArray("POP server password stored in ");
    QTest::newRow("one octet more") << QByteArray(1019, 'p') + 'q' << 2 << tooLong;
    QTest::newRow("10,000 octets") << QByteArray(10000, 'p') << 2 << tooLong;
}

void TestPopClients::passwordThatCannotLogInRefused()
{
    // A password longer than a PASS line can carry was stored in place of
    // the working one, and every login with it was refused as too long.
    QFETCH(QByteArray, password);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    const QString storeFile = m_config + QStringLiteral("/Orvane/Tidewell.conf");
    const auto storedHash = [&] {
        return QSettings(storeFile, QSettings::IniFormat).value(QStringLiteral("POP Server/PasswordHash")).toString();
    };
    const QString before = storedHash();
    int code = -1;
    const QByteArray out = run(kProgramFile, {QStringLiteral("--set-pop-server-password")}, &code, password + '\n');
    QCOMPARE(code, exitCode);
    QVERIFY2(out.startsWith(said), out.constData());
    if (exitCode != 0) {
        QCOMPARE(storedHash(), before); // the old password goes on working
        return;
    }
    QVERIFY(storedHash() != before);
    QVERIFY(startProgram());
    const QByteArray script = "import poplib,sys\n"
                              "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                              "p.user('alice')\n"
                              "print(p.pass_(sys.argv[2]).decode())\n";
    QCOMPARE(run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), QString::number(m_port),
                                                     QString::fromLatin1(password)}),
             QByteArray("+OK maildrop active\n"));
}

void TestPopClients::passwordChangedWhileRunning()
{
    QVERIFY(startProgram());
    const QByteArray script = "import poplib,sys\n"
                              "for w in sys.argv[2:]:\n"
                              "    p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                              "    p.user('alice')\n"
                              "    try: print(w, p.pass_(w).decode())\n"
                              "    except poplib.error_proto as e: print(w, e.args[0].decode())\n"
                              "    p.quit()\n";
    const QStringList args{QStringLiteral("-c"), QString::fromUtf8(script), QString::number(m_port), QStringLiteral("secret"),
                           QStringLiteral("changed")};
    QCOMPARE(run(QStringLiteral("/usr/bin/python3"), args), QByteArray("secret +OK maildrop active\nchanged -ERR invalid login - try again\n"));

    int exitCode = -1;
    const QByteArray said = run(kProgramFile, {QStringLiteral("--set-pop-server-password")}, &exitCode, "changed\n");
    QCOMPARE(exitCode, 0);
    QVERIFY2(said.contains("It applies from the next login on, in a program that is running too"), said.constData());
    // The running program, not restarted: the new password in, the old one out.
    QCOMPARE(run(QStringLiteral("/usr/bin/python3"), args), QByteArray("secret -ERR invalid login - try again\nchanged +OK maildrop active\n"));
    QCOMPARE(m_program->process().state(), QProcess::Running);
}

void TestPopClients::serviceModeServesToo()
{
    const QString service = m_home->filePath(QStringLiteral("TWService"));
    QVERIFY(QFile::copy(kProgramFile, service));
    QVERIFY(startProgram(service));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(client.waitForReadyRead(10000));
    QVERIFY(client.readAll().startsWith("+OK "));
    QVERIFY(logTexts().contains("Running in service mode"));
    QTRY_VERIFY(logTexts().contains("POP Server listening on 127.0.0.1:" + QByteArray::number(m_port) + ", serving "
                                + maildrop().toUtf8()));
}

void TestPopClients::logsWhyItDoesNotServe_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line"); // {port} stands for the port
    QTest::newRow("no password") << "PasswordHash" << ""
                                 << QByteArray("POP Server not started: no password is set (tidewell --set-pop-server-password sets one)");
    QTest::newRow("unreadable password") << "PasswordHash" << "secret"
                                         << QByteArray("POP Server not started: the stored password cannot be read "
                                                       "(tidewell --set-pop-server-password sets it again)");
    QTest::newRow("no user") << "User" << "" << QByteArray("POP Server not started: no user name is set");
    QTest::newRow("user outside the root") << "User" << "../alice"
                                           << QByteArray("POP Server not started: the user name \"../alice\" is not a folder name");
    QTest::newRow("port in use") << "" << "" << QByteArray("POP Server cannot listen on 127.0.0.1:{port}: ");
    QTest::newRow("not an address") << "ListenAddress" << "localhost"
                                    << QByteArray("POP Server cannot listen on localhost:{port}: not an IP address");
}

void TestPopClients::logsWhyItDoesNotServe()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    QTcpServer holder;
    if (key.isEmpty()) {
        QVERIFY(ListenOnTestPort(holder));
        m_port = holder.serverPort();
        writeSettings({{"Port", QString::number(m_port)}});
    } else {
        writeSettings({{key, value}});
    }
    line.replace("{port}", QByteArray::number(m_port));
    m_program = std::make_unique<PeerProcess>();
    m_program->setEnvironment(environment());
    QVERIFY(m_program->start(kProgramFile, {}));
    const auto aboutServer = [this] {
        QByteArrayList about;
        for (const QByteArray &text : logTexts())
            if (text.startsWith("POP Server"))
                about.append(text);
        return about;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!aboutServer().isEmpty(), 15000);
    const QByteArrayList about = aboutServer();
    QCOMPARE(about.size(), 1); // once
    QVERIFY(logTexts().indexOf("Tidewell " + ProductVersion().toLatin1() + " started") >= 0);
    QVERIFY2(about.at(0).startsWith(line), about.at(0).constData());
    if (key.isEmpty()) {
        // Another process holds the port (a service handing over): the
        // program tries again every second, and listens once the port comes
        // free: within the second expected, and 4 s of margin for a loaded
        // machine (a program that gave up, or retried far more slowly,
        // never comes or takes longer). Said once more then, and only then.
        QVERIFY2(about.at(0).endsWith(" (trying again every second)"), about.at(0).constData());
        holder.close();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(WaitForPort(m_port, 20000, &m_program->process()));
        QVERIFY2(clock.elapsed() < 1000 + 4000, QByteArray::number(clock.elapsed()));
        QTRY_COMPARE(aboutServer().size(), 2);
        QCOMPARE(aboutServer().at(1), "POP Server listening on 127.0.0.1:" + QByteArray::number(m_port) + ", serving "
                                          + maildrop().toUtf8());
    } else {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(!probe.waitForConnected(5000));
    }
}

QTEST_GUILESS_MAIN(TestPopClients)
#include "tst_popclients.moc"
