/*
 * Runs SendMail through whole sessions against local servers and checks its helper functions
 * separately with fixed inputs and outputs. In the slots named *_data, each row carries both the
 * input and the expected result, and the slot of the same name fetches them. A session test starts
 * a server, builds an account from its port, calls SendMail on a fresh SmtpRig and then compares
 * three views of the outcome: the return value with the reply code, what the server or archive
 * received, and the log lines. The log capture is shared by the whole run, so init() empties it
 * and resets the detail level before every row.
 */
#include "engine/MessageIds.h"
#include "engine/SmtpText.h"
#include "logging/clsLogFile.h"
#include "support/AiosmtpdServer.h"
#include "support/LogCapture.h"
#include "support/PeerProcess.h"
#include "support/ScriptedServer.h"
#include "support/SmtpSink.h"
#include "support/SmtpRig.h"

#include <QCryptographicHash>
#include <QtTest>
#include <memory>

// SendMail against real SMTP servers (aiosmtpd, smtp-sink), a scripted one for
// what they cannot say, and its pure pieces.
class TestSmtpClient : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, whereas init() runs again before each test
    // function and, in data-driven tests, before each row.
    void initTestCase();
    void init();

    // Qt Test pairs a slot with its data slot by name: resolveSettings_data() fills the table,
    // then resolveSettings() runs once per row. Renaming one without the other leaves the test
    // without its rows, and QFETCH then fails.
    void resolveSettings_data();
    void resolveSettings();
    void dotStuff_data();
    void dotStuff();
    void dotStuffInPieces();
    void challenge_data();
    void challenge();
    void authAnswer_data();
    void authAnswer();

    void deliversAsArchived_data();
    void deliversAsArchived();
    void archiveNameFits_data();
    void archiveNameFits();
    void authLogin_data();
    void authLogin();
    void alternateSender_data();
    void alternateSender();
    void refusals_data();
    void refusals();
    void noConnection_data();
    void noConnection();
    void scriptedDialogue_data();
    void scriptedDialogue();
    void slowReplies_data();
    void slowReplies();

private:
    QStringList smtpLines() const;
    // Created in initTestCase() and kept until the test object goes, so test slots may use it
    // without a null check.
    std::unique_ptr<LogCapture> m_log;
};

namespace {

const QByteArray kSender = "bounce@example.test";
const QByteArray kRecipient = "to@example.test";
// Ends in "body" without a CR LF, so the line end before the closing dot comes from the sender.
// The scripted dialogues wait for exactly "body", CR LF, ".", CR LF, and break if this ending
// changes.
const QByteArray kMessage = "From: <bounce@example.test>\r\nTo: <to@example.test>\r\nSubject: hello\r\n\r\nbody";

QByteArray B64(const QByteArray &text) { return text.toBase64(); }

// A reply as its log line shows it: without the closing CR LF.
QByteArray Shown(QByteArray reply) { return reply.endsWith("\r\n") ? reply.chopped(2) : reply; }

// Lines of at most 1,000 bytes, many of them beginning with "." so that some
// fall on the send chunks' edges.
QByteArray LargeMessage(qsizetype size)
{
    // One round of the eight lines is 1,055 bytes, the longest line taking 999 with its CR LF.
    // Three of the eight begin with a dot, so stuffing adds three bytes per round.
    const QByteArray lines[] = {"Subject: large\r\n", "\r\n", ".leading dot\r\n", "..two\r\n", ".\r\n",
                                QByteArray(997, 'y') + "\r\n", "8-bit \xe9\xff\x01\r\n", "x\r\n"};
    QByteArray message;
    // Whole lines are added until the size is reached, so the result may overshoot by part of a
    // line, plus the 4 bytes of "last". The final line has no CR LF.
    for (int i = 0; message.size() < size; ++i)
        message += lines[i % std::size(lines)];
    return message + "last";
}

} // namespace

// The capture must exist before init() first runs, because init() dereferences it.
void TestSmtpClient::initTestCase() { m_log = std::make_unique<LogCapture>(5); }

void TestSmtpClient::init()
{
    // scriptedDialogue() lowers the global level to 4 or 0. Without this reset, later tests would
    // miss the lines they look for.
    AppLog().setLogDetailLevel(5);
    m_log->clear();
}

// Picks out the captured lines that begin with "SMTP", in the order they were logged: both
// directions of the dialogue, the "SMTP:" results and the "SMTP failed:" lines. Connection errors
// begin differently and are left out, which noConnection() relies on.
QStringList TestSmtpClient::smtpLines() const
{
    QStringList out;
    for (const QString &line : m_log->lines)
        if (line.startsWith(QLatin1String("SMTP")))
            out << line;
    return out;
}

void TestSmtpClient::resolveSettings_data()
{
    QTest::addColumn<bool>("useDefault");
    QTest::addColumn<bool>("defaultAuth");
    QTest::addColumn<bool>("accountAuth");
    QTest::addColumn<QByteArray>("portText");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("username");
    QTest::addColumn<QByteArray>("alternate");

    // The account asks for port 587 and has an alternate sender, yet the expected port is the
    // engine's 2525 and the alternate is empty: with useDefault set, neither account value is
    // used.
    QTest::newRow("defaults with authentication") << true << true << false << QByteArray("587")
                                                  << QByteArray("smtp.default") << 2525 << QByteArray("duser")
                                                  << QByteArray();
    // The account's own authentication flag is set here and must not count, so the user name comes
    // out empty.
    QTest::newRow("defaults without authentication") << true << false << true << QByteArray("587")
                                                     << QByteArray("smtp.default") << 2525 << QByteArray()
                                                     << QByteArray();
    QTest::newRow("own settings with own authentication") << false << false << true << QByteArray("587")
                                                          << QByteArray("smtp.own") << 587 << QByteArray("ouser")
                                                          << QByteArray("alt@example.test");
    QTest::newRow("own settings ignore the default's authentication")
        << false << true << false << QByteArray("587") << QByteArray("smtp.own") << 587 << QByteArray()
        << QByteArray("alt@example.test");
    // 40025 lies above 32767, the largest signed 16-bit value; forced into such a type it would
    // turn into -25511. The row holds the port to its full value.
    QTest::newRow("port above 16 bits") << false << false << false << QByteArray("40025") << QByteArray("smtp.own")
                                        << 40025 << QByteArray() << QByteArray("alt@example.test");
    // Text that is not a number gives port 0 and does not fall back to the engine's 2525; the
    // empty text in the next row does the same.
    QTest::newRow("port text not a number") << false << false << false << QByteArray("smtp")
                                            << QByteArray("smtp.own") << 0 << QByteArray()
                                            << QByteArray("alt@example.test");
    QTest::newRow("empty port text") << false << false << false << QByteArray() << QByteArray("smtp.own") << 0
                                     << QByteArray() << QByteArray("alt@example.test");
}

void TestSmtpClient::resolveSettings()
{
    QFETCH(bool, useDefault);
    QFETCH(bool, defaultAuth);
    QFETCH(bool, accountAuth);
    QFETCH(QByteArray, portText);
    QFETCH(QByteArray, server);
    QFETCH(int, port);
    QFETCH(QByteArray, username);
    QFETCH(QByteArray, alternate);

    EngineSettings engine;
    engine.DefaultSMTPServer = "smtp.default";
    engine.DefaultSMTPPort = 2525;
    engine.DefaultSMTPHELO = "helo.example.test";
    engine.DefaultSMTPAuthRequired = defaultAuth;
    engine.DefaultSMTPUsername = "duser";
    engine.DefaultSMTPPassword = "dpass";
    // Aggregate initialisation goes by position, so these values must keep the order in which
    // SMTPSettings declares its members.
    SMTPSettings account{useDefault, "smtp.own", portText, "alt@example.test", accountAuth, "ouser", "opass"};

    const SmtpCallSettings s = ResolveSmtpSettings(engine, account);
    QCOMPARE(s.server, server);
    QCOMPARE(s.port, port);
    QCOMPARE(s.helo, QByteArray("helo.example.test")); // accounts have no EHLO domain of their own
    QCOMPARE(s.username, username);
    // The expected password is derived from the user name: "duser" gives "dpass" and "ouser" gives
    // "opass". An empty user name means no authentication, and then the password must be empty as
    // well.
    QCOMPARE(s.password, username.isEmpty() ? QByteArray() : username.left(1) + "pass");
    QCOMPARE(s.alternateSender, alternate);
}

// The wire form doubles a dot at the start of the text or straight after CR LF, then appends CR
// LF, "." and CR LF. The ending is appended even if the text already ends in CR LF, so "a\r\n"
// goes out with an extra empty line before the closing dot.
void TestSmtpClient::dotStuff_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("plain") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n.\r\n");
    QTest::newRow("line beginning with a dot") << QByteArray("a\r\n.b\r\nc") << QByteArray("a\r\n..b\r\nc\r\n.\r\n");
    QTest::newRow("first line beginning with a dot") << QByteArray(".a\r\nb") << QByteArray("..a\r\nb\r\n.\r\n");
    QTest::newRow("lone dot lines") << QByteArray("a\r\n.\r\n.\r\nb") << QByteArray("a\r\n..\r\n..\r\nb\r\n.\r\n");
    QTest::newRow("message of one dot") << QByteArray(".") << QByteArray("..\r\n.\r\n");
    QTest::newRow("ends with CR LF") << QByteArray("a\r\n") << QByteArray("a\r\n\r\n.\r\n");
    QTest::newRow("last line is a lone dot") << QByteArray("a\r\n.\r\n") << QByteArray("a\r\n..\r\n\r\n.\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray("\r\n.\r\n");
    // Only the pair CR LF starts a new line for stuffing. A dot after a single LF or CR stays
    // single, so this text changes by nothing but its ending.
    QTest::newRow("dot after a bare LF or CR") << QByteArray("a\n.b\r.c") << QByteArray("a\n.b\r.c\r\n.\r\n");
}

void TestSmtpClient::dotStuff()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, wire);
    QCOMPARE(DotStuffMessage(text), wire);
}

// Checks that DotStuffer, which hands out the wire form bit by bit, agrees with DotStuffMessage
// for the same text. The text has 26 bytes and six lines beginning with a dot, so the whole is 26
// + 6 + 5 = 37 bytes.
void TestSmtpClient::dotStuffInPieces()
{
    // Pieces of any size join up to the whole, whatever falls on their edges.
    const QByteArray text = ".a\r\n.\r\n..b\r\n\r\n.c\r\nd.\r\n.\r\n.";
    const QByteArray whole = DotStuffMessage(text);
    // Length 1 puts an edge between every two bytes, including between a stuffed dot and the
    // original one. Length 11 gives pieces of 11, 11, 11 and 4 bytes, and 1000 takes all 37 at
    // once.
    for (qsizetype length : {1, 2, 3, 4, 5, 7, 11, 1000}) {
        DotStuffer stuffer(text);
        QCOMPARE(stuffer.size(), whole.size());
        QByteArray joined;
        // The loop depends on size() staying the full wire length while next() advances; a size
        // that shrank with each piece would end it early.
        while (joined.size() < stuffer.size()) {
            const qsizetype want = std::min(length, stuffer.size() - joined.size());
            const QByteArrayView piece = stuffer.next(want);
            QCOMPARE(piece.size(), want);
            // A QByteArrayView does not own its bytes, so the piece is copied into joined before
            // next() is called again.
            joined += piece;
        }
        QCOMPARE(joined, whole);
    }
}

void TestSmtpClient::challenge_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<bool>("asks");
    QTest::newRow("Username:") << QByteArray("334 VXNlcm5hbWU6\r\n") << QByteArray("username") << true;
    // The word is searched for inside the decoded text without regard to case, so a server may
    // phrase the prompt as it likes.
    QTest::newRow("any letter case, anywhere") << "334 " + B64("Your USERNAME please") + "\r\n"
                                               << QByteArray("username") << true;
    QTest::newRow("Password:") << QByteArray("334 UGFzc3dvcmQ6\r\n") << QByteArray("password") << true;
    QTest::newRow("blanks before the Base64") << QByteArray("334    VXNlcm5hbWU6\r\n") << QByteArray("username")
                                              << true;
    QTest::newRow("word missing") << "334 " + B64("Who are you?") + "\r\n" << QByteArray("username") << false;
    // Blanks between the code and the Base64 are skipped, but one within the Base64 makes the
    // challenge unrecognised.
    QTest::newRow("blank inside the Base64") << QByteArray("334 VXNl cm5hbWU6\r\n") << QByteArray("username") << false;
    // The explicit length of 10 takes in the NUL after the nine visible characters; without a
    // length, the constructor would stop before it.
    QTest::newRow("User Name has a blank") << "334 " + B64(QByteArray("User Name\0", 10)) + "\r\n"
                                           << QByteArray("username") << false;
}

void TestSmtpClient::challenge()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, word);
    QFETCH(bool, asks);
    QCOMPARE(ChallengeAsksFor(reply, word), asks);
}

void TestSmtpClient::authAnswer_data()
{
    QTest::addColumn<QByteArray>("credential");
    QTest::newRow("short") << QByteArray("alice");
    // 100 bytes encode to 136 Base64 characters, more than the 76 at which MIME encoders commonly
    // break a line. A break here would split the answer in two.
    QTest::newRow("longer than one encoder line") << QByteArray(100, 'u');
    QTest::newRow("8-bit") << QByteArray("p\xe4ss");
    // An empty credential must give an empty answer, which scriptedDialogue() then expects as an
    // empty line on the wire.
    QTest::newRow("empty") << QByteArray();
}

void TestSmtpClient::authAnswer()
{
    QFETCH(QByteArray, credential);
    // One line, whatever the length: the server reads one line per challenge.
    QCOMPARE(EncodeAuthAnswer(credential), credential.toBase64());
}

void TestSmtpClient::deliversAsArchived_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("chunks");
    QTest::newRow("8-bit bytes") << QByteArray(kMessage + "\r\n\xe9\xff\x80 end") << 1;
    QTest::newRow("lines beginning with dots") << QByteArray("Subject: dots\r\n\r\n.one\r\n..two\r\n.\r\n.\r\nend")
                                               << 1;
    QTest::newRow("first line beginning with a dot") << QByteArray(".X-Odd: 1\r\nSubject: y\r\n\r\nbody") << 1;
    QTest::newRow("last line a lone dot") << QByteArray("Subject: z\r\n\r\nbody\r\n.") << 1;
    QTest::newRow("ends with an empty line") << QByteArray("Subject: z\r\n\r\nbody\r\n") << 1;
    // Two full chunks and 100,000 bytes over need a third. The row holds while that remainder,
    // with the stuffed dots and the ending added, fits into one chunk; lowering kSendChunk below
    // that changes the count.
    QTest::newRow("three send chunks") << LargeMessage(2 * clsWinsock::kSendChunk + 100000) << 3;
}

// Sends a message through a real server and compares the bytes at both ends: the archive must hold
// the message exactly as given, and the server must receive the same bytes once it has undone the
// dot stuffing.
void TestSmtpClient::deliversAsArchived()
{
    QFETCH(QByteArray, message);
    QFETCH(int, chunks);

    AiosmtpdServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    SmtpRig t;
    QByteArray sender = kSender;
    // Starts out non-empty so that the check below proves a successful call empties it, rather
    // than leaving it untouched.
    QByteArray failCode = "stale";
    QVERIFY(t.smtp().SendMail(SmtpRig::account(smtp.port()), message, kRecipient, sender,
                                SmtpRig::account(smtp.port()).SMTPSettings, "UID1\r\n", &failCode));
    QCOMPARE(failCode, QByteArray());
    QCOMPARE(sender, kSender);

    QCOMPARE(t.archiveFiles(), QStringList{"85x73x68x49x13x10.eml"});
    QVERIFY(t.archived(t.archiveFiles().at(0)) == message);
    const QList<AiosmtpdServer::Message> received = smtp.messages();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).mailFrom, QString::fromLatin1(kSender));
    QCOMPARE(received.at(0).rcptTo, QStringList{QString::fromLatin1(kRecipient)});
    // The wire ends the last line; the server takes the transparency dots away.
    QVERIFY(received.at(0).data == message + "\r\n");

    const QStringList lines = smtpLines();
    QVERIFY(lines.contains("SMTP->: EHLO tidewell.example.test"));
    // The logged size is that of the message as passed in, without stuffed dots or the closing
    // sequence.
    QVERIFY(lines.contains(QStringLiteral("SMTP->: Sending data, size %1 bytes").arg(message.size())));
    // The last four lines are the reply to the data, the success line, QUIT and the reply to QUIT.
    // This takes the first two of them and the next check the third.
    QCOMPARE(lines.mid(lines.size() - 4, 2), (QStringList{"SMTP<-: 250 Message accepted for delivery",
                                                          "SMTP: Send successful"}));
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("SMTP->: QUIT"));
    // For messages that fit one chunk the status must be absent, so the comparison expects false
    // there. The large message has to report "final chunk 3".
    QCOMPARE(m_log->statuses.contains(QStringLiteral("Winsock->SendData: Sending final chunk %1").arg(chunks)),
             chunks > 1);
}

void TestSmtpClient::archiveNameFits_data()
{
    QTest::addColumn<QByteArray>("uid");
    QTest::addColumn<QString>("expected"); // empty: a shortened name
    QTest::newRow("short id keeps its name") << QByteArray("UID1\r\n") << "85x73x68x49x13x10.eml";
    // Written as numbers, each "~" is 126, so 70 of them with their separators take 70 * 3 + 69 =
    // 279 characters, too long for a file name of 255 bytes.
    QTest::newRow("longest UIDL") << QByteArray(70, '~') << QString();
    // The 64 letters "f" alone take 256 characters here, as each becomes "102" and a separator, so
    // this id needs shortening too.
    QTest::newRow("made id") << QByteArray("17122026184000ann@example.test " + QByteArray(64, 'f') + " 1234")
                             << QString();
}

void TestSmtpClient::archiveNameFits()
{
    QFETCH(QByteArray, uid);
    QFETCH(QString, expected);
    AiosmtpdServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    SmtpRig t;
    const AccountRecord account = SmtpRig::account(smtp.port());
    QByteArray sender = kSender;
    // The same message in two sessions, then one whose id differs only at its end.
    for (int pass = 0; pass < 2; ++pass)
        QVERIFY(t.smtp().SendMail(account, kMessage, kRecipient, sender, account.SMTPSettings, uid));
    // The second session must find the first one's file by its name, so one file and one "already
    // exists" line are expected although SendMail succeeded twice.
    QCOMPARE(t.archiveFiles().size(), 1);
    const QString name = t.archiveFiles().at(0);
    QCOMPARE(t.archived(name), kMessage);
    QCOMPARE(m_log->countOf(name + " already exists in message store"), 1);
    if (!expected.isEmpty()) {
        QCOMPARE(name, expected);
        return;
    }
    // The id's first 186 bytes, "-" and the SHA-256 of the whole id: 255 bytes
    // with ".eml", the same in every session.
    const QByteArray id = StandardMsgID(uid);
    QCOMPARE(name, QString::fromLatin1(id.left(186) + '-' + QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex()
                                       + ".eml"));
    QCOMPARE(QFile::encodeName(name).size(), 255);
    // The changed last byte lands far beyond the first 186 characters of the written id, so both
    // names begin alike and only the hash keeps them apart. A second file proves that it does.
    QByteArray other = uid;
    other.back() = '!';
    QVERIFY(t.smtp().SendMail(account, kMessage, kRecipient, sender, account.SMTPSettings, other));
    QCOMPARE(t.archiveFiles().size(), 2);
}

void TestSmtpClient::authLogin_data()
{
    QTest::addColumn<bool>("authFlag");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("aiosmtpdChallenges");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("failedStep");
    QTest::addColumn<QByteArray>("failCode");

    // Differs from both envelope addresses, so the search for it in the log at the end of
    // authLogin() cannot hit a MAIL FROM or RCPT TO line.
    const QByteArray user = "alice@example.test";
    const QByteArray password = "s3cret pass";
    QTest::newRow("accepted") << true << user << password << false << true << QByteArray() << QByteArray();
    QTest::newRow("credentials longer than one encoder line")
        << true << QByteArray(70, 'u') << QByteArray(80, 'p') << false << true << QByteArray() << QByteArray();
    QTest::newRow("wrong password") << true << user << QByteArray("wrong") << false << false
                                    << QByteArray("AUTH Password") << QByteArray("535");
    // The server asks for the user name in other words, so the client stops at the challenge
    // itself and the failure code is that 334 reply.
    QTest::newRow("challenge without the word username")
        << true << user << password << true << false << QByteArray("AUTH") << QByteArray("334");
    // Without the flag no AUTH is attempted even though credentials are set, and the refusal only
    // shows at MAIL FROM, with 530.
    QTest::newRow("account without its authentication flag")
        << false << user << password << false << false << QByteArray("MAIL FROM") << QByteArray("530");
}

void TestSmtpClient::authLogin()
{
    QFETCH(bool, authFlag);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, aiosmtpdChallenges);
    QFETCH(bool, sent);
    QFETCH(QByteArray, failedStep);
    QFETCH(QByteArray, failCode);

    AiosmtpdServer::Options options;
    options.user = QString::fromLatin1(user);
    // For the "wrong password" row the server is given another password than the client; in the
    // other rows both sides share the same one.
    options.password = password == "wrong" ? QStringLiteral("right") : QString::fromLatin1(password);
    options.aiosmtpdChallenges = aiosmtpdChallenges;
    AiosmtpdServer smtp(options);
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    SmtpRig t;
    // The engine's default requires other credentials: the account's own count.
    t.settings.DefaultSMTPAuthRequired = true;
    t.settings.DefaultSMTPUsername = "default-user";
    t.settings.DefaultSMTPPassword = "default-password";
    AccountRecord account = SmtpRig::account(smtp.port());
    account.SMTPSettings.SMTPAuthRequired = authFlag;
    account.SMTPSettings.SMTPUsername = user;
    account.SMTPSettings.SMTPPassword = password;

    QByteArray sender = kSender;
    QByteArray code;
    QCOMPARE(t.smtp().SendMail(account, kMessage, kRecipient, sender, account.SMTPSettings, {}, &code), sent);
    QCOMPARE(smtp.messages().size(), sent ? 1 : 0);
    // Compares only the beginning, since the rest of the reply is the server's wording. An empty
    // failCode matches whatever code holds.
    QVERIFY2(code.startsWith(failCode), code.constData());
    if (!sent)
        QVERIFY(m_log->lines.contains("SMTP failed: " + failedStep + " - " + Shown(code)));
    QCOMPARE(m_log->lines.contains("SMTP->: AUTH LOGIN"), authFlag);
    // The password line may appear only if the user name challenge was recognised, which the
    // server's other wording prevents.
    QCOMPARE(m_log->lines.contains("SMTP->: Send Password"), authFlag && !aiosmtpdChallenges);
    QVERIFY(!m_log->lines.contains("SMTP->: QUIT") || sent);

    // No credential, plain or encoded, in any log line or status at any level.
    for (const QByteArray &secret : {user, password, B64(user), B64(password), QByteArray("default-password")}) {
        QCOMPARE(m_log->countLines(QString::fromLatin1(secret)), 0);
        QCOMPARE(m_log->countStatuses(QString::fromLatin1(secret)), 0);
    }
}

void TestSmtpClient::alternateSender_data()
{
    QTest::addColumn<QStringList>("refusedSenders");
    QTest::addColumn<QByteArray>("alternate");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("senderAfter");
    QTest::addColumn<QByteArray>("failCode");

    const QByteArray alt = "alt@example.test";
    // The first reply is a 553, yet the expected failure code is empty: once the alternate is
    // accepted, nothing of the first refusal may remain in it.
    QTest::newRow("refused, alternate accepted") << QStringList{kSender} << alt << true << alt << QByteArray();
    QTest::newRow("refused, no alternate") << QStringList{kSender} << QByteArray() << false << kSender
                                           << QByteArray("553 5.1.8 refused bounce@example.test");
    // The caller's sender variable holds the alternate even though that was refused too, and the
    // code is the reply to the second attempt.
    QTest::newRow("alternate refused too") << QStringList{kSender, alt} << alt << false << alt
                                           << QByteArray("553 5.1.8 refused alt@example.test");
    QTest::newRow("accepted, alternate unused") << QStringList() << alt << true << kSender << QByteArray();
}

void TestSmtpClient::alternateSender()
{
    QFETCH(QStringList, refusedSenders);
    QFETCH(QByteArray, alternate);
    QFETCH(bool, sent);
    QFETCH(QByteArray, senderAfter);
    QFETCH(QByteArray, failCode);

    AiosmtpdServer::Options options;
    for (const QString &address : refusedSenders)
        options.refuseFrom.insert(address, QStringLiteral("553 5.1.8 refused ") + address);
    AiosmtpdServer smtp(options);
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    SmtpRig t;
    AccountRecord account = SmtpRig::account(smtp.port());
    account.SMTPSettings.AlternateSendFrom = alternate;

    QByteArray sender = kSender;
    QByteArray code;
    QCOMPARE(t.smtp().SendMail(account, kMessage, kRecipient, sender, account.SMTPSettings, {}, &code), sent);
    // SendMail changes the caller's variable when it switches to the alternate, so afterwards it
    // names the address tried last.
    QCOMPARE(sender, senderAfter);
    QCOMPARE(Shown(code), failCode);
    if (sent)
        QCOMPARE(smtp.messages().at(0).mailFrom, QString::fromLatin1(senderAfter));
    else
        QVERIFY(m_log->lines.contains("SMTP failed: MAIL FROM - " + failCode));
    // The retry follows at once, without RSET.
    const QStringList lines = smtpLines();
    // A second attempt needs both a refusal of the first sender and an alternate to turn to;
    // either one missing means a single MAIL FROM.
    const bool retried = !refusedSenders.isEmpty() && !alternate.isEmpty();
    const qsizetype first = lines.indexOf("SMTP->: MAIL FROM:<" + kSender + ">");
    QVERIFY(first >= 0);
    // The line at first + 1 is the server's reply, so first + 2 is whatever the client did next.
    // value() returns an empty string past the end of the list, where at() would assert.
    QCOMPARE(lines.value(first + 2) == "SMTP->: MAIL FROM:<" + alternate + ">", retried);
}

void TestSmtpClient::refusals_data()
{
    QTest::addColumn<QStringList>("rejectHard");
    QTest::addColumn<QStringList>("rejectSoft");
    QTest::addColumn<QStringList>("dropWithoutReply");
    QTest::addColumn<QStringList>("reply421");
    QTest::addColumn<QByteArray>("failedStep"); // empty: the message data was refused
    QTest::addColumn<QByteArray>("failCode");   // its beginning

    const QStringList none;
    // The client sends EHLO, but the failed step is logged as "HELO".
    QTest::newRow("EHLO 5xx") << QStringList{"EHLO"} << none << none << none << QByteArray("HELO") << QByteArray("5");
    QTest::newRow("MAIL FROM 4xx") << none << QStringList{"MAIL"} << none << none << QByteArray("MAIL FROM")
                                   << QByteArray("4");
    QTest::newRow("MAIL FROM 5xx") << QStringList{"MAIL"} << none << none << none << QByteArray("MAIL FROM")
                                   << QByteArray("5");
    QTest::newRow("MAIL FROM 421 and close") << none << none << none << QStringList{"MAIL"} << QByteArray("MAIL FROM")
                                             << QByteArray("421");
    QTest::newRow("RCPT TO 4xx") << none << QStringList{"RCPT"} << none << none << QByteArray("RCPT TO")
                                 << QByteArray("4");
    QTest::newRow("RCPT TO 5xx") << QStringList{"RCPT"} << none << none << none << QByteArray("RCPT TO")
                                 << QByteArray("5");
    // The text " CONNECTION TIMEOUT" follows whatever part of a reply came in. Nothing did here,
    // hence the leading blank; in scriptedDialogue() a cut-off "250" gives "250 CONNECTION
    // TIMEOUT".
    QTest::newRow("RCPT TO closed without reply") << none << none << QStringList{"RCPT"} << none
                                                  << QByteArray("RCPT TO") << QByteArray(" CONNECTION TIMEOUT");
    QTest::newRow("DATA 5xx") << QStringList{"DATA"} << none << none << none << QByteArray("DATA") << QByteArray("5");
    QTest::newRow("message data 4xx") << none << QStringList{"."} << none << none << QByteArray() << QByteArray("4");
    QTest::newRow("message data 5xx") << QStringList{"."} << none << none << none << QByteArray() << QByteArray("5");
    QTest::newRow("message data closed without reply") << none << none << QStringList{"."} << none << QByteArray()
                                                       << QByteArray(" CONNECTION TIMEOUT");
}

void TestSmtpClient::refusals()
{
    QFETCH(QStringList, rejectHard);
    QFETCH(QStringList, rejectSoft);
    QFETCH(QStringList, dropWithoutReply);
    QFETCH(QStringList, reply421);
    QFETCH(QByteArray, failedStep);
    QFETCH(QByteArray, failCode);

    // The lists are matched by position, so they must stay in the order in which SmtpSink's
    // options declare them.
    SmtpSink sink({rejectHard, rejectSoft, dropWithoutReply, reply421, {}});
    QVERIFY2(sink.start(), qPrintable(sink.lastError()));
    SmtpRig t;
    const AccountRecord account = SmtpRig::account(sink.port());
    QByteArray sender = kSender;
    QByteArray code;
    QVERIFY(!t.smtp().SendMail(account, kMessage, kRecipient, sender, account.SMTPSettings, {}, &code));
    QVERIFY2(code.startsWith(failCode), code.constData());

    const QStringList lines = smtpLines();
    // There are two ways to fail. A refusal of the message data logs "Send FAILED" and still goes
    // on to QUIT; a refusal of an earlier command ends with an "SMTP failed:" line naming the
    // step, and no QUIT follows.
    if (failedStep.isEmpty()) {
        // Refused data still ends the session politely.
        QVERIFY(lines.contains("SMTP: Send FAILED"));
        QCOMPARE(lines.last().left(8), QStringLiteral("SMTP<-: "));
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("SMTP->: QUIT"));
        QVERIFY(m_log->countLines(QStringLiteral("SMTP failed:")) == 0);
    } else {
        QCOMPARE(lines.last(), QString::fromLatin1("SMTP failed: " + failedStep + " - " + Shown(code)));
        QVERIFY(!lines.contains("SMTP->: QUIT"));
    }
}

void TestSmtpClient::noConnection_data()
{
    QTest::addColumn<QByteArray>("portText");
    QTest::addColumn<QString>("logLine"); // empty: nothing logged
    // The port must have no listener when the row runs, since the row expects the connection to be
    // refused.
    const quint16 closed = FreePort();
    QTest::newRow("connection refused") << QByteArray::number(closed)
                                        << QStringLiteral("Could not connect to 127.0.0.1:%1").arg(closed);
    QTest::newRow("port text not a number") << QByteArray("smtp") << QStringLiteral("Could not connect to 127.0.0.1:0");
    // 70000 is above 65535, the highest TCP port. SendMail must fail here too, but without a
    // "Could not connect" line.
    QTest::newRow("port out of range") << QByteArray("70000") << QString();
}

void TestSmtpClient::noConnection()
{
    QFETCH(QByteArray, portText);
    QFETCH(QString, logLine);

    SmtpRig t;
    const AccountRecord account = SmtpRig::account(portText);
    QByteArray sender = kSender;
    QByteArray code = "stale";
    QVERIFY(!t.smtp().SendMail(account, kMessage, kRecipient, sender, account.SMTPSettings, "UID1\r\n", &code));
    QCOMPARE(code, QByteArray()); // empty: a temporary failure
    // The archive copy comes first, whatever follows.
    QCOMPARE(t.archiveFiles().size(), 1);
    QCOMPARE(m_log->countLines(QStringLiteral("Could not connect")), logLine.isEmpty() ? 0 : 1);
    if (!logLine.isEmpty())
        QVERIFY(m_log->lines.contains(logLine));
    // Without a connection there is no dialogue, so not even an "SMTP failed:" line may appear.
    QVERIFY(smtpLines().isEmpty());
}

void TestSmtpClient::scriptedDialogue_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("helo");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QStringList>("log"); // the SMTP lines, in order

    const QString userChallenge = "334 " + B64("Please give your USERNAME");
    // In these scripts "S:" is a line from the server and "C:" one expected from the client.
    // "dQ==" is the Base64 of the user name "u" set in scriptedDialogue(), and "EHLO " keeps its
    // trailing blank because the domain is empty.
    const QStringList start{"S: 220 scripted", "C: EHLO ", "S: 250-scripted", "S: 250 AUTH LOGIN", "C: AUTH LOGIN",
                            "S: " + userChallenge, "C: dQ=="};
    // One log line for each line of a reply.
    const QStringList startLog{"SMTP<-: 220 scripted",   "SMTP->: EHLO ",      "SMTP<-: 250-scripted",
                               "SMTP<-: 250 AUTH LOGIN", "SMTP->: AUTH LOGIN", "SMTP<-: " + userChallenge,
                               "SMTP->: Send Username"};

    // An empty password goes out as an empty line.
    const QStringList accepted =
        start + QStringList{"S: 334 " + B64("and now the PASSWORD"), "C: ", "S: 235 welcome",
                               "C: MAIL FROM:<bounce@example.test>", "S: 250 ok", "C: RCPT TO:<to@example.test>",
                               "S: 250 ok", "C: DATA", "S: 354 go on", "U: body\\r\\n.\\r\\n", "S: 250 queued",
                               "C: QUIT", "S: 221 bye", "X"};
    // kMessage has 74 bytes and the log must say 74, although 79 go over the wire with the
    // five-byte ending.
    const QString dataLine = QStringLiteral("SMTP->: Sending data, size %1 bytes").arg(kMessage.size());
    QTest::newRow("empty EHLO domain, own challenges, empty password")
        << 4 << QByteArray() << QByteArray() << accepted << true
        << startLog + QStringList{"SMTP<-: 334 " + B64("and now the PASSWORD"), "SMTP->: Send Password",
                                  "SMTP<-: 235 welcome", "SMTP->: MAIL FROM:<bounce@example.test>", "SMTP<-: 250 ok",
                                  "SMTP->: RCPT TO:<to@example.test>", "SMTP<-: 250 ok", "SMTP->: DATA",
                                  "SMTP<-: 354 go on", dataLine, "SMTP<-: 250 queued", "SMTP: Send successful",
                                  "SMTP->: QUIT", "SMTP<-: 221 bye"};
    // "250" and then no more: the server may never have taken the message,
    // which must then stay on the POP3 server.
    const QStringList cutShort = accepted.mid(0, accepted.indexOf("S: 250 queued"))
                                 + QStringList{"B: 250", "X"};
    QTest::newRow("reply to the data cut short")
        << 4 << QByteArray() << QByteArray() << cutShort << false
        << startLog + QStringList{"SMTP<-: 334 " + B64("and now the PASSWORD"), "SMTP->: Send Password",
                                  "SMTP<-: 235 welcome", "SMTP->: MAIL FROM:<bounce@example.test>", "SMTP<-: 250 ok",
                                  "SMTP->: RCPT TO:<to@example.test>", "SMTP<-: 250 ok", "SMTP->: DATA",
                                  "SMTP<-: 354 go on", dataLine, "SMTP<-: 250 CONNECTION TIMEOUT",
                                  "SMTP: Send FAILED", "SMTP->: QUIT", "SMTP<-: -ERR SEND FAILED"};
    // Same session as in the first row, but level 0 keeps only three lines: the two credential
    // notices and the data size. Commands, replies and the success line are dropped.
    QTest::newRow("accepted, at level 0") << 0 << QByteArray() << QByteArray() << accepted << true
                                          << QStringList{"SMTP->: Send Username", "SMTP->: Send Password", dataLine};

    // The second challenge lacks the word "password", so the script ends there: the client must
    // not send its password. The step is logged as "AUTH Username" because this is the reply to
    // the user name.
    const QStringList refused = start + QStringList{"S: 334 " + B64("Secret?")};
    const QString failed = "SMTP failed: AUTH Username - 334 " + B64("Secret?");
    QTest::newRow("password challenge without the word")
        << 4 << QByteArray() << QByteArray("secret") << refused << false
        << startLog + QStringList{"SMTP<-: 334 " + B64("Secret?"), failed};
    // The failure line must survive even at level 0, where the replies leading up to it are not
    // logged.
    QTest::newRow("refused, at level 0") << 0 << QByteArray() << QByteArray("secret") << refused << false
                                         << QStringList{"SMTP->: Send Username", failed};
}

void TestSmtpClient::scriptedDialogue()
{
    QFETCH(int, level);
    QFETCH(QByteArray, helo);
    QFETCH(QByteArray, password);
    QFETCH(QStringList, script);
    QFETCH(bool, sent);
    QFETCH(QStringList, log);

    AppLog().setLogDetailLevel(qint16(level));
    ScriptedServer server(script);
    SmtpRig t;
    t.settings.DefaultSMTPHELO = helo;
    AccountRecord account = SmtpRig::account(server.port());
    account.SMTPSettings.SMTPAuthRequired = true;
    account.SMTPSettings.SMTPUsername = "u";
    account.SMTPSettings.SMTPPassword = password;
    QByteArray sender = kSender;
    QByteArray code;
    QCOMPARE(t.smtp().SendMail(account, kMessage, kRecipient, sender, account.SMTPSettings, {}, &code), sent);
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    // Compares the whole list, so an extra, missing or reordered SMTP line fails the row as well.
    QCOMPARE(smtpLines(), log);
}

void TestSmtpClient::slowReplies_data()
{
    QTest::addColumn<QString>("late"); // the step whose reply comes after 2.5 s
    QTest::addColumn<bool>("sent");
    // Waits shortened for the test: 1 s for a reply, 5 s for the one to the
    // end of the data; a reply 2.5 s late has a margin of seconds either way.
    QTest::newRow("end of data") << "U: body\\r\\n.\\r\\n" << true;
    QTest::newRow("RCPT") << "C: RCPT TO:<to@example.test>" << false;
    QTest::newRow("DATA") << "C: DATA" << false;
}

void TestSmtpClient::slowReplies()
{
    QFETCH(QString, late);
    QFETCH(bool, sent);
    QStringList script{"S: 220 scripted", "C: EHLO tidewell.example.test", "S: 250 scripted",
                       "C: MAIL FROM:<bounce@example.test>", "S: 250 ok", "C: RCPT TO:<to@example.test>",
                       "S: 250 ok", "C: DATA", "S: 354 go on", "U: body\\r\\n.\\r\\n", "S: 250 queued",
                       "C: QUIT", "S: 221 bye", "X"};
    // The wait goes between the late step and its reply. For "C: DATA", at index 7, it lands at
    // index 8 and pushes "S: 354 go on" to 9.
    script.insert(script.indexOf(late) + 1, "W: 2500");
    // Keeps everything up to the late step and its wait, and drops the replies after them: for "C:
    // DATA" the entries 0 to 8. The client gives up after 1 s, so the rest of the dialogue would
    // never take place.
    if (!sent)
        script = script.mid(0, script.indexOf(late) + 2); // then silent
    ScriptedServer server(script);
    SmtpRig t;
    WinsockDeadlines quick;
    quick.greetingMs = 1000;
    quick.replyMs = 1000;
    quick.dataEndReplyMs = 5000;
    // Has to come before SendMail so that the session runs with the short waits. The reply after
    // 2.5 s is then too late for replyMs but well within dataEndReplyMs.
    t.socket().setDeadlines(quick);
    const AccountRecord account = SmtpRig::account(server.port());
    QByteArray sender = kSender;
    QCOMPARE(t.smtp().SendMail(account, kMessage, kRecipient, sender, account.SMTPSettings, {}), sent);
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    if (sent)
        QVERIFY(smtpLines().contains("SMTP<-: 250 queued"));
    // The long wait is the end of the data's alone: the next message waits as usual.
    QCOMPARE(t.socket().deadlines().replyMs, 1000);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and its generated code needs the
// full definition.
QTEST_GUILESS_MAIN(TestSmtpClient)
#include "tst_smtpclient.moc"
