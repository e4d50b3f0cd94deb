/*
 * Runs whole collections: messages put into a dovecot mailbox are fetched by the engine, relayed
 * to an SMTP sink and then deleted or kept by the account's policy. A test delivers messages,
 * builds a SessionRig with an account, collects, and then judges by three witnesses: what the sink
 * received, what is left in the mailbox, and what the log says. Both servers start once and serve
 * the whole run. The mailbox is emptied before each test but the sink keeps its messages, so a
 * test must note the sink's count before it collects and look only at what came later.
 */
#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/FakeClock.h"
#include "support/PopFixtures.h"
#include "support/StunnelPair.h"
#include "engine/SslTunnel.h"
#include "engine/TimeFrame.h"
#include "logging/clsLogFile.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

// Collection end to end: a real dovecot POP3 server with a mailbox the test
// fills, a real SMTP server (aiosmtpd), and stunnel for the SSL road.
class TestPopCollection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void relaysOnceAndRecords();
    void deletePolicies_data();
    void deletePolicies();
    void keptMessageDeletedOnceOldEnough();
    void refusedRelayKeepsMessage_data();
    void refusedRelayKeepsMessage();
    void sizeLimitSkipsLargeMessage();
    void portsAbove32767ThroughSettingsFile();
    void throughStunnel_data();
    void throughStunnel();

private:
    PopAccount account(const QByteArray &forwardTo = "carol@example.test") const;
    void deliver(const QByteArray &message);
    QByteArrayList remainingSubjects() const;
    QList<AiosmtpdServer::Message> relayedSince(qsizetype before) const;

    std::unique_ptr<DovecotServer> m_pop;
    std::unique_ptr<AiosmtpdServer> m_smtp;
    std::unique_ptr<LogCapture> m_log;
};

namespace {
// The account fields are 16 bits wide, so the enum value is narrowed once here.
constexpr qint16 kDays = qint16(TimeFrame::Days);

// Returns the text after the first "Subject: ", whose 9 characters are cut off; trimming also
// drops the CR left by the split at LF. A message without that line gives an empty array.
QByteArray Subject(const QByteArray &message)
{
    for (const QByteArray &line : message.split('\n'))
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    return QByteArray();
}
}

void TestPopCollection::initTestCase()
{
    // Comes before anything else, so that settings made by the tests stay apart from the user's
    // own.
    UsePrivateSettingsStore();
    m_pop = std::make_unique<DovecotServer>();
    QVERIFY2(m_pop->start(), qPrintable(m_pop->lastError()));
    AiosmtpdServer::Options options;
    // These two recipients are refused at RCPT, one with a temporary and one with a permanent
    // code; other addresses are not in the table.
    options.refuseRcpt[QStringLiteral("soft@example.test")] = QStringLiteral("450 4.2.2 Mailbox full");
    options.refuseRcpt[QStringLiteral("hard@example.test")] = QStringLiteral("550 5.1.1 No such user");
    m_smtp = std::make_unique<AiosmtpdServer>(options);
    QVERIFY2(m_smtp->start(), qPrintable(m_smtp->lastError()));
}

void TestPopCollection::init()
{
    // Deletes the mail files of the last test, which may have left some behind on purpose. Without
    // this the "(2)" and "(1)" totals in the expected log lines would be off.
    for (const QString &file : m_pop->messages(QStringLiteral("alice")))
        QFile::remove(file);
    m_log = std::make_unique<LogCapture>(4);
}

void TestPopCollection::cleanup()
{
    // The old capture must be gone before init makes the next: assigning over it would build the
    // new one while the old still lived.
    m_log.reset();
    // The environment belongs to the whole process, so the CA file set by throughStunnel would
    // otherwise reach the rows and tests after it.
    qunsetenv(SslTunnel::kCaFileVariable);
}

// Gives the plain account that tests then adapt. It sets no delete policy, and
// relaysOnceAndRecords relies on that meaning never delete.
PopAccount TestPopCollection::account(const QByteArray &forwardTo) const
{
    PopAccount a;
    a.popPort = m_pop->port();
    a.forwardTo = forwardTo;
    a.smtpPort = m_smtp->port();
    return a;
}

// A failed QVERIFY here marks the test as failed but returns only from this helper; the calling
// test runs on.
void TestPopCollection::deliver(const QByteArray &message) { QVERIFY(m_pop->addMessage(QStringLiteral("alice"), message)); }

QByteArrayList TestPopCollection::remainingSubjects() const
{
    QByteArrayList subjects;
    for (const QByteArray &text : m_pop->messageTexts(QStringLiteral("alice")))
        subjects << Subject(text);
    // Sorted by subject so that the order of the files does not matter; hence expected lists read
    // "new", "old" although "old" was delivered first.
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

QList<AiosmtpdServer::Message> TestPopCollection::relayedSince(qsizetype before) const
{
    return m_smtp->messages().mid(before);
}

void TestPopCollection::relaysOnceAndRecords()
{
    // The body has lines that begin with dots, which both POP3 and SMTP double on the wire.
    // Comparing the relayed data with this text shows that none is lost or added on the way.
    const QByteArray withSender = MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), "one",
                                              "Lines:\r\n.starts with a dot\r\n..two dots\r\n");
    // "nobody" is no address, so this message must go out under the fallback sender and cause the
    // one "Couldn't parse sender" line.
    const QByteArray withoutSender = MailMessage("nobody", MailDateDaysAgo(1), "two");
    deliver(withSender);
    deliver(withoutSender);
    SessionRig rig;
    rig.addAccount(account());
    const qsizetype before = m_smtp->messages().size();

    rig.collect();

    const QList<AiosmtpdServer::Message> relayed = relayedSince(before);
    QCOMPARE(relayed.size(), 2);
    QCOMPARE(relayed.at(0).data, withSender);
    QCOMPARE(relayed.at(0).mailFrom, QStringLiteral("ann@example.test"));
    QCOMPARE(relayed.at(0).rcptTo, QStringList{QStringLiteral("carol@example.test")});
    QCOMPARE(relayed.at(1).data, withoutSender);
    QCOMPARE(relayed.at(1).mailFrom, QStringLiteral("fallback@example.test"));
    QCOMPARE(m_log->countOf(QStringLiteral("Total messages=2")), 1);
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 1 forwarding (from ann@example.test)")), 1);
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 2 forwarding (from fallback@example.test)")), 1);
    QCOMPARE(m_log->countLines(QStringLiteral("Couldn't parse sender: ")), 1);
    QCOMPARE(m_log->countLines(QStringLiteral("AddMessageID: record added id=")), 2);

    // Cleared so that the counts below belong to the second session alone.
    m_log->clear();
    rig.collect(); // both are recorded: nothing is fetched or relayed again
    QCOMPARE(relayedSince(before).size(), 2);
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP->: RETR")));
    QCOMPARE(m_log->countLines(QStringLiteral("CheckMessageID: Matching id")), 4); // look-up and delete decision
    QCOMPARE(remainingSubjects(), (QByteArrayList{"one", "two"})); // never delete
}

void TestPopCollection::deletePolicies_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("timeFrame");
    QTest::addColumn<QByteArrayList>("remaining");
    // Interval and time frame work together: a time frame of 0 means never, while interval 0 with
    // a time frame means at once. The mailbox holds "old" at 10 days and "new" at 2 days, so a
    // limit of 7 days or 1 week takes only "old".
    QTest::newRow("never") << 0 << 0 << QByteArrayList{"new", "old"};
    QTest::newRow("at once") << 0 << int(kDays) << QByteArrayList();
    QTest::newRow("after 7 days") << 7 << int(kDays) << QByteArrayList{"new"};
    QTest::newRow("after 1 week") << 1 << int(TimeFrame::Weeks) << QByteArrayList{"new"};
}

void TestPopCollection::deletePolicies()
{
    QFETCH(int, interval);
    QFETCH(int, timeFrame);
    QFETCH(QByteArrayList, remaining);
    deliver(MailMessage("ann@example.test", MailDateDaysAgo(10), "old"));
    deliver(MailMessage("ann@example.test", MailDateDaysAgo(2), "new"));
    SessionRig rig;
    PopAccount a = account();
    a.deleteInterval = qint16(interval);
    a.deleteTimeFrame = qint16(timeFrame);
    rig.addAccount(a);
    const qsizetype before = m_smtp->messages().size();

    rig.collect();

    QCOMPARE(relayedSince(before).size(), 2); // deleting never goes before relaying
    QCOMPARE(remainingSubjects(), remaining);
    // With "after 7 days" one message remains, so 2 - 1 = 1 deletion is expected in the log,
    // whichever message number it carries.
    const int deleted = 2 - int(remaining.size());
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 1 deleted")) + m_log->countOf(QStringLiteral("POP: box (2) - 2 deleted")),
             deleted);
    // A message held back by its age logs the date it was measured against. With time frame 0
    // there is no such date and so no line; with "after 7 days" there is one, for "new".
    QCOMPARE(m_log->countLines(QStringLiteral("Not deleting: DeleteBeforeDate=")), timeFrame == 0 ? 0 : 2 - deleted);
    QCOMPARE(m_log->countLines(QStringLiteral("checking for delete")), 2);
}

void TestPopCollection::keptMessageDeletedOnceOldEnough()
{
    deliver(MailMessage("ann@example.test", MailDateDaysAgo(2), "new"));
    FakeClock clock;
    // Starts from the machine's own zone and time, so the first pass sees the message at its real
    // age of two days.
    clock.zone = Clock::System().TimeZoneInformation();
    clock.local = OleDate::now();
    SessionRig::Options options;
    options.clock = &clock;
    SessionRig rig(options);
    PopAccount a = account();
    a.deleteInterval = 7;
    a.deleteTimeFrame = kDays;
    rig.addAccount(a);
    const qsizetype before = m_smtp->messages().size();
    rig.collect();
    QCOMPARE(remainingSubjects(), QByteArrayList{"new"});

    clock.local = OleDate::now().addDays(6); // six days on, the message is eight days old
    rig.collect();

    QCOMPARE(remainingSubjects(), QByteArrayList());
    // Counted over both sessions: the second finds the message recorded and deletes it without
    // relaying it again.
    QCOMPARE(relayedSince(before).size(), 1);
}

void TestPopCollection::refusedRelayKeepsMessage_data()
{
    QTest::addColumn<QByteArray>("recipient");
    QTest::addColumn<QString>("failure");
    // The server's reply follows "FAILED" with no blank between, as the log writes it.
    QTest::newRow("temporary 450") << QByteArray("soft@example.test") << "FORWARDING FAILED450 4.2.2 Mailbox full";
    QTest::newRow("permanent 550") << QByteArray("hard@example.test") << "FORWARDING FAILED550 5.1.1 No such user";
}

void TestPopCollection::refusedRelayKeepsMessage()
{
    QFETCH(QByteArray, recipient);
    QFETCH(QString, failure);
    deliver(MailMessage("ann@example.test", MailDateDaysAgo(1), "kept"));
    SessionRig rig;
    PopAccount a = account(recipient);
    a.deleteInterval = 0; // delete at once: still nothing undelivered goes
    a.deleteTimeFrame = kDays;
    rig.addAccount(a);
    const qsizetype before = m_smtp->messages().size();

    rig.collect();

    QCOMPARE(relayedSince(before).size(), 0);
    QCOMPARE(remainingSubjects(), QByteArrayList{"kept"});
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (1) - 1 ") + failure), 1);
    // No record may be made for a refused message: with one, the next session would take it for
    // relayed, and this policy would delete it.
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("AddMessageID: record added")));
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP->: DELE")));

    // The next session, with a recipient the server takes, relays and deletes it.
    rig.engine->setForwardTo("carol@example.test");
    // The same rig collects again, so the message is relayed only because the refusal left no
    // trace in the tracking database.
    rig.collect();
    QCOMPARE(relayedSince(before).size(), 1);
    QCOMPARE(remainingSubjects(), QByteArrayList());
}

void TestPopCollection::sizeLimitSkipsLargeMessage()
{
    // The body alone is 6000 bytes, above the limit of 5000 set below; the small message shows
    // that the session goes on after a skip.
    const QByteArray large = MailMessage("ann@example.test", MailDateDaysAgo(1), "large", QByteArray(6000, 'x') + "\r\n");
    deliver(large);
    deliver(MailMessage("ann@example.test", MailDateDaysAgo(1), "small"));
    SessionRig rig;
    rig.engine->setDefaultSendLimit(5000);
    PopAccount a = account();
    a.deleteInterval = 0;
    a.deleteTimeFrame = kDays;
    rig.addAccount(a);
    const qsizetype before = m_smtp->messages().size();

    rig.collect();

    QCOMPARE(relayedSince(before).size(), 1);
    QCOMPARE(Subject(relayedSince(before).at(0).data), QByteArray("small"));
    // The policy is delete at once, yet a skipped message stays, since it was not relayed.
    QCOMPARE(remainingSubjects(), QByteArrayList{"large"});
    // The size logged is that of the whole message with its headers, so it is above 6000.
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 1 Message skipped, too big at ")
                            + QString::number(large.size())),
             1);
}

void TestPopCollection::portsAbove32767ThroughSettingsFile()
{
    // Ports were once read back in 16 bits, so one above 32767 became 0.
    QVERIFY2(m_pop->port() > 32767 && m_smtp->port() > 32767, "the peers listen in the ephemeral range");
    deliver(MailMessage("ann@example.test", MailDateDaysAgo(1), "far port"));
    SessionRig rig;
    rig.addAccount(account());
    rig.restart(); // the account as the settings file gives it back

    // Widened to int to compare like with like: a port such as 40000 squeezed into a signed 16-bit
    // value would show up as -25536.
    QCOMPARE(int(rig.engine->POPPort()), int(m_pop->port()));
    QCOMPARE(int(rig.engine->SMTPPort()), int(m_smtp->port()));
    // Reading the ports back is not enough; the collection shows that the restarted engine
    // connects to both.
    const qsizetype before = m_smtp->messages().size();
    rig.collect();
    QCOMPARE(relayedSince(before).size(), 1);
}

void TestPopCollection::throughStunnel_data()
{
    QTest::addColumn<bool>("matching");
    QTest::newRow("certificate names the host") << true;
    QTest::newRow("certificate names another host") << false;
}

void TestPopCollection::throughStunnel()
{
    QFETCH(bool, matching);
    deliver(MailMessage("ann@example.test", MailDateDaysAgo(1), "secure"));
    // The TLS side listens on its own port and passes the plain stream on to dovecot; only the
    // name in its certificate differs between the rows.
    StunnelPair tls(m_pop->port(), matching ? StunnelPair::CertName::Matching : StunnelPair::CertName::Mismatching);
    QVERIFY2(tls.start(), qPrintable(tls.lastError()));
    // Must be set before the collection starts the tunnel, so that the test's own CA is the one
    // used to check the certificate.
    qputenv(SslTunnel::kCaFileVariable, tls.caFile().toLocal8Bit());
    SessionRig rig;
    // The tunnel's template is looked for in the program folder, which for the rig is a folder of
    // its own.
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/tw.conf"),
                        rig.folders.programFolder() + QStringLiteral("/tw.conf")));
    rig.engine->setSTunnelLocalPort(FreePort());
    PopAccount a = account();
    // The host name matters here, as it is what the certificate has to match.
    a.popAddress = "localhost";
    a.popPort = tls.tlsPort();
    a.ssl = true;
    a.deleteInterval = 0;
    a.deleteTimeFrame = kDays;
    rig.addAccount(a);
    const qsizetype before = m_smtp->messages().size();

    rig.collect();

    // The tunnel must be down after the session in both rows, also when the connection failed.
    QVERIFY(!rig.engine->SSLRunning());
    QCOMPARE(relayedSince(before).size(), matching ? 1 : 0);
    QCOMPARE(remainingSubjects(), matching ? QByteArrayList() : QByteArrayList{"secure"});
    // With the wrong certificate the session ends before login: no USER is sent, nothing is
    // relayed, and the message stays despite delete at once.
    QCOMPARE(m_log->anyStartsWith(QStringLiteral("POP->: USER")), matching);
}

QTEST_MAIN(TestPopCollection)
#include "tst_popcollection.moc"
