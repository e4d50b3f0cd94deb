#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/PopFaultProxy.h"
#include "support/PopFixtures.h"
#include "support/SmtpSink.h"
#include "engine/TimeFrame.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

// Every step of both protocols, each failing in every way that matters,
// against real peers: dovecot (behind a relay that refuses or drops a step)
// and smtp-sink (whose flags refuse, drop or delay a command). Each case
// checks what reached the SMTP server, what the tracking database holds,
// what is left on the POP3 server and the log, then collects again from
// healthy peers: nothing is lost, nothing is recorded that was not relayed,
// and nothing is relayed twice but a message whose end-of-data reply never
// came (the SMTP server may or may not have taken it).
class TestFaultMatrix : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void smtpFault_data();
    void smtpFault();
    void popFault_data();
    void popFault();
    void listedIdsAreUidlIds();

private:
    void deliver(const QByteArray &subject, double daysAgo);
    QByteArrayList remainingSubjects() const;
    static QByteArrayList subjects(const QList<AiosmtpdServer::Message> &messages);
    static int trackedRows(const SessionRig &rig);
    static int messageData(const SmtpSink &sink);
    static SessionRig::Options smtpCutShort();

    std::unique_ptr<DovecotServer> m_pop;
    std::unique_ptr<AiosmtpdServer> m_healthy;     // no authentication
    std::unique_ptr<AiosmtpdServer> m_healthyAuth; // AUTH LOGIN with the account's user
    std::unique_ptr<LogCapture> m_log;
};

namespace {
constexpr qint16 kDays = qint16(TimeFrame::Days);
const QByteArray kSmtpUser = "relay";
const QByteArray kSmtpPassword = "relay-secret";

QByteArray Subject(const QByteArray &message)
{
    for (const QByteArray &line : message.split('\n'))
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    return QByteArray();
}

QByteArrayList Sorted(QByteArrayList list)
{
    std::sort(list.begin(), list.end());
    return list;
}
}

void TestFaultMatrix::initTestCase()
{
    UsePrivateSettingsStore();
    m_pop = std::make_unique<DovecotServer>();
    QVERIFY2(m_pop->start(), qPrintable(m_pop->lastError()));
    m_healthy = std::make_unique<AiosmtpdServer>();
    QVERIFY2(m_healthy->start(), qPrintable(m_healthy->lastError()));
    AiosmtpdServer::Options auth;
    auth.user = QString::fromLatin1(kSmtpUser);
    auth.password = QString::fromLatin1(kSmtpPassword);
    m_healthyAuth = std::make_unique<AiosmtpdServer>(auth);
    QVERIFY2(m_healthyAuth->start(), qPrintable(m_healthyAuth->lastError()));
}

void TestFaultMatrix::init()
{
    for (const QString &file : m_pop->messages(QStringLiteral("alice")))
        QFile::remove(file);
    m_log = std::make_unique<LogCapture>(4);
}

void TestFaultMatrix::cleanup() { m_log.reset(); }

// SMTP waits for a reply that never comes cut to a second: smtp-sink answers
// its other steps within milliseconds and a delayed one after 10 s, so each
// side of the deadline has a margin of seconds on a busy machine. Every other
// wait keeps its real deadline: the healthy peers may be slow, never wrong.
SessionRig::Options TestFaultMatrix::smtpCutShort()
{
    SessionRig::Options options;
    WinsockDeadlines smtp;
    smtp.greetingMs = 1000;
    smtp.replyMs = 1000;
    smtp.dataEndReplyMs = 1000;
    options.smtpDeadlines = smtp;
    return options;
}

void TestFaultMatrix::deliver(const QByteArray &subject, double daysAgo)
{
    QVERIFY(m_pop->addMessage(QStringLiteral("alice"),
                              MailMessage("Ann <ann@example.test>", MailDateDaysAgo(daysAgo), subject)));
}

QByteArrayList TestFaultMatrix::remainingSubjects() const
{
    QByteArrayList out;
    for (const QByteArray &text : m_pop->messageTexts(QStringLiteral("alice")))
        out << Subject(text);
    return Sorted(out);
}

QByteArrayList TestFaultMatrix::subjects(const QList<AiosmtpdServer::Message> &messages)
{
    QByteArrayList out;
    for (const AiosmtpdServer::Message &m : messages)
        out << Subject(m.data);
    return Sorted(out);
}

// Dumps that hold a message's data: smtp-sink also dumps an envelope whose
// connection ended before DATA.
int TestFaultMatrix::messageData(const SmtpSink &sink)
{
    int count = 0;
    for (int i = 0; i < sink.dumps().size(); ++i)
        count += sink.dump(i).contains("\nSubject: ") ? 1 : 0;
    return count;
}

// Rows of messages recorded as relayed (a pending row is written before each relay).
int TestFaultMatrix::trackedRows(const SessionRig &rig)
{
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("matrix"));
        db.setDatabaseName(rig.folders.dataPath() + QStringLiteral("/MessageLog.mdb"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT count(*) FROM Log WHERE State <> 0")) && query.next())
                rows = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("matrix"));
    return rows;
}

// The SMTP steps as smtp-sink names them, and the step names of the log.
void TestFaultMatrix::smtpFault_data()
{
    QTest::addColumn<QString>("command"); // smtp-sink's name of the step
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("relayedFirst"); // the faulty server took both messages all the same
    QTest::addColumn<int>("dumps");         // message data the faulty server received
    QTest::addColumn<QString>("line");      // the log line that says what failed

    struct Step {
        const char *name;
        const char *command;
        const char *logStep; // "SMTP failed: " & step, or null
    };
    const Step steps[] = {{"greeting", "CONNECT", nullptr}, {"EHLO", "EHLO", "HELO"},
                          {"AUTH", "AUTH", "AUTH"},          {"MAIL", "MAIL", "MAIL FROM"},
                          {"RCPT", "RCPT", "RCPT TO"},       {"DATA", "DATA", "DATA"},
                          {"end of data", ".", nullptr}};
    for (const Step &step : steps) {
        const QString command = QLatin1String(step.command);
        for (const char *fault : {"4xx", "5xx", "disconnect", "never comes"}) {
            const QString f = QLatin1String(fault);
            const bool refusal = f == QLatin1String("4xx") || f == QLatin1String("5xx");
            const QString code = refusal ? f.left(1) : QString();
            bool relayedFirst = false;
            int dumps = 0;
            QString line;
            if (command == QLatin1String("CONNECT")) {
                // The greeting's code is not examined; this server then goes on.
                relayedFirst = refusal;
                dumps = refusal ? 2 : 0;
                line = refusal ? QStringLiteral("SMTP: Send successful") : QStringLiteral("Could not connect to 127.0.0.1:");
            } else if (command == QLatin1String(".")) {
                dumps = 2; // the data came in; whether it was taken is the reply's to say
                line = refusal ? QStringLiteral("POP: box (2) - 1 FORWARDING FAILED") + code
                               : QStringLiteral("SMTP: Send FAILED");
            } else {
                line = QStringLiteral("SMTP failed: ") + QLatin1String(step.logStep) + QStringLiteral(" - ") + code;
            }
            QTest::addRow("%s %s", step.name, fault) << command << f << relayedFirst << dumps << line;
        }
    }
}

void TestFaultMatrix::smtpFault()
{
    QFETCH(QString, command);
    QFETCH(QString, fault);
    QFETCH(bool, relayedFirst);
    QFETCH(int, dumps);
    QFETCH(QString, line);
    SmtpSink::Faults faults;
    if (fault == QLatin1String("4xx"))
        faults.rejectSoft << command;
    else if (fault == QLatin1String("5xx"))
        faults.rejectHard << command;
    else if (fault == QLatin1String("disconnect"))
        faults.dropWithoutReply << command;
    else
        faults.delayed << command;
    SmtpSink faulty(faults);
    QVERIFY2(faulty.start(), qPrintable(faulty.lastError()));
    // An old message the policy deletes once relayed, a new one it keeps.
    deliver("old", 10);
    deliver("new", 2);
    const bool late = !faults.delayed.isEmpty();
    SessionRig rig(late ? smtpCutShort() : SessionRig::Options());
    PopAccount a;
    a.popPort = m_pop->port();
    a.forwardTo = "carol@example.test";
    a.smtpPort = faulty.port();
    a.deleteInterval = 7;
    a.deleteTimeFrame = kDays;
    rig.addAccount(a);
    const bool auth = command == QLatin1String("AUTH");
    if (auth) {
        rig.engine->setSMTPAuthRequired(true);
        rig.engine->setSMTPUsername(kSmtpUser);
        rig.engine->setSMTPPassword(kSmtpPassword);
    }

    rig.collect();

    QCOMPARE(messageData(faulty), dumps);
    QVERIFY2(m_log->anyStartsWith(line), qPrintable(m_log->rows().join(QLatin1Char('\n'))));
    QCOMPARE(m_log->countLines(QStringLiteral("FORWARDING FAILED")), relayedFirst ? 0 : 2);
    // Nothing undelivered is deleted or recorded.
    QCOMPARE(remainingSubjects(), relayedFirst ? QByteArrayList{"new"} : (QByteArrayList{"new", "old"}));
    QCOMPARE(trackedRows(rig), relayedFirst ? 1 : 0);

    // Again, with the SMTP server working: what was not taken goes now, once.
    AiosmtpdServer &healthy = auth ? *m_healthyAuth : *m_healthy;
    const qsizetype before = healthy.messages().size();
    if (late)
        rig.restart(SessionRig::Options()); // the real deadlines for the healthy server
    rig.engine->setSMTPPort(healthy.port());
    rig.collect();

    QCOMPARE(subjects(healthy.messages().mid(before)), relayedFirst ? QByteArrayList() : (QByteArrayList{"new", "old"}));
    QCOMPARE(remainingSubjects(), QByteArrayList{"new"});
    QCOMPARE(trackedRows(rig), 1);
}

void TestFaultMatrix::popFault_data()
{
    QTest::addColumn<QByteArrayList>("rules");     // "STEP refuse", "STEP drop" or "STEP lose" (its reply)
    QTest::addColumn<QByteArrayList>("relayed");   // by the session with the fault
    QTest::addColumn<QByteArrayList>("left");      // on the server after it
    QTest::addColumn<int>("rows");                 // in the tracking database after it
    QTest::addColumn<QString>("line");             // a log line that shows what happened
    QTest::addColumn<bool>("quit");                // the session got as far as QUIT
    const QByteArrayList none;
    const QByteArrayList both{"one", "two"};
    const QString closing = QStringLiteral("POP: box closing connection");
    const QString deletedBoth = QStringLiteral("POP: box (2) - 2 deleted");

    QTest::newRow("greeting refusal") << QByteArrayList{"greeting refuse"} << none << both << 0
                                      << "POP: box INVALID USER (" << false;
    QTest::newRow("greeting disconnect") << QByteArrayList{"greeting drop"} << none << both << 0 << QString() << false;
    QTest::newRow("USER refusal") << QByteArrayList{"USER refuse"} << none << both << 0
                                  << "POP: box INVALID USER (-ERR fault injected" << false;
    QTest::newRow("USER disconnect") << QByteArrayList{"USER drop"} << none << both << 0 << "POP: box INVALID USER ("
                                     << false;
    QTest::newRow("PASS refusal") << QByteArrayList{"PASS refuse"} << none << both << 0
                                  << "POP: box - -ERR fault injected" << false;
    QTest::newRow("PASS disconnect") << QByteArrayList{"PASS drop"} << none << both << 0 << "POP: box - " << false;
    QTest::newRow("LIST refusal") << QByteArrayList{"LIST refuse"} << none << both << 0
                                  << "POP: box error = -ERR fault injected" << true;
    QTest::newRow("LIST disconnect") << QByteArrayList{"LIST drop"} << none << both << 0 << "POP: box error = " << true;
    // Without the id listing each message is asked for its UIDL; without UIDL
    // at all the ids are made from TOP; without TOP as well, from a probe RETR.
    const QByteArrayList noUidl{"UIDL refuse", "UIDL refuse"}; // the listing, then UIDL 1
    QTest::newRow("UIDL listing refusal") << QByteArrayList{"UIDL refuse"} << both << none << 0 << "POP->: UIDL 2"
                                          << true;
    QTest::newRow("UIDL listing disconnect") << QByteArrayList{"UIDL drop"} << none << both << 0 << closing << true;
    QTest::newRow("UIDL refusal") << noUidl << both << none << 0 << "POP->: TOP 2 50" << true;
    QTest::newRow("UIDL disconnect") << QByteArrayList{"UIDL refuse", "UIDL drop"} << none << both << 0 << closing
                                     << true;
    QTest::newRow("TOP refusal") << noUidl + QByteArrayList{"TOP refuse"} << both << none << 0
                                 << "POP: box (2) - 2 deleted" << true;
    QTest::newRow("TOP disconnect") << noUidl + QByteArrayList{"TOP drop"} << none << both << 0 << closing << true;
    // A refused RETR leaves its message, even under delete at once.
    QTest::newRow("RETR refusal") << QByteArrayList{"RETR refuse"} << QByteArrayList{"two"} << QByteArrayList{"one"} << 0
                                  << "POP: box (2) - 1 RETR refused: -ERR fault injected" << true;
    QTest::newRow("RETR disconnect") << QByteArrayList{"RETR drop"} << none << both << 0
                                     << "POP: box (2) - 1 message incomplete, left on the server" << true;
    // Relayed and recorded; the loop ends at the DELE that failed.
    QTest::newRow("DELE refusal") << QByteArrayList{"DELE refuse"} << QByteArrayList{"one"} << both << 1
                                  << "POP<-: -ERR fault injected" << true;
    QTest::newRow("DELE disconnect") << QByteArrayList{"DELE drop"} << QByteArrayList{"one"} << both << 1 << closing
                                     << true;
    // Marked, but never removed: the ids stay, so the next session does not relay them again.
    QTest::newRow("QUIT refusal") << QByteArrayList{"QUIT refuse"} << both << both << 2 << deletedBoth << true;
    QTest::newRow("QUIT disconnect") << QByteArrayList{"QUIT drop"} << both << both << 2 << deletedBoth << true;
    // Removed, but the "+OK" never came: the marked ids stay until a session
    // that lists every message finds them gone.
    QTest::newRow("QUIT reply lost") << QByteArrayList{"QUIT lose"} << both << none << 2 << deletedBoth << true;
}

void TestFaultMatrix::popFault()
{
    QFETCH(QByteArrayList, rules);
    QFETCH(QByteArrayList, relayed);
    QFETCH(QByteArrayList, left);
    QFETCH(int, rows);
    QFETCH(QString, line);
    QFETCH(bool, quit);
    QList<PopFaultProxy::Rule> faults;
    for (const QByteArray &rule : std::as_const(rules)) {
        const QList<QByteArray> parts = rule.split(' ');
        faults.append({parts.at(0), parts.at(1) == "drop"   ? PopFaultProxy::Drop
                                    : parts.at(1) == "lose" ? PopFaultProxy::LoseReply
                                                            : PopFaultProxy::Refuse});
    }
    PopFaultProxy proxy(m_pop->port(), faults);
    QVERIFY(proxy.listening());
    deliver("one", 1);
    deliver("two", 1);
    SessionRig rig;
    PopAccount a;
    a.popPort = proxy.port();
    a.forwardTo = "carol@example.test";
    a.smtpPort = m_healthy->port();
    a.deleteInterval = 0; // delete at once: the policy that would lose most
    a.deleteTimeFrame = kDays;
    rig.addAccount(a);
    const qsizetype before = m_healthy->messages().size();

    rig.collect();

    for (const PopFaultProxy::Rule &fault : std::as_const(faults))
        QVERIFY2(proxy.played(fault.step), fault.step.constData());
    QCOMPARE(subjects(m_healthy->messages().mid(before)), relayed);
    QCOMPARE(remainingSubjects(), left);
    QCOMPARE(trackedRows(rig), rows);
    if (!line.isEmpty())
        QVERIFY2(m_log->anyStartsWith(line), qPrintable(m_log->rows().join(QLatin1Char('\n'))));
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box closing connection")), quit ? 1 : 0);

    // Again, straight to the server: every message relayed exactly once in all.
    rig.engine->setPOPPort(m_pop->port());
    rig.collect();

    QCOMPARE(subjects(m_healthy->messages().mid(before)), (QByteArrayList{"one", "two"}));
    QCOMPARE(remainingSubjects(), QByteArrayList());
    QCOMPARE(trackedRows(rig), 0);
}

void TestFaultMatrix::listedIdsAreUidlIds()
{
    // Collected message by message (the id listing refused), then from the
    // server's own listing: the ids agree, so nothing goes out twice.
    deliver("one", 1);
    deliver("two", 1);
    deliver("three", 1);
    PopFaultProxy proxy(m_pop->port(), {{"UIDL", PopFaultProxy::Refuse}});
    QVERIFY(proxy.listening());
    SessionRig rig;
    PopAccount a; // never deletes
    a.popPort = proxy.port();
    a.forwardTo = "carol@example.test";
    a.smtpPort = m_healthy->port();
    rig.addAccount(a);
    const qsizetype before = m_healthy->messages().size();
    const QByteArrayList all{"one", "three", "two"};

    rig.collect();
    QVERIFY(proxy.played("UIDL"));
    QVERIFY(m_log->anyStartsWith(QStringLiteral("POP->: UIDL 3")));
    QCOMPARE(trackedRows(rig), 3);

    m_log = std::make_unique<LogCapture>(4);
    rig.engine->setPOPPort(m_pop->port());
    rig.collect();

    QCOMPARE(subjects(m_healthy->messages().mid(before)), all);
    QCOMPARE(remainingSubjects(), all);
    QCOMPARE(trackedRows(rig), 3);
    QVERIFY(m_log->anyStartsWith(QStringLiteral("POP->: UIDL")));
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP->: UIDL 1")));
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP->: RETR")));
}

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
