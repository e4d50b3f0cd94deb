/*
 * Checks how one message goes through the rig's global mailbox: which To and Cc addresses get a
 * copy, what the server ends up holding, and which result and fail code come back. The routing
 * rows name refusals as text; routing() turns them into server options, sends the message through
 * Forward() and compares deliveries and log lines. Two further tests follow state from one copy to
 * the next: the sender address and the last reply code. One log capture serves the whole class. It
 * is made before the first test and emptied before each data row, so a line count covers one row.
 */
#include "engine/GlobalMailbox.h"
#include "support/AiosmtpdServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedServer.h"
#include "support/SmtpRig.h"

#include <QtTest>
#include <memory>

// The global mailbox routing against aiosmtpd: which addresses get a copy,
// when the failsafe steps in, and what comes back to the POP3 session.
class TestGlobalMailbox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void domainMatch_data();
    void domainMatch();
    void routing_data();
    void routing();
    void alternateSenderCarriesOver();
    void lostConnectionAfterPermanentRefusal();

private:
    // Made once in initTestCase() and emptied in init(); the tests read its lines directly.
    std::unique_ptr<LogCapture> m_log;
};

namespace {

const QByteArray kDomain = "Example.TEST"; // as the account holds it
// Lies outside kDomain, so a delivered copy shows by its address whether it came from a match or
// from the failsafe.
const QByteArray kFailsafe = "postmaster@fallback.test";
// The same address stands in the From line that Message() writes. The tests pass a copy of it,
// since forwarding may replace the sender.
const QByteArray kSender = "bounce@outside.test";
// routing() cuts this prefix off, so what remains of a log line is the bare address.
const QString kForwarding = QStringLiteral("Global mailbox: forwarding message to ");

// One message through the rig's global mailbox, as the POP3 session hands it over.
bool Forward(SmtpRig &t, const AccountRecord &account, const QByteArray &message, QByteArray &sender,
             QByteArray &failCode)
{
    // The raw id "UID7" also names the archive file: its bytes U, I, D and 7 are 85, 73, 68 and
    // 55, hence 85x73x68x55.eml. Sender and failCode are references, so the caller sees what
    // forwarding changed in them.
    return t.globalMailbox().ForwardGlobalMailbox(account, message, account.ForwardTo, account.GlobalFailsafe, sender,
                                                  account.SMTPSettings, "UID7", failCode);
}

AccountRecord GlobalAccount(quint16 port)
{
    AccountRecord account = SmtpRig::account(port);
    account.GlobalForward = true;
    // ForwardTo holds a bare domain here, not an address; recipients are matched against it.
    account.ForwardTo = kDomain;
    account.GlobalFailsafe = kFailsafe;
    return account;
}

QByteArray Message(const QByteArray &recipientHeaders)
{
    // The recipient headers must be empty or whole lines that each end in CR LF, or the Subject
    // line would run into the last of them.
    return "From: <bounce@outside.test>\r\n" + recipientHeaders + "Subject: to all\r\n\r\nbody";
}

QStringList Recipients(const QList<AiosmtpdServer::Message> &messages)
{
    // Keeps the server's order of messages, so the comparison in routing() checks the order of the
    // copies as well as their addresses.
    QStringList out;
    for (const AiosmtpdServer::Message &m : messages)
        out << m.rcptTo;
    return out;
}

} // namespace

void TestGlobalMailbox::initTestCase() { m_log = std::make_unique<LogCapture>(4); }

// QtTest calls this before every data row, not just once per test function, so lines of one row
// never count for the next.
void TestGlobalMailbox::init() { m_log->clear(); }

void TestGlobalMailbox::domainMatch_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("matches");
    QTest::newRow("the domain") << QByteArray("a@example.test") << true;
    // A subdomain matches at a dot: "sales.example.test" ends in ".example.test".
    QTest::newRow("a subdomain") << QByteArray("a@sales.example.test") << true;
    QTest::newRow("a deeper subdomain") << QByteArray("a@eu.sales.example.test") << true;
    QTest::newRow("letter case on both sides") << QByteArray("A@Sales.EXAMPLE.test") << true;
    // This host ends in the same letters as the domain, but the character before them is "d" and
    // not a dot, so a plain suffix comparison would wrongly match.
    QTest::newRow("the letters without a dot before") << QByteArray("a@badexample.test") << false;
    QTest::newRow("a longer top level") << QByteArray("a@example.tests") << false;
    // Only the part after the last @ is the host, here evil.test; the first @ belongs to the local
    // part.
    QTest::newRow("the host after the last @") << QByteArray("a@example.test@evil.test") << false;
    QTest::newRow("the domain as local part") << QByteArray("example.test@evil.test") << false;
    QTest::newRow("no @") << QByteArray("example.test") << false;
    QTest::newRow("empty entry") << QByteArray() << false;
}

void TestGlobalMailbox::domainMatch()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, matches);
    QCOMPARE(MatchesMailDomain(address, kDomain), matches);
}

void TestGlobalMailbox::routing_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QStringList>("refused"); // "address=reply"
    // Addresses for which the log announces a forward, in order, whether or not the server then
    // accepts them. The failsafe does not appear here, only under "delivered".
    QTest::addColumn<QStringList>("forwarded");
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("failCode"); // its first three characters
    QTest::addColumn<QStringList>("lines");   // further log lines expected

    const QStringList none;
    const QString failsafe = QString::fromLatin1(kFailsafe);
    const QString permanent = QStringLiteral("Recipient permanently rejected, using failsafe");
    const QString noMatch = QStringLiteral("No valid recipient found for global mailbox, using failsafe");

    // The two matching addresses come out in lower case. The look-alike in Cc and the foreign
    // address are passed over, and with two matches the failsafe is not needed.
    QTest::newRow("domain and subdomain, not a look-alike")
        << QByteArray("To: <a@example.test>, \"Bee\" <b@Sales.Example.Test>\r\nCc: c@notexample.test, d@other.test\r\n")
        << none << QStringList{"a@example.test", "b@sales.example.test"}
        << QStringList{"a@example.test", "b@sales.example.test"} << true << QByteArray() << none;
    // The two spellings differ in letter case alone and count as one recipient, so one copy is
    // sent.
    QTest::newRow("same address in To and Cc") << QByteArray("To: a@example.test\r\nCc: A@Example.Test\r\n") << none
                                               << QStringList{"a@example.test"} << QStringList{"a@example.test"}
                                               << true << QByteArray() << none;
    // One accepted copy is enough for a true result, and the code is empty at the end although the
    // first recipient got a 550.
    QTest::newRow("first refused, later ones still get a copy")
        << QByteArray("To: a@example.test, b@example.test, c@example.test\r\n")
        << QStringList{"a@example.test=550 5.1.1 no such user"}
        << QStringList{"a@example.test", "b@example.test", "c@example.test"}
        << QStringList{"b@example.test", "c@example.test"} << true << QByteArray() << none;
    // The result is true because the failsafe took the message, yet the fail code still holds the
    // 550 of the refused recipient.
    QTest::newRow("permanent refusal, failsafe accepts")
        << QByteArray("To: a@example.test\r\n") << QStringList{"a@example.test=550 5.1.1 no such user"}
        << QStringList{"a@example.test"} << QStringList{failsafe} << true << QByteArray("550")
        << QStringList{permanent, "Recipients found: a@example.test; "};
    // The code reported is the recipient's 550, not the 554 with which the failsafe was refused.
    QTest::newRow("permanent refusal, failsafe refuses")
        << QByteArray("To: a@example.test\r\n")
        << QStringList{"a@example.test=550 5.1.1 no such user", failsafe + "=554 5.7.1 not here either"}
        << QStringList{"a@example.test"} << QStringList() << false << QByteArray("550") << QStringList{permanent};
    // A 4xx reply may succeed on a later try, so the failsafe is left alone: no log line is
    // listed, and routing() then demands that none mentions it.
    QTest::newRow("temporary failure, no failsafe")
        << QByteArray("To: a@example.test\r\n") << QStringList{"a@example.test=450 4.2.2 mailbox busy"}
        << QStringList{"a@example.test"} << QStringList() << false << QByteArray("450") << none;
    // A bare CR could end RCPT TO early at some servers and smuggle a command in.
    QTest::newRow("an address holding a control byte is no recipient")
        << QByteArray("To: <x@evil.test\rRCPT TO:<a@example.test>\r\nCc: b@example.test\r\n") << none
        << QStringList{"b@example.test"} << QStringList{"b@example.test"} << true << QByteArray() << none;
    // No recipient was tried, so none was refused and the code is empty. The log lists the To
    // addresses, then "; ", then the Cc addresses.
    QTest::newRow("nothing matches") << QByteArray("To: x@other.test\r\n") << none << QStringList()
                                     << QStringList{failsafe} << true << QByteArray()
                                     << QStringList{noMatch, "Recipients found: x@other.test; "};
    // Escaped as every peer's text is: a terminal escape, a C1 control once decoded.
    QTest::newRow("recipients holding control bytes")
        << QByteArray("To: <x@other.test\x1b[2J\x9d>, <y@other.test\x7f>\r\n") << none << QStringList()
        << QStringList{failsafe} << true << QByteArray()
        << QStringList{noMatch, "Recipients found: x@other.test\\x1B[2J\\x9D; y@other.test\\x7F; "};
    QTest::newRow("Cc only, outside the domain") << QByteArray("Cc: y@other.test\r\n") << none << QStringList()
                                                 << QStringList{failsafe} << true << QByteArray()
                                                 << QStringList{noMatch, "Recipients found: ; y@other.test"};
    // The failsafe's own 550 does not reach the fail code; only the false result tells that the
    // message went nowhere.
    QTest::newRow("no recipients, failsafe refuses")
        << QByteArray() << QStringList{failsafe + "=550 5.1.1 gone"} << QStringList() << QStringList() << false
        << QByteArray() << QStringList{noMatch, "Recipients found: ; "};
}

void TestGlobalMailbox::routing()
{
    QFETCH(QByteArray, headers);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, forwarded);
    QFETCH(QStringList, delivered);
    QFETCH(bool, result);
    QFETCH(QByteArray, failCode);
    QFETCH(QStringList, lines);

    AiosmtpdServer::Options options;
    // Splits at the first "=" only: the left part is the address, and all the rest is the reply,
    // even if it held another "=".
    for (const QString &r : refused)
        options.refuseRcpt.insert(r.section(QLatin1Char('='), 0, 0), r.section(QLatin1Char('='), 1));
    AiosmtpdServer smtp(options);
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    SmtpRig t;
    QByteArray sender = kSender;
    // Starts with a value no row expects, so a row with an empty code proves that forwarding
    // resets it and does not merely leave it untouched.
    QByteArray code = "stale";
    QCOMPARE(Forward(t, GlobalAccount(smtp.port()), Message(headers), sender, code), result);
    // Compares the three reply digits only; the text after them is not checked.
    QCOMPARE(code.left(3), failCode);
    QCOMPARE(Recipients(smtp.messages()), delivered);

    QStringList forwardLines;
    for (const QString &line : m_log->lines)
        if (line.startsWith(kForwarding))
            forwardLines << line.mid(kForwarding.size());
    QCOMPARE(forwardLines, forwarded);
    for (const QString &line : lines)
        QVERIFY2(m_log->lines.contains(line), qPrintable(line));
    // The failsafe is tried only for the reasons logged.
    const QString failsafeLine = QStringLiteral("using failsafe");
    // Counts in both directions: a row that lists no failsafe line fails if one was logged, which
    // the loop above would not notice.
    QCOMPARE(m_log->countLines(failsafeLine), int(lines.filter(failsafeLine).size()));
}

void TestGlobalMailbox::alternateSenderCarriesOver()
{
    // The first copy switches to the alternate sender; every later copy of the
    // message starts with it, and the POP3 session sees it too. The message is
    // archived once.
    AiosmtpdServer::Options options;
    // The server refuses MAIL FROM for the original sender only, so the alternate one gets
    // through.
    options.refuseFrom.insert(QString::fromLatin1(kSender), QStringLiteral("553 5.7.1 sender refused"));
    AiosmtpdServer smtp(options);
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    SmtpRig t;
    AccountRecord account = GlobalAccount(smtp.port());
    account.SMTPSettings.AlternateSendFrom = "relay@example.test";

    QByteArray sender = kSender;
    QByteArray code;
    QVERIFY(Forward(t, account, Message("To: a@example.test, b@example.test\r\n"), sender, code));
    QCOMPARE(sender, QByteArray("relay@example.test"));
    const QList<AiosmtpdServer::Message> messages = smtp.messages();
    // Two recipients give two separate messages, each with its own MAIL FROM.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).mailFrom, QStringLiteral("relay@example.test"));
    QCOMPARE(messages.at(1).mailFrom, QStringLiteral("relay@example.test"));
    // The original sender is offered once, for the first copy. Were the switch forgotten between
    // copies, the second would offer it again and the count would be 2.
    QCOMPARE(m_log->countLines("SMTP->: MAIL FROM:<" + kSender + ">"), 1);
    QCOMPARE(t.archiveFiles(), QStringList{"85x73x68x55.eml"});
    // The second copy finds the archive file of the first, under the same id, and logs that
    // instead of writing another.
    QCOMPARE(m_log->countLines(QStringLiteral("85x73x68x55.eml already exists in message store")), 1);
}

void TestGlobalMailbox::lostConnectionAfterPermanentRefusal()
{
    // The first recipient is refused for good, the second cannot be reached:
    // the last code is empty, a temporary failure, so no failsafe is tried.
    ScriptedServer server(QList<QStringList>{
        {"S: 220 scripted", "C^ EHLO", "S: 250 ok", "C^ MAIL FROM", "S: 250 ok", "C: RCPT TO:<a@example.test>",
         "S: 550 5.1.1 no such user"},
        {"X"}});
    SmtpRig t;
    QByteArray sender = kSender;
    QByteArray code;
    QVERIFY(!Forward(t, GlobalAccount(server.port()),
                              Message("To: a@example.test, b@example.test\r\n"), sender, code));
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    // The 550 of the first recipient is overwritten by the second attempt, which got no reply code
    // at all.
    QCOMPARE(code, QByteArray());
    // Each recipient is tried on a connection of its own, so the permanent refusal of the first
    // does not keep the second from being tried.
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(m_log->countLines(QStringLiteral("using failsafe")), 0);
}

// Builds a QCoreApplication without a GUI. The moc file must be included below because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestGlobalMailbox)
#include "tst_globalmailbox.moc"
