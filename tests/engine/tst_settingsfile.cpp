#include "support/EngineFixtures.h"
#include "common/AtomicFile.h"
#include "common/Cp1252.h"
#include "common/SettingsStore.h"
#include "engine/AccountStore.h"
#include "engine/SettingsFile.h"
#include "engine/clsPOP.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
using Lines = QList<QByteArray>;

QByteArray crlf(const Lines &lines)
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + "\r\n";
    return out;
}

Lines globals10()
{
    return {"smtp.example", "2525", "helo.example", "true", "smtpuser", ScrambleText("smtp pw"),
            "5000", "true", "/srv/archive", "true", "61999"};
}

// One complete account block of the current version.
Lines account10(int n)
{
    const QByteArray i = QByteArray::number(n);
    return {"[" + i + "]", "pop" + i + ".example", "995", "user" + i, ScrambleText("pw" + i),
            "5", "2", "7", "4", "to" + i + "@example", "fail@example", "from@example", "Account " + i,
            "false", "smtp" + i + ".example", "587", "alt@example", "true", "smtpuser" + i,
            ScrambleText("smtppw" + i), "true", "true"};
}

Lines withLine(Lines lines, int index, const QByteArray &value)
{
    lines[index] = value;
    return lines;
}

// A version-4 file keeps the first 13 lines of each account and 5 global lines.
Lines globals4() { return {"smtp.example", "2525", "helo.example", "smtpuser", ScrambleText("smtp pw")}; }
Lines account4(int n) { return account10(n).mid(0, 13); }

std::vector<AccountRecord> read(const QByteArray &bytes, EngineSettings &settings,
                                const LegacyValueReader &legacy = {})
{
    return ReadSettingsText(bytes, settings, legacy);
}

AccountList shared(std::vector<AccountRecord> records)
{
    AccountList list;
    for (AccountRecord &r : records)
        list.push_back(std::make_shared<AccountRecord>(std::move(r)));
    return list;
}

ino_t fileInode(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

mode_t fileMode(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

QStringList filesBeside(const QString &folder, const char *kind)
{
    return QDir(folder).entryList(QStringList{QString("POPTransfer.ini.") + kind + "-*"}, QDir::Files);
}

QByteArrayList friendlyNames(clsPOP &engine)
{
    QByteArrayList out;
    for (qint16 i = 1; i <= engine.count(); ++i) {
        engine.setIndex(i);
        out.append(engine.FriendlyName());
    }
    return out;
}

// The lines a shell makes from the README's example of a file written by
// hand: one account, collected over SSL.
Lines readmeExample()
{
    return {"1, 10", "mail.example.org", "25", "host.example.org", "false", "", "", "0", "false", "", "false",
            "61873", "[1]", "pop.example.com", "995", "alice", ScrambleText("the POP3 password"), "5", "2", "0",
            "0", "alice@example.org", "", "alice@example.org", "Alice at example.com", "true", "", "25", "",
            "false", "", "", "false", "true"};
}

QByteArray lf(const Lines &lines) { return QByteArray(crlf(lines)).replace("\r\n", "\n"); }
}

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }

    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void scrambledLineBreaks();
    void version10RoundTrip();
    void writerLeavesOutNamelessAccounts();
    void globalMailboxMarker_data();
    void globalMailboxMarker();
    void lineBreakInTextStaysOnItsLine();
    void readVersion1_data();
    void readVersion1();
    void readVersion4();
    void readVersion9();
    void booleanLines_data();
    void booleanLines();
    void handWrittenFiles_data();
    void handWrittenFiles();
    void globalBlockOutOfPlace_data();
    void globalBlockOutOfPlace();
    void unreadableFirstLine_data();
    void unreadableFirstLine();
    void damagedFiles_data();
    void damagedFiles();
    void portLines_data();
    void portLines();

    void engineSavesAndReloads();
    void writesOwnerOnly();
    void failedWriteKeepsOldFile();
    void saveComparesUnderLock();
    void damagedFileIsKept_data();
    void damagedFileIsKept();
    void unchangedCopyWritesNothing_data();
    void unchangedCopyWritesNothing();
    void linksAndReadOnlyFiles_data();
    void linksAndReadOnlyFiles();
    void migratesFromProgramFolder_data();
    void migratesFromProgramFolder();
    void legacyValuesFromSettingsStore();
};

void TestSettingsFile::scrambleRoundTrip_data()
{
    QTest::addColumn<QByteArray>("clear");
    QByteArray everyByte;
    for (int c = 0; c < 256; ++c) {
        if (c != '\r' && c != '\n')
            everyByte.append(char(c));
    }
    QTest::newRow("plain") << QByteArray("s3cret pass");
    QTest::newRow("every other byte") << everyByte;
    QTest::newRow("escape texts") << QByteArray("a<CR>b<LF>c");
}

void TestSettingsFile::scrambleRoundTrip()
{
    QFETCH(QByteArray, clear);
    const QByteArray line = ScrambleText(clear);
    QVERIFY(!line.contains('\r') && !line.contains('\n'));
    QCOMPARE(ScrambleText(line), clear);
}

void TestSettingsFile::scrambledLineBreaks()
{
    // Bytes whose scrambled form would be CR or LF are stored spelt out.
    const QByteArray clear("\xaa\xad", 2);
    QCOMPARE(ScrambleText(clear), QByteArray("<CR><LF>"));
    // CR and LF themselves cannot be typed into a password field; they come back spelt out.
    QCOMPARE(ScrambleText(ScrambleText("x\ry\nz")), QByteArray("x<CR>y<LF>z"));
}

void TestSettingsFile::version10RoundTrip()
{
    EngineSettings s;
    s.DefaultSMTPServer = "smtp.example";
    s.DefaultSMTPPort = 2525;
    s.DefaultSMTPHELO = "helo.example";
    s.DefaultSMTPAuthRequired = true;
    s.DefaultSMTPUsername = "relay";
    s.DefaultSMTPPassword = QByteArray("p\xe4ss<CR>\xaa\xad");
    s.DefaultSendLimit = 123456;
    s.DebugSaveMessages = true;
    s.DebugSaveMessageFolder = "/srv/m\xe9l";
    s.DebugSaveMessageSubfolders = true;
    s.STunnelLocalPort = 61340;

    AccountRecord a;
    a.POPAddress = "pop.example";
    a.POPPort = 995;
    a.POPSSL = true;
    a.POPusername = "alice";
    a.POPpassword = "a<LF>b";
    a.FriendlyName = "Alice";
    a.POPCheckValidity = true;
    a.SMTPSettings = {false, "smtp2.example", "587", "alt@example", true, "u", "p"};
    a.checkInterval = 15;
    a.checkTimeFrame = 2;
    a.deleteInterval = 3;
    a.deleteTimeFrame = 4;
    a.GlobalForward = true;
    a.GlobalFailsafe = "postmaster@example";
    a.ForwardTo = "example.org";
    a.LastChecked = OleDate(45000.5);
    a.DefaultSendFrom = "from@example";
    AccountRecord b;
    b.POPAddress = "other.example";
    b.SMTPSettings.SMTPUseDefault = true;

    const QByteArray file = WriteSettingsText(s, shared({a, b}));
    QVERIFY(file.startsWith("2, 10\r\n"));
    QCOMPARE(file.count("\r\n"), 1 + 11 + 2 * 22);
    QCOMPARE(file.count('\n'), file.count("\r\n"));

    EngineSettings r;
    const auto accounts = read(file, r);
    QCOMPARE(accounts.size(), size_t(2));
    QCOMPARE(r.DefaultSMTPServer, s.DefaultSMTPServer);
    QCOMPARE(r.DefaultSMTPPort, s.DefaultSMTPPort);
    QCOMPARE(r.DefaultSMTPHELO, s.DefaultSMTPHELO);
    QCOMPARE(r.DefaultSMTPAuthRequired, true);
    QCOMPARE(r.DefaultSMTPUsername, s.DefaultSMTPUsername);
    QCOMPARE(r.DefaultSMTPPassword, s.DefaultSMTPPassword);
    QCOMPARE(r.DefaultSendLimit, s.DefaultSendLimit);
    QCOMPARE(r.DebugSaveMessages, true);
    QCOMPARE(r.DebugSaveMessageFolder, s.DebugSaveMessageFolder);
    QCOMPARE(r.DebugSaveMessageSubfolders, true);
    QCOMPARE(r.STunnelLocalPort, 61340);

    const AccountRecord &x = accounts[0];
    QCOMPARE(x.POPAddress, a.POPAddress);
    QCOMPARE(x.POPPort, a.POPPort);
    QCOMPARE(x.POPSSL, true);
    QCOMPARE(x.POPusername, a.POPusername);
    QCOMPARE(x.POPpassword, a.POPpassword);
    QCOMPARE(x.FriendlyName, a.FriendlyName);
    QCOMPARE(x.POPCheckValidity, true);
    QCOMPARE(x.SMTPSettings.SMTPUseDefault, false);
    QCOMPARE(x.SMTPSettings.SMTPServer, a.SMTPSettings.SMTPServer);
    QCOMPARE(x.SMTPSettings.SMTPPort, a.SMTPSettings.SMTPPort);
    QCOMPARE(x.SMTPSettings.AlternateSendFrom, a.SMTPSettings.AlternateSendFrom);
    QCOMPARE(x.SMTPSettings.SMTPAuthRequired, true);
    QCOMPARE(x.SMTPSettings.SMTPUsername, a.SMTPSettings.SMTPUsername);
    QCOMPARE(x.SMTPSettings.SMTPPassword, a.SMTPSettings.SMTPPassword);
    QCOMPARE(x.checkInterval, a.checkInterval);
    QCOMPARE(x.checkTimeFrame, a.checkTimeFrame);
    QCOMPARE(x.deleteInterval, a.deleteInterval);
    QCOMPARE(x.deleteTimeFrame, a.deleteTimeFrame);
    QCOMPARE(x.GlobalForward, true);
    QCOMPARE(x.GlobalFailsafe, a.GlobalFailsafe);
    QCOMPARE(x.ForwardTo, a.ForwardTo);
    QVERIFY(x.LastChecked.isNull());
    QCOMPARE(x.DefaultSendFrom, a.DefaultSendFrom);
    QCOMPARE(accounts[1].POPAddress, b.POPAddress);
    QCOMPARE(accounts[1].SMTPSettings.SMTPUseDefault, true);
    QCOMPARE(accounts[1].GlobalForward, false);

    QCOMPARE(WriteSettingsText(r, shared(accounts)), file);
}

void TestSettingsFile::writerLeavesOutNamelessAccounts()
{
    AccountRecord nameless;
    nameless.POPusername = "ghost";
    AccountRecord named;
    named.FriendlyName = "Named";
    const QByteArray file = WriteSettingsText(EngineSettings{}, shared({nameless, named}));
    QVERIFY(file.startsWith("1, 10\r\n"));
    QVERIFY(file.contains("\r\n[2]\r\n"));
    QVERIFY(!file.contains("[1]"));
    QVERIFY(!file.contains("ghost"));
}

void TestSettingsFile::globalMailboxMarker_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("global");
    QTest::addColumn<QByteArray>("forwardTo");
    QTest::newRow("marker") << QByteArray("**^!GLOBALMAILBOX!^**:example.org") << true << QByteArray("example.org");
    QTest::newRow("marker later") << QByteArray("a@b **^!GLOBALMAILBOX!^**:x") << false
                                  << QByteArray("a@b **^!GLOBALMAILBOX!^**:x");
    QTest::newRow("other case") << QByteArray("**^!globalmailbox!^**:x") << false
                                << QByteArray("**^!globalmailbox!^**:x");
    QTest::newRow("recipient") << QByteArray("bob@example") << false << QByteArray("bob@example");
}

void TestSettingsFile::globalMailboxMarker()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, global);
    QFETCH(QByteArray, forwardTo);
    EngineSettings s;
    const auto accounts = read(crlf(Lines{"1, 10"} + globals10() + withLine(account10(1), 9, line)), s);
    QCOMPARE(accounts.size(), size_t(1));
    QCOMPARE(accounts[0].GlobalForward, global);
    QCOMPARE(accounts[0].ForwardTo, forwardTo);
    // ...and it is written back as it was read.
    QVERIFY(WriteSettingsText(s, shared(accounts)).contains("\r\n" + line + "\r\n"));
}

void TestSettingsFile::lineBreakInTextStaysOnItsLine()
{
    AccountRecord a;
    a.FriendlyName = "two\r\nlines";
    a.POPAddress = "pop\n.example";
    AccountRecord b;
    b.FriendlyName = "after";
    EngineSettings s;
    s.DefaultSMTPHELO = "helo\nbroken";
    const QByteArray file = WriteSettingsText(s, shared({a, b}));
    EngineSettings r;
    const auto accounts = read(file, r);
    QCOMPARE(accounts.size(), size_t(2));
    QCOMPARE(accounts[0].FriendlyName, QByteArray("two  lines"));
    QCOMPARE(accounts[0].POPAddress, QByteArray("pop .example"));
    QCOMPARE(accounts[1].FriendlyName, QByteArray("after"));
    QCOMPARE(r.DefaultSMTPHELO, QByteArray("helo broken"));
}

void TestSettingsFile::readVersion1_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("helo");
    QTest::addColumn<QByteArray>("expectedName");
    QTest::addColumn<int>("expectedPort");
    QTest::addColumn<QByteArray>("expectedHelo");
    QTest::newRow("legacy values") << QByteArray("legacy.example") << QByteArray("2526") << QByteArray("old-helo")
                                   << QByteArray("legacy.example") << 2526 << QByteArray("old-helo");
    QTest::newRow("no legacy values") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << 25
                                      << QByteArray();
}

void TestSettingsFile::readVersion1()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, port);
    QFETCH(QByteArray, helo);
    QFETCH(QByteArray, expectedName);
    QFETCH(int, expectedPort);
    QFETCH(QByteArray, expectedHelo);
    // No global block, 11-line account blocks.
    const QByteArray file = crlf(Lines{"2"} + account10(1).mid(0, 11) + account10(2).mid(0, 11));
    EngineSettings s;
    s.DefaultSMTPAuthRequired = true;
    s.DefaultSMTPUsername = "kept";
    const auto accounts = read(file, s, [&](const QString &value) {
        return value == "Name" ? name : value == "Port" ? port : value == "Helo" ? helo : QByteArray();
    });
    QCOMPARE(accounts.size(), size_t(2));
    QCOMPARE(s.DefaultSMTPServer, expectedName);
    QCOMPARE(int(s.DefaultSMTPPort), expectedPort);
    QCOMPARE(s.DefaultSMTPHELO, expectedHelo);
    QCOMPARE(s.DefaultSMTPAuthRequired, false);
    QCOMPARE(s.DefaultSMTPUsername, QByteArray("kept"));
    QCOMPARE(s.STunnelLocalPort, kLegacyStunnelPort);
    for (const AccountRecord &a : accounts) {
        QCOMPARE(a.SMTPSettings.SMTPUseDefault, true);
        QVERIFY(a.FriendlyName.isEmpty());
        QVERIFY(a.DefaultSendFrom.isEmpty());
        QCOMPARE(a.POPSSL, false);
    }
    QCOMPARE(accounts[1].POPAddress, QByteArray("pop2.example"));
    QCOMPARE(accounts[1].POPpassword, QByteArray("pw2"));
    QCOMPARE(accounts[1].GlobalFailsafe, QByteArray("fail@example"));
}

void TestSettingsFile::readVersion4()
{
    const QByteArray file = crlf(Lines{"2, 4"} + globals4() + account4(1) + account4(2));
    EngineSettings s;
    s.DebugSaveMessages = true;
    s.DefaultSMTPAuthRequired = true;
    const auto accounts = read(file, s);
    QCOMPARE(accounts.size(), size_t(2));
    QCOMPARE(s.DefaultSMTPServer, QByteArray("smtp.example"));
    QCOMPARE(s.DefaultSMTPPort, qint16(2525));
    QCOMPARE(s.DefaultSMTPUsername, QByteArray("smtpuser"));
    QCOMPARE(s.DefaultSMTPPassword, QByteArray("smtp pw"));
    QCOMPARE(s.DefaultSMTPAuthRequired, false);
    QCOMPARE(s.DebugSaveMessages, false);
    QCOMPARE(s.STunnelLocalPort, kLegacyStunnelPort);
    QCOMPARE(accounts[1].FriendlyName, QByteArray("Account 2"));
    QCOMPARE(accounts[1].DefaultSendFrom, QByteArray("from@example"));
    QCOMPARE(accounts[1].SMTPSettings.SMTPUseDefault, true);
    QVERIFY(accounts[1].SMTPSettings.SMTPServer.isEmpty());
}

void TestSettingsFile::readVersion9()
{
    const Lines globals9 = globals10().mid(0, 10);
    const QByteArray file = crlf(Lines{"1, 9"} + globals9 + account10(1));
    EngineSettings s;
    const auto accounts = read(file, s);
    QCOMPARE(accounts.size(), size_t(1));
    QCOMPARE(s.DebugSaveMessageFolder, QByteArray("/srv/archive"));
    QCOMPARE(s.DebugSaveMessageSubfolders, true);
    QCOMPARE(s.STunnelLocalPort, kLegacyStunnelPort);
    QCOMPARE(accounts[0].POPSSL, true);
    QCOMPARE(accounts[0].POPCheckValidity, true);
    QCOMPARE(accounts[0].SMTPSettings.SMTPUseDefault, false);
    QCOMPARE(accounts[0].SMTPSettings.SMTPPassword, QByteArray("smtppw1"));
}

void TestSettingsFile::booleanLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("value");
    QTest::addColumn<bool>("unclear"); // neither true nor false: said
    QTest::newRow("true") << QByteArray("true") << true << false;
    QTest::newRow("capitals") << QByteArray("TRUE") << true << false;
    QTest::newRow("mixed") << QByteArray("True") << true << false;
    QTest::newRow("false") << QByteArray("false") << false << false;
    QTest::newRow("false in capitals") << QByteArray("FALSE") << false << false;
    QTest::newRow("one") << QByteArray("1") << false << true;
    QTest::newRow("yes") << QByteArray("yes") << false << true;
    QTest::newRow("blank before") << QByteArray(" true") << false << true;
    QTest::newRow("blank after") << QByteArray("true ") << false << true;
}

void TestSettingsFile::booleanLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, value);
    QFETCH(bool, unclear);
    EngineSettings s;
    SettingsReadReport report;
    const auto accounts =
        ReadSettingsText(crlf(Lines{"1, 10"} + globals10() + withLine(account10(1), 21, line)), s, {}, &report);
    QCOMPARE(accounts.size(), size_t(1));
    QCOMPARE(accounts[0].POPSSL, value);
    QVERIFY(!report.damaged());
    QCOMPARE(report.unclearYesNo.size(), size_t(unclear ? 1 : 0));
    if (unclear) {
        QCOMPARE(report.unclearYesNo[0].line, qsizetype(34));
        QCOMPARE(report.unclearYesNo[0].text, line);
    }
}

// Files as people write them after the README: the accounts a start loads,
// every line it logs about the file (PATH: the file, COPY: its damaged copy),
// and what three starts that change nothing leave: the file as it was, never
// written, the damage said at each start and kept once.
void TestSettingsFile::handWrittenFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("loaded");
    QTest::addColumn<QStringList>("said");

    const Lines example = readmeExample();
    const QByteArrayList alice{"Alice at example.com"};
    const QStringList none;
    auto unclear = [](int line, const QString &text) {
        return QString("Settings file PATH, line %1: \"%2\" is neither true nor false, read as no").arg(line).arg(text);
    };
    // A line of a block out of place may hold any value: its number alone.
    auto unclearLine = [](int line) {
        return QString("Settings file PATH, line %1 is neither true nor false, read as no").arg(line);
    };
    auto damage = [](const QString &notes) {
        return "Settings file PATH not read as it stands: " + notes + "; the file as it was is kept as COPY";
    };
    QTest::newRow("as the README makes it") << crlf(example) << alice << none;
    QTest::newRow("an empty line at the end") << crlf(example) + "\r\n" << alice << none;
    QTest::newRow("LF line ends, empty lines at the end") << lf(example) + "\n\n\n" << alice << none;
    QTest::newRow("UTF-8 byte-order mark") << "\xEF\xBB\xBF" + crlf(example) << alice << none;
    // What follows the mark is still Windows-1252: 0xE0 is one letter.
    QTest::newRow("byte-order mark, Windows-1252 name")
        << "\xEF\xBB\xBF" + crlf(withLine(example, 24, "Alice \xE0 example")) << QByteArrayList{"Alice \xE0 example"}
        << none;
    QTest::newRow("SSL true with a trailing blank")
        << crlf(withLine(example, 33, "true ")) << alice << QStringList{unclear(34, "true ")};
    QTest::newRow("yes on a global line") << crlf(withLine(example, 4, "yes")) << alice << QStringList{unclear(5, "yes")};
    QTest::newRow("an empty yes/no inside an account")
        << crlf(withLine(example, 25, "")) << alice << QStringList{unclear(26, "")};
    // An empty last yes/no of a block in place is its own line, read as no:
    // SSL, and in versions 7 and 8 the structure check.
    QTest::newRow("empty SSL in the first of two accounts")
        << crlf(withLine(withLine(example, 0, "2, 10"), 33, "") + account10(2)) << QByteArrayList{alice[0], "Account 2"}
        << QStringList{unclear(34, "")};
    QTest::newRow("version 8, empty structure check in the first of two accounts")
        << crlf(Lines{"2, 8"} + globals10().mid(0, 10) + withLine(account10(1).mid(0, 21), 20, "")
                + account10(2).mid(0, 21))
        << QByteArrayList{"Account 1", "Account 2"} << QStringList{unclear(32, "")};
    // The block took in the empty line as its last yes/no; the values of the
    // block are a line off, and what they put on its yes/no lines is not said.
    Lines second = withLine(account10(2), 0, "[2]");
    second.removeAt(3);
    QTest::newRow("last block lost a line, empty line at the end")
        << crlf(withLine(example, 0, "2, 10") + second) + "\r\n" << alice
        << QStringList{damage("account 2 from line 35 not loaded: its last line, a yes/no, is empty: a line is missing "
                              "from it")};
    QTest::newRow("last block lost a line")
        << crlf(withLine(example, 0, "2, 10") + second) << alice
        << QStringList{damage("account 2 from line 35 not loaded: the file ends inside it")};
    // An older version ends in a text, which may be empty: that line is the block's.
    QTest::newRow("version 6 ending in an empty password")
        << crlf(Lines{"1, 6"} + globals10().mid(0, 9) + withLine(account10(1).mid(0, 20), 19, ""))
        << QByteArrayList{"Account 1"} << none;
    // The same block a line short takes in the empty line at the end: its
    // lines may be a line off, so its yes/no lines are said by number.
    QTest::newRow("version 6, short block takes in the empty line at the end")
        << crlf(Lines{"1, 6"} + globals10().mid(0, 9) + account10(1).mid(0, 16) + account10(1).mid(17, 3)) + "\r\n"
        << QByteArrayList{"Account 1"} << QStringList{unclearLine(28)};
    // Two lines added in the global block put its password on a yes/no line,
    // past where reading stopped: that line is not read.
    QTest::newRow("global lines out of place")
        << crlf(Lines{"1, 10"} + globals10().mid(0, 3) + Lines{"extra 1", "extra 2"} + globals10().mid(3)
                + account10(1))
        << QByteArrayList{"Account 1"} << QStringList{unclearLine(5), damage("reading stopped at line 8")};
    // Two lines lost with no account after them: the scrambled password stands
    // on the yes/no line 5.
    Lines lost = globals10();
    lost.remove(3, 2);
    QTest::newRow("global block two lines short, no account")
        << crlf(Lines{"0, 10"} + lost) << QByteArrayList() << QStringList{unclearLine(5), damage("reading stopped at line 8")};
    QTest::newRow("a blank line after line 3")
        << crlf(example.mid(0, 3) + Lines{""} + example.mid(3)) << alice
        << QStringList{unclearLine(5), damage("reading stopped at line 8")};
}

void TestSettingsFile::handWrittenFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, loaded);
    QFETCH(QStringList, said);
    EngineTestFolders folders;
    const QString path = folders.settingsFile();
    QVERIFY(!WriteFileAtomically(path, file).isSet());
    const ino_t inode = fileInode(path);
    QString firstCopy;
    for (int start = 1; start <= 3; ++start) {
        LogCapture log;
        {
            clsPOP engine(folders.environment());
            QCOMPARE(friendlyNames(engine), loaded);
        }

        const QStringList damaged = filesBeside(folders.dataPath(), "damaged");
        QCOMPARE(damaged.size(), said.filter("kept as COPY").size());
        if (!damaged.isEmpty() && firstCopy.isEmpty())
            firstCopy = folders.dataPath() + "/" + damaged.at(0);
        QStringList expected;
        for (QString line : said)
            expected.append(line.replace("PATH", path).replace("COPY", firstCopy));
        QCOMPARE(log.rows().filter(QRegularExpression("^Settings file " + QRegularExpression::escape(path))), expected);
        for (const QString &row : log.rows())
            QVERIFY2(!row.contains(Cp1252ToUnicode(ScrambleText("smtp pw"))), qPrintable(row));
        if (!firstCopy.isEmpty())
            QCOMPARE(fileBytes(firstCopy), file);
        QVERIFY(filesBeside(folders.dataPath(), "unsaved").isEmpty());
        QCOMPARE(fileBytes(path), file);
        QCOMPARE(fileInode(path), inode);
    }
}

// A global block whose lines are out of place (added or lost, or the file
// ending inside it) gives its values only up to the first line that cannot
// be read; the later settings keep what they held. Its unclear yes/no lines
// are said by number ("N"), those of a block in place with their text
// ("N: text").
void TestSettingsFile::globalBlockOutOfPlace_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("helo");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<int>("stunnelPort");
    QTest::addColumn<QStringList>("unclear");

    const Lines g = globals10();
    const Lines a1 = account10(1);
    Lines lost = g;
    lost.remove(3, 2); // the yes/no line 5 holds the password
    QTest::newRow("in place") << crlf(Lines{"1, 10"} + g + a1) << QByteArray("helo.example")
                              << QByteArray("/srv/archive") << 61999 << QStringList();
    // A value that cannot be read moves no line: the later ones are read.
    QTest::newRow("in place, port not a number")
        << crlf(Lines{"1, 10"} + withLine(withLine(g, 1, "x"), 3, "yes") + a1) << QByteArray("helo.example")
        << QByteArray("/srv/archive") << 61999 << QStringList{"5: yes"};
    QTest::newRow("a blank line after line 3")
        << crlf(Lines{"1, 10"} + g.mid(0, 2) + Lines{""} + g.mid(2) + a1) << QByteArray() << QByteArray("before") << 1
        << QStringList{"5"};
    QTest::newRow("two lines short, no account") << crlf(Lines{"0, 10"} + lost) << QByteArray("helo.example")
                                                 << QByteArray("before") << 1 << QStringList{"5"};
    QTest::newRow("last line lost, empty line at the end")
        << crlf(Lines{"0, 10"} + withLine(g, 3, "yes").mid(0, 10)) + "\r\n" << QByteArray("helo.example")
        << QByteArray("/srv/archive") << 1 << QStringList{"5"};
    // Every line could be read: reading stopped only after the block.
    QTest::newRow("a line added at its end")
        << crlf(Lines{"1, 10"} + withLine(g, 3, "yes") + Lines{"extra"} + a1) << QByteArray("helo.example")
        << QByteArray("/srv/archive") << 61999 << QStringList{"5"};
}

void TestSettingsFile::globalBlockOutOfPlace()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, helo);
    QFETCH(QByteArray, folder);
    QFETCH(int, stunnelPort);
    QFETCH(QStringList, unclear);
    EngineSettings s;
    s.DefaultSMTPHELO = "before";
    s.DebugSaveMessageFolder = "before";
    s.STunnelLocalPort = 1;
    SettingsReadReport report;
    ReadSettingsText(file, s, {}, &report);
    QCOMPARE(s.DefaultSMTPServer, QByteArray("smtp.example"));
    QCOMPARE(s.DefaultSMTPHELO, helo);
    QCOMPARE(s.DebugSaveMessageFolder, folder);
    QCOMPARE(s.STunnelLocalPort, stunnelPort);
    QStringList said;
    for (const UnclearYesNo &line : report.unclearYesNo) {
        QVERIFY(line.inPlace || line.text.isEmpty());
        said.append(QString::number(line.line) + (line.inPlace ? ": " + QString::fromLatin1(line.text) : QString()));
    }
    QCOMPARE(said, unclear);
}

void TestSettingsFile::unreadableFirstLine_data()
{
    QTest::addColumn<QByteArray>("firstLine");
    QTest::newRow("word") << QByteArray("abc");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("no version") << QByteArray("3,");
    QTest::newRow("count too big") << QByteArray("40000, 10");
    QTest::newRow("bad version") << QByteArray("2, x");
}

void TestSettingsFile::unreadableFirstLine()
{
    QFETCH(QByteArray, firstLine);
    // What stands under a first line that cannot be read is read as the
    // current format, so that writing the file back loses no account.
    EngineSettings s;
    s.STunnelLocalPort = 1;
    const auto accounts = read(crlf(Lines{firstLine} + globals10() + account10(1)), s);
    QCOMPARE(accounts.size(), size_t(1));
    QCOMPARE(accounts[0].FriendlyName, QByteArray("Account 1"));
    QVERIFY(s.STunnelLocalPort != 1);
    EngineSettings untouched;
    untouched.STunnelLocalPort = 1;
    QVERIFY(read(QByteArray(), untouched).empty());
    QCOMPARE(untouched.STunnelLocalPort, 1);
}

void TestSettingsFile::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("accounts");
    QTest::addColumn<int>("secondPOPPort");
    QTest::addColumn<QByteArray>("secondSMTPPort");
    QTest::addColumn<int>("secondCheckInterval");

    const Lines g = globals10();
    const Lines a1 = account10(1), a2 = account10(2), a3 = account10(3);
    QTest::newRow("cut after two blocks") << crlf(Lines{"3, 10"} + g + a1 + a2) << 2 << 995 << QByteArray("587") << 5;
    QTest::newRow("cut inside the third") << crlf(Lines{"3, 10"} + g + a1 + a2 + a3.mid(0, 20)) << 2 << 995
                                          << QByteArray("587") << 5;
    QTest::newRow("cut without line end") << crlf(Lines{"2, 10"} + g + a1 + a2).chopped(2) << 2 << 995
                                          << QByteArray("587") << 5;
    QTest::newRow("cut inside the first") << crlf(Lines{"2, 10"} + g + a1.mid(0, 5)) << 0 << 0 << QByteArray() << 0;
    QTest::newRow("cut inside globals") << crlf(Lines{"2, 10"} + g.mid(0, 4)) << 0 << 0 << QByteArray() << 0;
    QTest::newRow("port above 65535") << crlf(Lines{"3, 10"} + g + a1 + withLine(a2, 2, "70000") + a3) << 3 << 0
                                      << QByteArray("587") << 5;
    QTest::newRow("empty SMTP port") << crlf(Lines{"3, 10"} + g + a1 + withLine(a2, 15, "") + a3) << 3 << 995
                                     << QByteArray() << 5;
    QTest::newRow("bad interval, version 10") << crlf(Lines{"3, 10"} + g + a1 + withLine(a2, 5, "x") + a3) << 3 << 995
                                              << QByteArray("587") << 0;
    QTest::newRow("bad global port") << crlf(Lines{"2, 10"} + withLine(g, 1, "x") + a1 + a2) << 2 << 995
                                     << QByteArray("587") << 5;
    QTest::newRow("bad interval, version 4, second")
        << crlf(Lines{"3, 4"} + globals4() + account4(1) + withLine(account4(2), 5, "x") + account4(3)) << 1 << 0
        << QByteArray() << 0;
    QTest::newRow("bad interval, version 4, first")
        << crlf(Lines{"2, 4"} + globals4() + withLine(account4(1), 7, "") + account4(2)) << 0 << 0 << QByteArray()
        << 0;
    QTest::newRow("bad port, version 4") << crlf(Lines{"2, 4"} + globals4() + account4(1) + withLine(account4(2), 2, "y"))
                                         << 2 << 0 << QByteArray() << 5;
    QTest::newRow("negative count") << crlf(Lines{"-2, 10"} + g + a1 + a2) << 2 << 995 << QByteArray("587") << 5;
    QTest::newRow("bare LF line ends") << QByteArray(crlf(Lines{"2, 10"} + g + a1 + a2)).replace("\r\n", "\n") << 2
                                       << 995 << QByteArray("587") << 5;
}

void TestSettingsFile::damagedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(int, accounts);
    QFETCH(int, secondPOPPort);
    QFETCH(QByteArray, secondSMTPPort);
    QFETCH(int, secondCheckInterval);
    EngineSettings s;
    const auto read = ReadSettingsText(file, s, {});
    QCOMPARE(int(read.size()), accounts);
    for (size_t i = 0; i < read.size(); ++i)
        QCOMPARE(read[i].FriendlyName, "Account " + QByteArray::number(qulonglong(i + 1)));
    if (accounts >= 2) {
        QCOMPARE(read[1].POPPort, secondPOPPort);
        QCOMPARE(read[1].SMTPSettings.SMTPPort, secondSMTPPort);
        QCOMPARE(int(read[1].checkInterval), secondCheckInterval);
    }
}

void TestSettingsFile::portLines_data()
{
    // Which line holds the port: a global line or one of the second account.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("read"); // -1: the line fails and the value stays as it was
    for (const char *where : {"POP3 port", "SMTP port", "default SMTP port", "stunnel port"}) {
        const QString w = QLatin1String(where);
        QTest::newRow(qPrintable(w + " 110")) << w << QByteArray("110") << 110;
        QTest::newRow(qPrintable(w + " 40000")) << w << QByteArray("40000") << 40000;
        QTest::newRow(qPrintable(w + " 65535")) << w << QByteArray("65535") << 65535;
        QTest::newRow(qPrintable(w + " 0, as stored")) << w << QByteArray("0") << 0;
        QTest::newRow(qPrintable(w + " 65536")) << w << QByteArray("65536") << -1;
        QTest::newRow(qPrintable(w + " -1")) << w << QByteArray("-1") << -1;
    }
}

void TestSettingsFile::portLines()
{
    QFETCH(QString, where);
    QFETCH(QByteArray, line);
    QFETCH(int, read);
    Lines g = globals10();
    Lines a2 = account10(2);
    if (where == QLatin1String("POP3 port"))
        a2 = withLine(a2, 2, line);
    else if (where == QLatin1String("SMTP port"))
        a2 = withLine(a2, 15, line);
    else if (where == QLatin1String("default SMTP port"))
        g = withLine(g, 1, line);
    else
        g = withLine(g, 10, line);
    EngineSettings s;
    s.DefaultSMTPPort = 1;
    s.STunnelLocalPort = 2;
    const auto accounts = ReadSettingsText(crlf(Lines{"2, 10"} + g + account10(1) + a2), s, {});
    QCOMPARE(int(accounts.size()), 2); // a scrambled line after each port clears its failure
    const int pop = accounts[1].POPPort;
    const QByteArray smtp = accounts[1].SMTPSettings.SMTPPort;
    if (where == QLatin1String("POP3 port"))
        QCOMPARE(pop, read < 0 ? 0 : read); // a new record's port
    else if (where == QLatin1String("SMTP port"))
        QCOMPARE(smtp, read < 0 ? QByteArray() : QByteArray::number(read));
    else if (where == QLatin1String("default SMTP port"))
        QCOMPARE(int(s.DefaultSMTPPort), read < 0 ? 1 : read);
    else
        QCOMPARE(int(s.STunnelLocalPort), read < 0 ? 2 : read);

    // What was read is written back as the same decimal text.
    if (read > 0) {
        EngineSettings again;
        const auto reread = ReadSettingsText(WriteSettingsText(s, shared(accounts)), again, {});
        QCOMPARE(reread[1].POPPort, accounts[1].POPPort);
        QCOMPARE(reread[1].SMTPSettings.SMTPPort, smtp);
        QCOMPARE(again.DefaultSMTPPort, s.DefaultSMTPPort);
        QCOMPARE(again.STunnelLocalPort, s.STunnelLocalPort);
    }
}

void TestSettingsFile::engineSavesAndReloads()
{
    EngineTestFolders folders;
    {
        clsPOP engine(folders.environment());
        QCOMPARE(engine.count(), qint16(0));
        QCOMPARE(engine.DefaultSMTPPort(), qint16(0));
        QCOMPARE(engine.STunnelLocalPort(), 0);
        engine.setDefaultSMTPServer("relay.example");
        engine.setDefaultSMTPPassword("top secret");
        engine.setSTunnelLocalPort(61340);
        QVERIFY(engine.AddAccount());
        engine.setFriendlyName("Home");
        engine.setPOPpassword("pop secret");
        engine.setSMTPPort(587);
        QVERIFY(engine.AddAccount()); // neither name nor server: not kept
        QVERIFY(engine.AddAccount());
        engine.setPOPAddress("pop.example");
        engine.setGlobalForward(true);
        engine.setForwardTo("example.org");
    } // release writes the file

    clsPOP engine(folders.environment());
    QCOMPARE(engine.count(), qint16(2));
    QCOMPARE(engine.Index(), qint16(1));
    QCOMPARE(engine.DefaultSMTPServer(), QByteArray("relay.example"));
    QCOMPARE(engine.DefaultSMTPPassword(), QByteArray("top secret"));
    QCOMPARE(engine.STunnelLocalPort(), 61340);
    QCOMPARE(engine.FriendlyName(), QByteArray("Home"));
    QCOMPARE(engine.POPpassword(), QByteArray("pop secret"));
    QCOMPARE(engine.SMTPPort(), qint16(587));
    engine.setIndex(2);
    QCOMPARE(engine.POPAddress(), QByteArray("pop.example"));
    QCOMPARE(engine.GlobalForward(), true);
    QCOMPARE(engine.ForwardTo(), QByteArray("example.org"));

    QFile file(folders.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains("secret")); // passwords are stored scrambled only
}

void TestSettingsFile::writesOwnerOnly()
{
    EngineTestFolders folders;
    {
        clsPOP engine(folders.environment());
        engine.setDefaultSMTPHELO("host.example"); // something to save at close
    }
    QCOMPARE(fileMode(folders.settingsFile()), mode_t(0600));

    // A save that has something to write makes a file opened up owner-only again.
    ::chmod(QFile::encodeName(folders.settingsFile()).constData(), 0644);
    clsPOP engine(folders.environment());
    engine.setDefaultSMTPServer("relay.example");
    engine.Save();
    QCOMPARE(fileMode(folders.settingsFile()), mode_t(0600));
}

void TestSettingsFile::failedWriteKeepsOldFile()
{
    EngineTestFolders folders;
    clsPOP engine(folders.environment());
    for (int i = 0; i < 20; ++i) {
        QVERIFY(engine.AddAccount());
        engine.setFriendlyName("Account " + QByteArray::number(i));
    }
    engine.Save();
    QFile file(folders.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();

    engine.setIndex(1);
    engine.setFriendlyName("Changed");
    LogCapture log;
    {
        // A full disk: the new text stops after 100 bytes.
        FileSizeLimit limit(100);
        engine.Save();
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
    QStringList left = QDir(folders.dataPath()).entryList(QDir::Files);
    // The open tracking database and its write-ahead log are not the settings file's.
    left.removeIf([](const QString &name) { return name.startsWith(QLatin1String("MessageLog.mdb")); });
    QCOMPARE(left, QStringList{"POPTransfer.ini"});
    QVERIFY(log.anyStartsWith("Write POP account to disk: "));
}

// A file as a start finds it: the accounts loaded, whether the file as it was
// is kept beside it, what the log line names, and the file the close leaves.
// Each Apply compares the file with what this program last read or wrote, under
// a lock held until its new file is in place; a file changed meanwhile is left
// as it is and each new state of the settings goes beside it.
void TestSettingsFile::saveComparesUnderLock()
{
    EngineTestFolders folders;
    const QString path = folders.settingsFile();
    QVERIFY(!WriteFileAtomically(path, crlf(Lines{"1, 10"} + globals10() + account10(1))).isSet());
    const QByteArray edited = crlf(Lines{"1, 10"} + globals10() + account10(7));
    auto unsaved = [&] {
        return QDir(folders.dataPath()).entryList(QStringList{"POPTransfer.ini.unsaved-*"}, QDir::Files);
    };
    clsPOP engine(folders.environment());
    LogCapture log;
    engine.setDefaultSMTPServer("first.example");

    // Another writer holds the lock and replaces the file once this save waits for it.
    const int held = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
    // The save waits once it holds the file open beside the other writer.
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    bool sawWaiter = false;
    std::thread other([&] {
        QDeadlineTimer deadline(20000);
        while (!sawWaiter && !deadline.hasExpired()) {
            for (int fd = 0; fd < 1024 && !sawWaiter; ++fd) {
                char text[4096];
                const ssize_t n = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), text, sizeof text);
                sawWaiter = fd != held && QByteArray(text, qMax<ssize_t>(n, 0)) == target;
            }
            if (!sawWaiter)
                std::this_thread::yield();
        }
        WriteFileAtomically(path, edited);
        ::close(held);
    });
    engine.Save();
    other.join();
    QVERIFY(sawWaiter);
    QFile now(path);
    QVERIFY(now.open(QIODevice::ReadOnly));
    QCOMPARE(now.readAll(), edited);
    QCOMPARE(unsaved().size(), 1);
    const QString first = folders.dataPath() + "/" + unsaved().at(0);
    QCOMPARE(log.countOf("Settings file " + path
                         + " has changed since this program read or wrote it; this program's settings are saved as "
                         + first),
             1);
    QFile copy(first);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll().contains("\r\nfirst.example\r\n"));

    engine.Save(); // nothing new
    QCOMPARE(unsaved().size(), 1);
    engine.setDefaultSMTPServer("second.example");
    engine.Save();
    QCOMPARE(unsaved().size(), 2);
    now.close();
    QVERIFY(now.open(QIODevice::ReadOnly));
    QCOMPARE(now.readAll(), edited);
}

void TestSettingsFile::damagedFileIsKept_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("setup"); // what else happens to the file
    QTest::addColumn<QByteArrayList>("loaded");
    QTest::addColumn<bool>("copyKept");
    QTest::addColumn<QStringList>("said"); // what the log line names; none: the file was read as it stands
    // What a close that changed nothing leaves: the file "unchanged" (never
    // written, also when damaged), "rewritten" from what was loaded (where it
    // was removed meanwhile), or the "edit" made while the program ran kept.
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("unsaved"); // the program's settings are beside it as .unsaved-

    const Lines g = globals10();
    const Lines a1 = account10(1), a2 = account10(2), a3 = account10(3);
    const QByteArrayList two{"Account 1", "Account 2"};
    const QByteArrayList three{"Account 1", "Account 2", "Account 3"};
    const QByteArrayList firstAndThird{"Account 1", "Account 3"};
    const QString none, unchanged("unchanged"), rewritten("rewritten"), edit("edit");
    const QByteArray whole = crlf(Lines{"3, 10"} + g + a1 + a2 + a3);
    const QByteArray version9 = crlf(Lines{"2, 9"} + g.mid(0, 10) + a1 + a2);
    QTest::newRow("whole") << whole << none << three << false << QStringList() << unchanged << false;
    // Read as it stands and not changed: nothing to write.
    QTest::newRow("whole, version 9") << version9 << none << two << false << QStringList() << unchanged << false;
    QTest::newRow("negative count") << crlf(Lines{"-1, 10"} + g + a1 + a2) << none << two << true
                                    << QStringList{"reading stopped at line 1"} << unchanged << false;
    QTest::newRow("count too big") << crlf(Lines{"99999, 10"} + g + a1 + a2) << none << two << true
                                   << QStringList{"reading stopped at line 1"} << unchanged << false;
    QTest::newRow("unknown version") << crlf(Lines{"3, 0"} + g + a1 + a2 + a3) << none << three << true
                                     << QStringList{"reading stopped at line 1"} << unchanged << false;
    QTest::newRow("count above the accounts") << crlf(Lines{"3, 10"} + g + a1 + a2) << none << two << true
                                              << QStringList{"reading stopped at line 57"} << unchanged << false;
    QTest::newRow("count below the accounts") << crlf(Lines{"1, 10"} + g + a1 + a2) << none
                                              << QByteArrayList{"Account 1"} << true
                                              << QStringList{"reading stopped at line 35"} << unchanged << false;
    QTest::newRow("cut inside an account")
        << crlf(Lines{"3, 10"} + g + a1 + a2 + a3.mid(0, 10)) << none << two << true
        << QStringList{"account 3 from line 57 not loaded: the file ends inside it"} << unchanged << false;
    // A line added or lost inside a block moves every later value of it.
    QTest::newRow("blank line inside an account")
        << crlf(Lines{"3, 10"} + g + a1 + a2.mid(0, 9) + Lines{""} + a2.mid(9) + a3) << none << firstAndThird << true
        << QStringList{"account 2 from line 35 not loaded: its lines do not end where the next account is due"}
        << unchanged << false;
    QTest::newRow("line lost inside an account")
        << crlf(Lines{"3, 10"} + g + a1 + a2.mid(0, 10) + a2.mid(11) + a3) << none << firstAndThird << true
        << QStringList{"account 2 from line 35 not loaded: its lines do not end where the next account is due"}
        << unchanged << false;
    QTest::newRow("blank line after an account")
        << crlf(Lines{"2, 10"} + g + a1 + Lines{""} + a2) << none << QByteArrayList{"Account 2"} << true
        << QStringList{"account 1 from line 13 not loaded: its lines do not end where the next account is due"}
        << unchanged << false;
    // An editor's empty lines at the end belong to no block.
    QTest::newRow("blank lines at the end")
        << crlf(Lines{"2, 10"} + g + a1 + a2 + Lines{"", ""}) << none << two << false << QStringList() << unchanged
        << false;
    // An empty last yes/no of a block in place is its own line, read as no;
    // only at the end of the file is it taken for an editor's empty line.
    QTest::newRow("empty last line inside")
        << crlf(Lines{"3, 10"} + g + a1 + withLine(a2, 21, "") + a3) << none << three << false << QStringList()
        << unchanged << false;
    QTest::newRow("stray line before the first account")
        << crlf(Lines{"2, 10"} + g + Lines{"x"} + a1 + a2) << none << two << true
        << QStringList{"reading stopped at line 13"} << unchanged << false;
    QTest::newRow("header with blanks")
        << crlf(Lines{"3, 10"} + g + withLine(a1, 0, " [1]") + withLine(a2, 0, "[2] ") + withLine(a3, 0, "[ 3 ]\t"))
        << none << three << false << QStringList() << unchanged << false;
    QTest::newRow("CR line ends") << QByteArray(crlf(Lines{"2, 10"} + g + a1 + a2)).replace("\r\n", "\r") << none
                                  << two << true << QStringList{"reading stopped at line 1"} << unchanged << false;
    // The program writes an empty SMTP port until the account's page is applied.
    QTest::newRow("empty SMTP port") << crlf(Lines{"3, 10"} + g + withLine(a1, 15, "") + a2 + a3) << none << three
                                     << false << QStringList() << unchanged << false;
    QTest::newRow("SMTP port not a number") << crlf(Lines{"2, 10"} + g + withLine(a1, 15, "x") + a2) << none << two
                                            << true << QStringList{"reading stopped at line 28"} << unchanged << false;
    QTest::newRow("empty interval, version 4")
        << crlf(Lines{"2, 4"} + globals4() + account4(1) + withLine(account4(2), 5, "")) << none
        << QByteArrayList{"Account 1"} << true << QStringList{"reading stopped at line 25"} << unchanged << false;
    QTest::newRow("check period -1") << crlf(Lines{"2, 10"} + g + a1 + withLine(a2, 5, "-1")) << none << two << true
                                     << QStringList{"account 2 check period -1, time frame 2 read as never"}
                                     << unchanged << false;
    QTest::newRow("check time frame 99") << crlf(Lines{"2, 10"} + g + withLine(a1, 6, "99") + a2) << none << two
                                         << true << QStringList{"account 1 check period 5, time frame 99 read as never"}
                                         << unchanged << false;
    QTest::newRow("delete time frame -3")
        << crlf(Lines{"2, 10"} + g + withLine(a1, 8, "-3") + a2) << none << two << true
        << QStringList{"account 1 delete period 7, time frame -3 read as never"} << unchanged << false;
    // A period of an account that is not loaded is not said.
    QTest::newRow("bad period in an account not loaded")
        << crlf(Lines{"3, 10"} + g + a1 + withLine(a2, 5, "-1").mid(0, 9) + Lines{""} + a2.mid(9) + a3) << none
        << firstAndThird << true
        << QStringList{"account 2 from line 35 not loaded: its lines do not end where the next account is due"}
        << unchanged << false;
    // A disk full or a file-size limit at start: without its copy the damaged
    // file is never replaced, a change goes beside it.
    QTest::newRow("copy cannot be kept") << crlf(Lines{"3, 10"} + g + a1 + a2) << QString("copy fails") << two << false
                                         << QStringList{"reading stopped at line 57"} << unchanged << false;
    QTest::newRow("copy cannot be kept, changed")
        << crlf(Lines{"3, 10"} + g + a1 + a2) << QString("copy fails, changed") << two << false
        << QStringList{"reading stopped at line 57"} << unchanged << true;
    // Changed by hand (or by another copy of the program) while this one ran.
    QTest::newRow("edited while open") << whole << QString("edited") << three << false << QStringList() << edit
                                       << false;
    QTest::newRow("edited while open, version 9")
        << version9 << QString("edited") << two << false << QStringList() << edit << false;
    // Nothing new to write, but no settings would be left.
    QTest::newRow("removed while open") << whole << QString("removed") << three << false << QStringList() << rewritten
                                        << false;
    // A file that is there but cannot be read is no file of no accounts.
    QTest::newRow("folder in its place") << QByteArray() << QString("folder") << QByteArrayList() << false
                                         << QStringList() << unchanged << false;
    // Nothing changed here: nothing to write, nothing to keep beside it.
    QTest::newRow("damaged, edited while open")
        << crlf(Lines{"3, 10"} + g + a1 + a2) << QString("edited") << two << true
        << QStringList{"reading stopped at line 57"} << edit << false;
}

void TestSettingsFile::damagedFileIsKept()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, setup);
    QFETCH(QByteArrayList, loaded);
    QFETCH(bool, copyKept);
    QFETCH(QStringList, said);
    QFETCH(QString, after);
    QFETCH(bool, unsaved);
    EngineTestFolders folders;
    LogCapture log;
    const QString path = folders.settingsFile();
    if (setup == "folder") {
        QVERIFY(QDir().mkpath(path + "/inside"));
        {
            clsPOP engine(folders.environment());
            QCOMPARE(engine.count(), qint16(0));
            QCOMPARE(engine.SettingsFileUnreadable().description, QString("Is a directory"));
            QVERIFY(!engine.SettingsFileReadWhole());
            engine.Save();
        }
        // Untouched, nothing beside it, and no tracking database opened (made).
        QVERIFY(QFileInfo(path + "/inside").isDir());
        QCOMPARE(QDir(folders.dataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"POPTransfer.ini"});
        return;
    }
    QVERIFY(!WriteFileAtomically(path, file).isSet());
    const ino_t inode = fileInode(path);
    const QString start = "Settings file " + path + " not read as it stands: ";
    auto beside = [&](const char *kind) {
        return QDir(folders.dataPath()).entryList(QStringList{QString("POPTransfer.ini.") + kind + "-*"}, QDir::Files);
    };
    auto names = [](clsPOP &engine) {
        QByteArrayList out;
        for (qint16 i = 1; i <= engine.count(); ++i) {
            engine.setIndex(i);
            out.append(engine.FriendlyName());
        }
        return out;
    };
    const QByteArray edited = crlf(Lines{"1, 10"} + globals10() + account10(7));

    // What the program's close writes: the accounts loaded, in a file read whole.
    auto holdsLoaded = [&](const QByteArray &bytes) {
        EngineSettings s;
        SettingsReadReport report;
        QByteArrayList read;
        for (const AccountRecord &a : ReadSettingsText(bytes, s, {}, &report))
            read.append(a.FriendlyName);
        return read == loaded && !report.damaged() && bytes.startsWith(QByteArray::number(loaded.size()) + ", 10\r\n");
    };
    const bool readWhole = std::none_of(said.begin(), said.end(), [](const QString &note) {
        return note.startsWith("reading stopped") || note.contains(" not loaded");
    });

    { // a start and a close
        std::optional<FileSizeLimit> limit;
        if (setup.startsWith("copy fails"))
            limit.emplace(100);
        clsPOP engine(folders.environment());
        limit.reset();
        QCOMPARE(names(engine), loaded);
        QCOMPARE(engine.SettingsFileReadWhole(), readWhole);
        QVERIFY(!engine.SettingsFileUnreadable().isSet());
        if (setup.endsWith("changed"))
            engine.setDefaultSMTPHELO("changed.example");
        if (setup == "edited")
            QVERIFY(!WriteFileAtomically(path, edited).isSet());
        if (setup == "removed")
            QVERIFY(QFile::remove(path));
    }

    QFile now(path);
    QVERIFY(now.open(QIODevice::ReadOnly));
    const QByteArray left = now.readAll();
    if (after == "unchanged") {
        QCOMPARE(left, file);
        QCOMPARE(fileInode(path), inode); // not even written again with the same bytes
    } else if (after == "edit") {
        QCOMPARE(left, edited);
    } else {
        QVERIFY(holdsLoaded(left));
    }
    QCOMPARE(beside("unsaved").size(), unsaved ? 1 : 0);
    if (unsaved) {
        const QString copy = folders.dataPath() + "/" + beside("unsaved").at(0);
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(holdsLoaded(kept.readAll()));
        const QString why = setup.startsWith("copy fails")
                                ? " is not written over: the file as it was could not be kept"
                                : " has changed since this program read or wrote it";
        QCOMPARE(log.countOf("Settings file " + path + why + "; this program's settings are saved as " + copy), 1);
    }

    const QStringList lines = log.rows().filter(start);
    QCOMPARE(beside("damaged").size(), copyKept ? 1 : 0);
    if (said.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
        return;
    }
    QCOMPARE(lines.size(), 1);
    // The notes, in this order, and nothing else.
    const QString notes = start + said.join("; ");
    if (!copyKept) {
        QVERIFY2(lines.at(0).startsWith(notes + "; the file as it was could not be kept as " + path + ".damaged-"),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(0).endsWith(": File too large, so it is not written over"), qPrintable(lines.at(0)));
        return;
    }
    const QString copy = folders.dataPath() + "/" + beside("damaged").at(0);
    QFile kept(copy);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), file);
    QCOMPARE(lines.at(0), notes + "; the file as it was is kept as " + copy);
    if (!setup.isEmpty())
        return;

    // The next start says the damage again and names the same copy, making
    // none. A change saved at its close writes the file from what was
    // loaded, the periods read as "never" among it; the start after that
    // finds it whole.
    log.clear();
    {
        clsPOP again(folders.environment());
        QCOMPARE(names(again), loaded);
        QCOMPARE(log.rows().filter(start), lines);
        QCOMPARE(beside("damaged").size(), 1);
        again.setDefaultSMTPHELO("changed.example");
    }
    QVERIFY(holdsLoaded(fileBytes(path)));
    log.clear();
    clsPOP third(folders.environment());
    QCOMPARE(names(third), loaded);
    for (qint16 i = 1; i <= third.count(); ++i) {
        third.setIndex(i);
        QVERIFY(third.checkInterval() >= 0 && third.deleteInterval() >= 0);
    }
    QVERIFY(third.SettingsFileReadWhole());
    QVERIFY(log.rows().filter(start).isEmpty());
    QCOMPARE(beside("damaged").size(), 1);
    QVERIFY(beside("unsaved").isEmpty());
}

// Copies of the program (a service and a desktop copy, or one after the other)
// on one file with LF line ends: each reads it, may change one setting, and
// closes in turn; then two more starts change nothing. A copy whose settings
// did not change writes nothing and keeps nothing beside the file, whatever
// the file was at its start, and one whose settings the file holds already
// keeps nothing beside it.
void TestSettingsFile::unchangedCopyWritesNothing_data()
{
    QTest::addColumn<QString>("found"); // the file at the start: "whole", "damaged" (one account too many), "read-only
                                        // damaged", "none"
    QTest::addColumn<QByteArrayList>("changes"); // each copy's default SMTP server; empty: no change
    QTest::addColumn<bool>("editedOutside");     // replaced by hand while the copies run
    QTest::addColumn<QString>("after");          // "as it was", "edit", "none", or the server the file names
    QTest::addColumn<int>("unsaved");

    const QString whole("whole");
    QTest::newRow("edited outside, no change here") << whole << QByteArrayList{""} << true << QString("edit") << 0;
    QTest::newRow("two copies, no change") << whole << QByteArrayList{"", ""} << false << QString("as it was") << 0;
    QTest::newRow("two copies, the same change")
        << whole << QByteArrayList{"new.example", "new.example"} << false << QString("new.example") << 0;
    QTest::newRow("damaged, no change") << QString("damaged") << QByteArrayList{""} << false << QString("as it was")
                                        << 0;
    QTest::newRow("read-only and damaged, no change")
        << QString("read-only damaged") << QByteArrayList{""} << false << QString("as it was") << 0;
    QTest::newRow("no file, no change") << QString("none") << QByteArrayList{"", ""} << false << QString("none") << 0;
    // The other copy saved meanwhile: its file is left as it is.
    QTest::newRow("no file, the other copy changes")
        << QString("none") << QByteArrayList{"new.example", ""} << false << QString("new.example") << 0;
    // What holds as before: a change is never lost, nor written over another.
    QTest::newRow("edited outside, changed here")
        << whole << QByteArrayList{"here.example"} << true << QString("edit") << 1;
    QTest::newRow("two copies, different changes")
        << whole << QByteArrayList{"first.example", "second.example"} << false << QString("first.example") << 1;
    QTest::newRow("no file, different changes")
        << QString("none") << QByteArrayList{"first.example", "second.example"} << false << QString("first.example")
        << 1;
}

void TestSettingsFile::unchangedCopyWritesNothing()
{
    QFETCH(QString, found);
    QFETCH(QByteArrayList, changes);
    QFETCH(bool, editedOutside);
    QFETCH(QString, after);
    QFETCH(int, unsaved);
    EngineTestFolders folders;
    const QString path = folders.settingsFile();
    const bool damaged = found.endsWith("damaged");
    const QByteArray file = lf(Lines{damaged ? "2, 10" : "1, 10"} + globals10() + account10(1));
    const QByteArray edit = lf(Lines{"1, 10"} + globals10() + account10(7));
    if (found != "none")
        QVERIFY(!WriteFileAtomically(path, file).isSet());
    if (found.startsWith("read-only"))
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0400) == 0);
    const ino_t inode = fileInode(path);
    LogCapture log;

    ino_t written = 0;
    for (int start = 1; start <= 3; ++start) {
        std::vector<std::unique_ptr<AccountStore>> copies;
        for (qsizetype i = 0; i < changes.size(); ++i)
            copies.push_back(std::make_unique<AccountStore>(folders.programFolder(), folders.dataPath(), nullptr));
        for (qsizetype i = 0; i < changes.size(); ++i) {
            if (!changes[i].isEmpty())
                copies[size_t(i)]->settings().DefaultSMTPServer = changes[i];
        }
        if (editedOutside && start == 1)
            QVERIFY(!WriteFileAtomically(path, edit).isSet());
        for (auto &copy : copies)
            copy->writeSettingsFile(); // as each closes
        if (start == 1) {
            if (after == "as it was") {
                QCOMPARE(fileBytes(path), file);
                QCOMPARE(fileInode(path), inode);
            } else if (after == "edit") {
                QCOMPARE(fileBytes(path), edit);
            } else if (after == "none") {
                QVERIFY(!QFileInfo::exists(path));
            } else {
                EngineSettings s;
                SettingsReadReport report;
                QCOMPARE(ReadSettingsText(fileBytes(path), s, {}, &report).size(), size_t(found == "none" ? 0 : 1));
                QVERIFY(!report.damaged());
                QCOMPARE(s.DefaultSMTPServer, after.toLatin1());
                QVERIFY(fileBytes(path).contains("\r\n"));
            }
            QCOMPARE(filesBeside(folders.dataPath(), "unsaved").size(), unsaved);
            QCOMPARE(log.countLines(" has changed since this program read or wrote it"), unsaved);
            written = fileInode(path);
        }
        // The next starts, with nothing changed, add nothing: no copy of
        // either kind, the file not written.
        changes.fill(QByteArray());
        editedOutside = false;
    }
    QCOMPARE(fileInode(path), written);
    QCOMPARE(filesBeside(folders.dataPath(), "unsaved").size(), unsaved);
    QCOMPARE(filesBeside(folders.dataPath(), "damaged").size(), damaged ? 1 : 0);
    // Each start said the damage of the file it found.
    QCOMPARE(log.countLines(" not read as it stands: "), damaged ? 3 * int(changes.size()) : 0);
}

// A settings file reached through symbolic links (kept with other dotfiles),
// or made read-only by its owner: what a start and a close leave. The suite
// runs as root too, whom the file's mode does not stop.
void TestSettingsFile::linksAndReadOnlyFiles_data()
{
    QTest::addColumn<int>("links");       // 0: the file itself; 1: a relative link; 2: a link to a link
    QTest::addColumn<bool>("readOnly");   // chmod 400
    QTest::addColumn<QString>("setup");   // "changed", "unchanged", "damaged", "damaged, changed", "edited" (outside,
                                          // and changed here)
    QTest::addColumn<QString>("after");   // "written", "as it was", "edit"
    QTest::addColumn<QString>("beside");  // the copy made beside the file: "", "damaged", "unsaved"

    QTest::newRow("link, changed") << 1 << false << QString("changed") << QString("written") << QString();
    QTest::newRow("link to a link, changed") << 2 << false << QString("changed") << QString("written") << QString();
    QTest::newRow("link, damaged") << 1 << false << QString("damaged") << QString("as it was") << QString("damaged");
    QTest::newRow("link, damaged and changed")
        << 1 << false << QString("damaged, changed") << QString("written") << QString("damaged");
    QTest::newRow("link, edited outside") << 1 << false << QString("edited") << QString("edit") << QString("unsaved");
    QTest::newRow("read-only, changed") << 0 << true << QString("changed") << QString("as it was")
                                        << QString("unsaved");
    QTest::newRow("read-only, unchanged") << 0 << true << QString("unchanged") << QString("as it was") << QString();
    QTest::newRow("read-only, damaged") << 0 << true << QString("damaged") << QString("as it was")
                                        << QString("damaged");
    QTest::newRow("link to a read-only file, changed")
        << 1 << true << QString("changed") << QString("as it was") << QString("unsaved");
}

void TestSettingsFile::linksAndReadOnlyFiles()
{
    QFETCH(int, links);
    QFETCH(bool, readOnly);
    QFETCH(QString, setup);
    QFETCH(QString, after);
    QFETCH(QString, beside);
    EngineTestFolders folders;
    const QString path = folders.settingsFile();
    const QString dotfiles = QDir::cleanPath(folders.dataPath() + "/../dotfiles");
    QVERIFY(QDir().mkpath(links == 2 ? dotfiles + "/tidewell" : dotfiles));
    QString target = path;
    QStringList linkTexts; // each link and what it holds
    if (links == 1) {
        target = dotfiles + "/POPTransfer.ini";
        linkTexts << path << "../dotfiles/POPTransfer.ini";
    } else if (links == 2) {
        target = dotfiles + "/tidewell/POPTransfer.ini";
        linkTexts << path << "../dotfiles/current.ini" << dotfiles + "/current.ini" << target;
    }
    for (qsizetype i = 0; i < linkTexts.size(); i += 2) {
        QVERIFY(::symlink(QFile::encodeName(linkTexts[i + 1]).constData(), QFile::encodeName(linkTexts[i]).constData())
                == 0);
    }
    const QByteArray file = crlf(Lines{setup.startsWith("damaged") ? "2, 10" : "1, 10"} + globals10() + account10(1));
    const QByteArray edit = crlf(Lines{"1, 10"} + globals10() + account10(7));
    QVERIFY(!WriteFileAtomically(target, file).isSet());
    if (readOnly)
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0400) == 0);
    const ino_t inode = fileInode(target);
    LogCapture log;

    {
        AccountStore store(folders.programFolder(), folders.dataPath(), nullptr);
        QCOMPARE(store.accountCount(), qint16(1));
        if (setup == "changed" || setup == "damaged, changed" || setup == "edited")
            store.settings().DefaultSMTPServer = "new.example";
        if (setup == "edited")
            QVERIFY(!WriteFileAtomically(target, edit).isSet());
        store.writeSettingsFile(); // as at the close
    }

    for (qsizetype i = 0; i < linkTexts.size(); i += 2) {
        QVERIFY(QFileInfo(linkTexts[i]).isSymLink());
        char text[4096];
        const ssize_t n = ::readlink(QFile::encodeName(linkTexts[i]).constData(), text, sizeof text);
        QCOMPARE(QByteArray(text, qMax<ssize_t>(n, 0)), QFile::encodeName(linkTexts[i + 1])); // relative stays relative
    }
    if (after == "as it was") {
        QCOMPARE(fileBytes(target), file);
        QCOMPARE(fileInode(target), inode);
        QCOMPARE(fileMode(target), mode_t(readOnly ? 0400 : 0600));
    } else if (after == "edit") {
        QCOMPARE(fileBytes(target), edit);
    } else {
        EngineSettings s;
        SettingsReadReport report;
        QCOMPARE(ReadSettingsText(fileBytes(target), s, {}, &report).size(), size_t(1));
        QVERIFY(!report.damaged());
        QCOMPARE(s.DefaultSMTPServer, QByteArray("new.example"));
        QCOMPARE(fileMode(target), mode_t(0600));
    }

    // Copies and temporary files go beside the file itself, none beside a link.
    const QString targetFolder = QFileInfo(target).absolutePath();
    const QStringList damaged = filesBeside(targetFolder, "damaged");
    const QStringList unsaved = filesBeside(targetFolder, "unsaved");
    QCOMPARE(damaged.size(), beside.contains("damaged") ? 1 : 0);
    QCOMPARE(unsaved.size(), beside.contains("unsaved") ? 1 : 0);
    QCOMPARE(QDir(targetFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
             1 + damaged.size() + unsaved.size());
    if (links > 0)
        QCOMPARE(QDir(folders.dataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"POPTransfer.ini"});
    if (!damaged.isEmpty())
        QCOMPARE(fileBytes(targetFolder + "/" + damaged.at(0)), file);
    if (!unsaved.isEmpty()) {
        const QString copy = targetFolder + "/" + unsaved.at(0);
        QVERIFY(fileBytes(copy).contains("\r\nnew.example\r\n"));
        const QString why = readOnly ? " is read-only, so it is not written"
                                     : " has changed since this program read or wrote it";
        QCOMPARE(log.countOf("Settings file " + target + why + "; this program's settings are saved as " + copy), 1);
    }
}

void TestSettingsFile::migratesFromProgramFolder_data()
{
    QTest::addColumn<bool>("dataHasFile");
    QTest::newRow("first run after the move") << false;
    QTest::newRow("already migrated") << true;
}

void TestSettingsFile::migratesFromProgramFolder()
{
    QFETCH(bool, dataHasFile);
    EngineTestFolders folders;
    const QByteArray old = crlf(Lines{"1, 10"} + globals10() + account10(1));
    const QString oldPath = folders.programFolder() + "/POPTransfer.ini";
    QVERIFY(!WriteFileAtomically(oldPath, old).isSet());
    if (dataHasFile)
        QVERIFY(!WriteFileAtomically(folders.settingsFile(), "0, 10\r\n").isSet());

    clsPOP engine(folders.environment());
    QCOMPARE(engine.POPIniFilename(), folders.settingsFile());
    QCOMPARE(engine.count(), qint16(dataHasFile ? 0 : 1));
    QVERIFY(QFile::exists(oldPath)); // the old file stays where it was
    QCOMPARE(fileMode(folders.settingsFile()), mode_t(0600));
}

void TestSettingsFile::legacyValuesFromSettingsStore()
{
    EngineTestFolders folders;
    QVERIFY(RegWriteValue("SMTP Server", "Name", "stored.example"));
    QVERIFY(RegWriteValue("SMTP Server", "Port", "2527"));
    QVERIFY(!WriteFileAtomically(folders.settingsFile(), crlf(Lines{"1, 3"} + account10(1).mid(0, 13))).isSet());
    clsPOP::Environment env = folders.environment();
    env.legacyValue = nullptr; // the real store
    clsPOP engine(env);
    QCOMPARE(engine.count(), qint16(1));
    QCOMPARE(engine.DefaultSMTPServer(), QByteArray("stored.example"));
    QCOMPARE(engine.DefaultSMTPPort(), qint16(2527));
    QVERIFY(engine.DefaultSMTPHELO().isEmpty());
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
