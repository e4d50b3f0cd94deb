#include "support/AiosmtpdServer.h"
#include "support/PopFixtures.h"
#include "support/ScriptedServer.h"
#include "engine/MessageIdReader.h"
#include "engine/MessageIds.h"
#include "engine/MessageTracker.h"
#include "engine/TimeFrame.h"
#include "logging/clsLogFile.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

// The POP3 session against a scripted server: what a real server cannot be
// made to do (no UIDL or TOP, a cut or stalled reply, refusals). Relays go to
// a real SMTP server.
class TestPopSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void earlyEnd_data();
    void earlyEnd();
    void listRefusedStillQuits();
    void listTotals_data();
    void listTotals();
    void withoutUidl_data();
    void withoutUidl();
    void repeatedUidl_data();
    void repeatedUidl();
    void repeatedUidlOneAtATime_data();
    void repeatedUidlOneAtATime();
    void twinsWithOneContentId_data();
    void twinsWithOneContentId();
    void topRefusedInOneSession_data();
    void topRefusedInOneSession();
    void markedRowOfUnconfirmedQuit_data();
    void markedRowOfUnconfirmedQuit();
    void peerTextInLogLines_data();
    void peerTextInLogLines();
    void senderWithControlByteNotInCommand();
    void madeIdOfEarlierVersionStillFound_data();
    void madeIdOfEarlierVersionStillFound();
    void incompleteRetr_data();
    void incompleteRetr();
    void lateReplyEndsLoop();
    void refusedRetrKeepsMessage();
    void retrReadByItsStatus_data();
    void retrReadByItsStatus();
    void refusedDeleEndsLoop();
    void idsForgottenOnlyAfterQuit_data();
    void idsForgottenOnlyAfterQuit();
    void brokenDatabaseStopsBeforeRelay_data();
    void brokenDatabaseStopsBeforeRelay();
    void quitRequestFinishesMessage();
    void slowReplyEndsSession_data();
    void slowReplyEndsSession();
    void stopLeavesMessageBeforeData_data();
    void stopLeavesMessageBeforeData();
    void stopFinishesMessageInData_data();
    void stopFinishesMessageInData();
    void keptMessagesCostNoRoundTrip_data();
    void keptMessagesCostNoRoundTrip();
    void tooBigMessageNotAskedForItsId();

private:
    PopAccount account(quint16 popPort, const QByteArray &forwardTo = QByteArray()) const;

    std::unique_ptr<AiosmtpdServer> m_smtp;
    std::unique_ptr<LogCapture> m_log;
};

namespace {
constexpr qint16 kAtOnce = 0; // interval 0 with a time frame: delete at once
constexpr qint16 kDays = qint16(TimeFrame::Days);

PopAccount DeletingAtOnce(PopAccount a)
{
    a.deleteInterval = kAtOnce;
    a.deleteTimeFrame = kDays;
    return a;
}

const QByteArray kMsg1 = MailMessage("Ann <ann@example.test>", "Tue, 01 Jan 2008 10:00:00 +0000", "one",
                                     ".leading dot\r\nbody one\r\n");
const QByteArray kMsg2 = MailMessage("Bob <bob@example.test>", "Wed, 02 Jan 2008 11:00:00 +0000", "two");
const QByteArray kMsg3 = MailMessage("Cy <cy@example.test>", "Thu, 03 Jan 2008 12:00:00 +0000", "three");

QStringList LoggedIn(const QStringList &rest)
{
    return QStringList{"S: +OK ready", "C: USER alice", "S: +OK", "C: PASS secret", "S: +OK logged in"} + rest;
}

// LIST gives two messages.
const QStringList kListTwo{"C: LIST", "B: +OK\\r\\n1 100\\r\\n2 100\\r\\n.\\r\\n"};

// Logged in, LIST gives two messages and the id listing names them "first"
// and "second"; `rest` follows.
QStringList ListedTwo(const QStringList &rest)
{
    return LoggedIn(kListTwo + QStringList{"C: UIDL", "B: +OK\\r\\n1 first\\r\\n2 second\\r\\n.\\r\\n"} + rest);
}

// A server without UIDL: the listing and UIDL 1 are both refused.
const QStringList kNoUidl{"C: UIDL", "S: -ERR not supported", "C: UIDL 1", "S: -ERR not supported"};

// Every payload a script may name: the three messages as TOP and RETR replies.
void ServeMessages(ScriptedServer &server)
{
    const QByteArrayList messages{kMsg1, kMsg2, kMsg3};
    for (int n = 1; n <= 3; ++n) {
        server.setPayload(QStringLiteral("top%1").arg(n), PopMultiLine(messages.at(n - 1)));
        server.setPayload(QStringLiteral("retr%1").arg(n), PopMultiLine(messages.at(n - 1)));
    }
}

QByteArrayList Sent(const ScriptedServer &server, int connection = 0) { return server.receivedLines(connection); }

// A report mailed twice: one Message-ID and Date, equal first 50 body lines,
// different after them; "twin-0" and "twin-1" in the sink tell them apart.
QByteArray TwinHead()
{
    QByteArray text = MailMessage("Rep <rep@example.test>", "Fri, 04 Jan 2008 09:00:00 +0000", "report");
    text.replace("Subject:", "Message-ID: <report@example.test>\r\nSubject:");
    text.chop(QByteArray("Hello.\r\n").size());
    for (int line = 1; line <= 50; ++line)
        text += "line " + QByteArray::number(line) + "\r\n";
    return text;
}
QByteArray Twin(int which) { return TwinHead() + "twin-" + QByteArray::number(which) + "\r\n"; }

void ServeTwins(ScriptedServer &server)
{
    server.setPayload(QStringLiteral("top"), PopMultiLine(TwinHead()));
    server.setPayload(QStringLiteral("twin0"), PopMultiLine(Twin(0)));
    server.setPayload(QStringLiteral("twin1"), PopMultiLine(Twin(1)));
}

// Replaces the tracking database in `folder` with an SQLite file made by
// `statements`; none leaves a file that is no database at all.
bool PlantDatabase(const QString &folder, const QStringList &statements)
{
    const QString path = folder + QStringLiteral("/MessageLog.mdb");
    QFile::remove(path);
    for (const char *side : {"-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(side));
    if (statements.isEmpty()) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'x')) == 4096;
    }
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plant"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : statements)
            ok = ok && query.exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plant"));
    return ok;
}

// Runs the event loop until the scripted server has seen `line` from the client.
void QuitEngineOn(ScriptedServer &server, clsPOP &engine, const QByteArray &line)
{
    QObject::connect(&server, &ScriptedServer::progressed, &server, [&server, &engine, line] {
        if (server.receivedLines().contains(line))
            engine.Quit();
    });
}

// A server slower than dial-up: `count` bytes "x", one a second.
QStringList Drip(int count)
{
    QStringList steps;
    for (int i = 0; i < count; ++i)
        steps << "B: x" << "W: 1000";
    return steps;
}

// Logged in, one message listed at 100 bytes with the id `rawId`.
QStringList ListedOne(const QStringList &rest, const QString &rawId = QStringLiteral("first"))
{
    return LoggedIn(QStringList{"C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL",
                                "B: +OK\\r\\n1 " + rawId + "\\r\\n.\\r\\n"}
                    + rest);
}

// A message for a global mailbox of example.test: two recipients there.
const QByteArray kToBoth = "From: Ann <ann@example.test>\r\nTo: alice@example.test\r\nCc: bob@example.test\r\n"
                           "Subject: both\r\n\r\nHello.\r\n";

// An SMTP server that takes one message; `dataEnd` plays after its end mark.
QStringList SmtpTakes(const QStringList &beforeRcptReply, const QStringList &dataEnd = {"S: 250 queued"})
{
    return QStringList{"S: 220 sink ready", "C^ EHLO", "S: 250 sink", "C^ MAIL FROM:", "S: 250 ok", "C^ RCPT TO:"}
           + beforeRcptReply
           + QStringList{"S: 250 ok", "C: DATA", "S: 354 go ahead", "U: \\r\\n.\\r\\n"} + dataEnd
           + QStringList{"C: QUIT", "S: 221 bye"};
}

// The engine is stopped, as a closed window or a stop signal stops it, once
// `server` has seen from any client a line that begins with `prefix`.
void StopEngineOn(ScriptedServer &server, clsPOP &engine, const QByteArray &prefix)
{
    QObject::connect(&server, &ScriptedServer::progressed, &server, [&server, &engine, prefix] {
        if (engine.QuitRequested())
            return;
        for (int c = 0; c < server.connectionCount(); ++c)
            for (const QByteArray &line : server.receivedLines(c))
                if (line.startsWith(prefix)) {
                    engine.Quit();
                    return;
                }
    });
}

// Whether the tracking database has any row for the raw id, pending or relayed.
bool HasRow(const SessionRig &rig, const QByteArray &rawId)
{
    MessageTracker reader;
    reader.Open(rig.folders.programFolder(), rig.folders.dataPath());
    OleDate stored;
    return reader.LookupAnyAccount(StandardMsgID(rawId), stored) != MessageTracker::IdLookup::Missing;
}
}

void TestPopSession::initTestCase()
{
    UsePrivateSettingsStore();
    AiosmtpdServer::Options options;
    options.refuseRcpt[QStringLiteral("soft@example.test")] = QStringLiteral("450 4.2.2 Mailbox full");
    m_smtp = std::make_unique<AiosmtpdServer>(options);
    QVERIFY2(m_smtp->start(), qPrintable(m_smtp->lastError()));
}

void TestPopSession::init()
{
    m_log = std::make_unique<LogCapture>();
    AppLog().setLoggingEnabled(true);
    AppLog().setLogDetailLevel(4);
}

void TestPopSession::cleanup() { m_log.reset(); }

PopAccount TestPopSession::account(quint16 popPort, const QByteArray &forwardTo) const
{
    PopAccount a;
    a.popPort = popPort;
    a.forwardTo = forwardTo;
    a.smtpPort = m_smtp->port();
    return a;
}

void TestPopSession::earlyEnd_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("line");
    QTest::newRow("no greeting") << QStringList{"X"} << QString();
    QTest::newRow("user refused") << QStringList{"S: +OK ready", "C: USER alice", "S: -ERR no such user"}
                                  << "POP: box INVALID USER (-ERR no such user)";
    QTest::newRow("password refused")
        << QStringList{"S: +OK ready", "C: USER alice", "S: +OK", "C: PASS secret", "S: -ERR [AUTH] wrong"}
        << "POP: box - -ERR [AUTH] wrong";
}

void TestPopSession::earlyEnd()
{
    QFETCH(QStringList, script);
    QFETCH(QString, line);
    ScriptedServer server(script);
    SessionRig rig;
    rig.addAccount(account(server.port()));
    rig.panel.setText(QStringLiteral("busy"));

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QVERIFY(!Sent(server).contains("QUIT"));
    QCOMPARE(rig.panel.text(), QString());
    // The log of a failing account names its server.
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box opening connection to 127.0.0.1")), 1);
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP: box closing connection")));
    if (!line.isEmpty())
        QCOMPARE(m_log->countOf(line), 1);
    // The password is traced masked, never in clear.
    for (const QString &row : m_log->rows())
        QVERIFY2(!row.contains(QStringLiteral("secret")), qPrintable(row));
    if (script.contains(QStringLiteral("C: PASS secret")))
        QCOMPARE(m_log->countOf(QStringLiteral("POP->: PASS ******")), 1);
}

void TestPopSession::listRefusedStillQuits()
{
    ScriptedServer server(LoggedIn({"C: LIST", "S: -ERR mailbox locked", "C: QUIT", "S: +OK bye"}));
    SessionRig rig;
    rig.addAccount(account(server.port()));
    rig.collect();
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box error = -ERR mailbox locked")), 1);
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box closing connection")), 1);
}

void TestPopSession::listTotals_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("perMessage");
    QTest::addColumn<QString>("total");
    QTest::newRow("empty mailbox") << "+OK 0 messages\\r\\n.\\r\\n" << QStringList() << "Total messages=0";
    QTest::newRow("last line gives the total")
        << "+OK 2 messages\\r\\n1 10\\r\\n3 20\\r\\n.\\r\\n"
        << QStringList{"C: UIDL", "B: +OK\\r\\n1 a\\r\\n3 c\\r\\n.\\r\\n"} << "Total messages=3";
    QTest::newRow("line without a number is skipped")
        << "+OK\\r\\nx 10\\r\\n2 20\\r\\n.\\r\\n" << QStringList{"C: UIDL", "B: +OK\\r\\n2 b\\r\\n.\\r\\n"}
        << "Total messages=2";
}

void TestPopSession::listTotals()
{
    QFETCH(QString, list);
    QFETCH(QStringList, perMessage);
    QFETCH(QString, total);
    // No recipient and never delete: the messages cost the id listing only.
    ScriptedServer server(LoggedIn(QStringList{"C: LIST", "B: " + list} + perMessage + QStringList{"C: QUIT", "S: +OK"}));
    SessionRig rig;
    rig.addAccount(account(server.port()));
    rig.collect();
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_log->countOf(total), 1);
}

void TestPopSession::withoutUidl_data()
{
    QTest::addColumn<bool>("top");
    QTest::newRow("TOP in place of UIDL") << true;
    QTest::newRow("neither: probe RETR") << false;
}

void TestPopSession::withoutUidl()
{
    QFETCH(bool, top);
    // Each message's id step, then its RETR for the relay (first session only).
    // Every TOP is asked before the first message is handled.
    auto session = [top](bool relay) {
        QStringList s = LoggedIn(kListTwo + kNoUidl);
        if (top)
            s << "C: TOP 1 50" << "P: top1" << "C: TOP 2 50" << "P: top2";
        else
            s << "C: TOP 1 50" << "S: -ERR not supported";
        for (int n : {1, 2}) {
            const QString number = QString::number(n);
            if (!top)
                s << "C: RETR " + number << "P: retr" + number;
            if (relay)
                s << "C: RETR " + number << "P: retr" + number;
        }
        return s << "C: QUIT" << "S: +OK bye" << "X";
    };
    ScriptedServer server({session(true), session(false)});
    ServeMessages(server);
    SessionRig rig;
    rig.addAccount(account(server.port(), "carol@example.test"));

    const qsizetype before = m_smtp->messages().size();
    rig.collect();
    QCOMPARE(m_smtp->messages().size(), before + 2);
    rig.collect(); // the made ids are found: nothing is fetched or relayed again
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_smtp->messages().size(), before + 2);
    QCOMPARE(m_smtp->messages().at(before).data, kMsg1);
    QCOMPARE(m_smtp->messages().at(before + 1).data, kMsg2);
    QCOMPARE(Sent(server, 0).count("UIDL 1"), 1);
}

void TestPopSession::repeatedUidl_data()
{
    QTest::addColumn<QString>("listing"); // the reply to UIDL
    QTest::addColumn<bool>("top");        // the server answers TOP
    QTest::addColumn<QByteArray>("logged"); // the repeated id the log names, empty: none
    QTest::newRow("one id for both") << "+OK\\r\\n1 DUP\\r\\n2 DUP\\r\\n.\\r\\n" << true << QByteArray("DUP");
    QTest::newRow("equal once read (a bare CR)")
        << "+OK\\r\\n1 DUP\\rA\\r\\n2 DUP\\rB\\r\\n.\\r\\n" << true << QByteArray("DUP");
    QTest::newRow("one id for both, no TOP") << "+OK\\r\\n1 DUP\\r\\n2 DUP\\r\\n.\\r\\n" << false << QByteArray("DUP");
    QTest::newRow("distinct ids") << "+OK\\r\\n1 first\\r\\n2 second\\r\\n.\\r\\n" << true << QByteArray();
}

// An id listed for two messages identifies neither: each is identified by
// its content, relayed, and deleted only after its own relay. Distinct ids
// go as before, with no extra command.
void TestPopSession::repeatedUidl()
{
    QFETCH(QString, listing);
    QFETCH(bool, top);
    QFETCH(QByteArray, logged);
    const bool repeated = !logged.isEmpty();
    // Delete at once; the second session finds both relayed.
    auto session = [&](bool relay) {
        QStringList s = LoggedIn(kListTwo + QStringList{"C: UIDL", "B: " + listing});
        if (repeated && top)
            s << "C: TOP 1 50" << "P: top1" << "C: TOP 2 50" << "P: top2";
        else if (repeated)
            s << "C: TOP 1 50" << "S: -ERR not supported";
        for (int n : {1, 2}) {
            const QString number = QString::number(n);
            if (repeated && !top)
                s << "C: RETR " + number << "P: retr" + number;
            if (relay)
                s << "C: RETR " + number << "P: retr" + number;
            s << "C: DELE " + number << "S: +OK marked";
        }
        // Not removed by the first session's QUIT: the next one sees both again.
        return s << "C: QUIT" << (relay ? "S: -ERR not removed" : "S: +OK bye") << "X";
    };
    ScriptedServer server({session(true), session(false)});
    ServeMessages(server);
    SessionRig rig;
    PopAccount a = DeletingAtOnce(account(server.port(), "carol@example.test"));
    rig.addAccount(a);

    const qsizetype before = m_smtp->messages().size();
    rig.collect();
    rig.collect();
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_smtp->messages().size(), before + 2);
    QCOMPARE(m_smtp->messages().at(before).data, kMsg1);
    QCOMPARE(m_smtp->messages().at(before + 1).data, kMsg2);
    const QString line = QStringLiteral("POP: box UIDL gives one id to more than one message, "
                                        "identified by their content instead: ");
    QCOMPARE(m_log->countLines(line + QString::fromLatin1(logged)), repeated ? 2 : 0); // once per session
}

void TestPopSession::repeatedUidlOneAtATime_data()
{
    QTest::addColumn<QStringList>("ids");      // the exchange that gives the ids, after LIST
    QTest::addColumn<QList<int>>("byContent"); // the messages identified by their TOP
    QTest::addColumn<QByteArray>("logged");    // the repeated id the log names, empty: none
    QTest::addColumn<bool>("deleteAtOnce");
    QTest::addColumn<int>("uidlTrips");        // UIDL commands per session, as when each message asked
    const QStringList refused{"C: UIDL", "S: -ERR not now", "C: UIDL 1", "S: +OK 1 a", "C: UIDL 2", "S: +OK 2 a",
                              "C: UIDL 3", "S: +OK 3 b"};
    const QStringList twoLeftOut{"C: UIDL", "B: +OK\\r\\n1 a\\r\\n3 b\\r\\n.\\r\\n", "C: UIDL 2"};
    for (const bool atOnce : {true, false}) {
        const char *policy = atOnce ? ", delete at once" : ", kept";
        QTest::addRow("listing refused, 1 and 2 give a%s", policy)
            << refused << QList<int>{1, 2} << QByteArray("a") << atOnce << 4;
        QTest::addRow("listing leaves 2 out, UIDL 2 gives 1's id%s", policy)
            << twoLeftOut + QStringList{"S: +OK 2 a"} << QList<int>{1, 2} << QByteArray("a") << atOnce << 2;
        QTest::addRow("listing leaves 2 out, UIDL 2 gives 3's id%s", policy)
            << twoLeftOut + QStringList{"S: +OK 2 b"} << QList<int>{2, 3} << QByteArray("b") << atOnce << 2;
    }
    QTest::newRow("UIDL 2 refused: asked no further, 2 by content too")
        << QStringList{"C: UIDL", "B: +OK\\r\\n1 a\\r\\n3 a\\r\\n.\\r\\n", "C: UIDL 2", "S: -ERR not now"}
        << QList<int>{1, 2, 3} << QByteArray("a") << true << 2;
    QTest::newRow("listing leaves 2 out, distinct ids") << twoLeftOut + QStringList{"S: +OK 2 c"} << QList<int>{}
                                                        << QByteArray() << true << 2;
}

// Ids given one message at a time are all asked for before the first message
// is handled, so an id given twice that way identifies neither message either:
// each is identified by its content, relayed, and deleted only after its own
// relay; none is taken for the other and deleted or kept unrelayed.
void TestPopSession::repeatedUidlOneAtATime()
{
    QFETCH(QStringList, ids);
    QFETCH(QList<int>, byContent);
    QFETCH(QByteArray, logged);
    QFETCH(bool, deleteAtOnce);
    QFETCH(int, uidlTrips);
    // The second session finds all three relayed: with delete at once the
    // first one's QUIT did not remove them.
    auto session = [&](bool relay) {
        QStringList s = LoggedIn(QStringList{"C: LIST", "B: +OK\\r\\n1 100\\r\\n2 100\\r\\n3 100\\r\\n.\\r\\n"} + ids);
        for (int n : std::as_const(byContent))
            s << "C: TOP " + QString::number(n) + " 50" << "P: top" + QString::number(n);
        for (int n : {1, 2, 3}) {
            const QString number = QString::number(n);
            if (relay)
                s << "C: RETR " + number << "P: retr" + number;
            if (deleteAtOnce)
                s << "C: DELE " + number << "S: +OK marked";
        }
        return s << "C: QUIT" << (relay && deleteAtOnce ? "S: -ERR not removed" : "S: +OK bye") << "X";
    };
    ScriptedServer server({session(true), session(false)});
    ServeMessages(server);
    SessionRig rig;
    PopAccount a = account(server.port(), "carol@example.test");
    if (deleteAtOnce)
        a = DeletingAtOnce(a);
    rig.addAccount(a);

    const qsizetype before = m_smtp->messages().size();
    rig.collect();
    rig.collect();
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_smtp->messages().size(), before + 3);
    QCOMPARE(m_smtp->messages().at(before).data, kMsg1);
    QCOMPARE(m_smtp->messages().at(before + 1).data, kMsg2);
    QCOMPARE(m_smtp->messages().at(before + 2).data, kMsg3);
    for (int connection : {0, 1}) {
        const QByteArrayList sent = Sent(server, connection);
        const auto asksId = [](const QByteArray &line) { return line == "UIDL" || line.startsWith("UIDL "); };
        QCOMPARE(int(std::count_if(sent.cbegin(), sent.cend(), asksId)), uidlTrips);
    }
    const QString line = QStringLiteral("POP: box UIDL gives one id to more than one message, "
                                        "identified by their content instead: ");
    QCOMPARE(m_log->countOf(line + QString::fromLatin1(logged)), logged.isEmpty() ? 0 : 2); // once per session
    QCOMPARE(m_log->countLines(line), logged.isEmpty() ? 0 : 2);
}

void TestPopSession::twinsWithOneContentId_data()
{
    QTest::addColumn<QStringList>("ids"); // the exchange that gives the ids, after LIST
    QTest::addColumn<bool>("sameText");   // the twins' whole text is equal too
    for (const bool same : {false, true}) {
        const char *text = same ? ", whole text equal too" : "";
        QTest::addRow("one UIDL for both%s", text)
            << QStringList{"C: UIDL", "B: +OK\\r\\n1 DUP\\r\\n2 DUP\\r\\n.\\r\\n"} << same;
        QTest::addRow("no UIDL%s", text) << kNoUidl << same;
    }
}

// Two messages whose TOP reply and size are equal have one made id: neither
// is identified by it, both by their whole text. Each is deleted only after
// its own relay; twins whose whole text is equal too are one message.
void TestPopSession::twinsWithOneContentId()
{
    QFETCH(QStringList, ids);
    QFETCH(bool, sameText);
    const QString second = sameText ? "P: twin0" : "P: twin1";
    QStringList script = LoggedIn(kListTwo + ids);
    script << "C: TOP 1 50" << "P: top" << "C: TOP 2 50" << "P: top";
    script << "C: RETR 1" << "P: twin0" << "C: RETR 1" << "P: twin0" << "C: DELE 1" << "S: +OK marked";
    script << "C: RETR 2" << second;
    if (!sameText)
        script << "C: RETR 2" << second;
    script << "C: DELE 2" << "S: +OK marked" << "C: QUIT" << "S: +OK bye";
    ScriptedServer server(script);
    ServeTwins(server);
    SessionRig rig;
    rig.addAccount(DeletingAtOnce(account(server.port(), "carol@example.test")));
    const qsizetype before = m_smtp->messages().size();

    rig.collect();

    QByteArrayList relayed;
    for (qsizetype i = before; i < m_smtp->messages().size(); ++i)
        relayed << m_smtp->messages().at(i).data;
    QCOMPARE(relayed, sameText ? QByteArrayList{Twin(0)} : (QByteArrayList{Twin(0), Twin(1)}));
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_log->countLines(QStringLiteral("POP: box TOP gives one content id to more than one message, "
                                              "identified by their whole text instead: 1, 2")),
             1);
}

void TestPopSession::topRefusedInOneSession_data()
{
    // What each of four sessions does: "top" the server answers TOP, else
    // refuses it; "relay" each message is relayed; "retr" each is fetched and
    // found by its whole text.
    QTest::addColumn<QStringList>("sessions");
    QTest::newRow("refused in the second") << QStringList{"top relay", "refused", "top", "top"};
    QTest::newRow("refused in the first") << QStringList{"refused relay", "top retr", "top", "top"};
    QTest::newRow("refused in the last") << QStringList{"top relay", "top", "top", "refused"};
}

// A server that refuses TOP once has its messages identified by their whole
// text that session: each relay records that form too, and a message whose
// TOP form has no row is looked up by it before it is relayed. Each message
// goes once in all.
void TestPopSession::topRefusedInOneSession()
{
    QFETCH(QStringList, sessions);
    QList<QStringList> scripts;
    for (const QString &kind : std::as_const(sessions)) {
        QStringList s = LoggedIn(QStringList{"C: LIST", "B: +OK\\r\\n1 100\\r\\n2 100\\r\\n3 100\\r\\n.\\r\\n"} + kNoUidl);
        const bool top = kind.startsWith("top");
        if (top)
            s << "C: TOP 1 50" << "P: top1" << "C: TOP 2 50" << "P: top2" << "C: TOP 3 50" << "P: top3";
        else
            s << "C: TOP 1 50" << "S: -ERR not now";
        for (int n : {1, 2, 3}) {
            const QString number = QString::number(n);
            if (!top)
                s << "C: RETR " + number << "P: retr" + number; // its id
            if (kind.endsWith("relay") || kind.endsWith("retr"))
                s << "C: RETR " + number << "P: retr" + number;
        }
        scripts << (s << "C: QUIT" << "S: +OK bye" << "X");
    }
    ScriptedServer server(scripts);
    ServeMessages(server);
    SessionRig rig;
    rig.addAccount(account(server.port(), "carol@example.test"));
    const qsizetype before = m_smtp->messages().size();

    for (qsizetype i = 0; i < sessions.size(); ++i)
        rig.collect();

    QByteArrayList relayed;
    for (qsizetype i = before; i < m_smtp->messages().size(); ++i)
        relayed << m_smtp->messages().at(i).data;
    QCOMPARE(relayed, (QByteArrayList{kMsg1, kMsg2, kMsg3}));
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
}

void TestPopSession::markedRowOfUnconfirmedQuit_data()
{
    // The first session relays message "a" (size 100), marks it and loses
    // the reply to QUIT; then these sessions.
    QTest::addColumn<QList<QStringList>>("later");
    QTest::addColumn<QByteArrayList>("relayed"); // in all
    QTest::addColumn<int>("forgotten");          // sessions that forgot the marked row
    const auto listing = [](const QString &size, const QString &id) {
        return QStringList{"C: LIST", "B: +OK\\r\\n1 " + size + "\\r\\n.\\r\\n", "C: UIDL",
                           "B: +OK\\r\\n1 " + id + "\\r\\n.\\r\\n"};
    };
    const QStringList deleted{"C: DELE 1", "S: +OK marked", "C: QUIT", "S: +OK bye"};
    const auto relays = [&](const QString &payload) {
        return QStringList{"C: RETR 1", "P: " + payload} + deleted;
    };
    // A kill between DELE and QUIT: the same message, not relayed again.
    QTest::newRow("the same message again") << QList<QStringList>{LoggedIn(listing("100", "a") + deleted)}
                                            << QByteArrayList{kMsg1} << 0;
    QTest::newRow("its id given to a new message of another size")
        << QList<QStringList>{LoggedIn(listing("250", "a") + relays("retr2"))} << QByteArrayList{kMsg1, kMsg2} << 0;
    QTest::newRow("no longer listed, later its id given to one of the same size")
        << QList<QStringList>{LoggedIn(listing("100", "b") + relays("retr2")), LoggedIn(listing("100", "a") + relays("retr3"))}
        << QByteArrayList{kMsg1, kMsg2, kMsg3} << 1;
    QTest::newRow("mailbox empty, later its id given to one of the same size")
        << QList<QStringList>{LoggedIn({"C: LIST", "B: +OK\\r\\n.\\r\\n", "C: QUIT", "S: +OK bye"}),
                              LoggedIn(listing("100", "a") + relays("retr3"))}
        << QByteArrayList{kMsg1, kMsg3} << 1;
    // Not every listed message identified: nothing is forgotten.
    QTest::newRow("a pass cut short, then the marked message listed again")
        << QList<QStringList>{LoggedIn(listing("100", "b") + QStringList{"C: RETR 1", "B: +OK\\r\\npart", "X"}),
                              LoggedIn(listing("100", "a") + deleted)}
        << QByteArrayList{kMsg1} << 0;
}

// A row marked for deletion whose QUIT got no "+OK" stands for its message
// only while the server lists one of its size under its id; once a pass that
// identified every listed message no longer lists it, it goes.
void TestPopSession::markedRowOfUnconfirmedQuit()
{
    QFETCH(QList<QStringList>, later);
    QFETCH(QByteArrayList, relayed);
    QFETCH(int, forgotten);
    const QStringList first = LoggedIn({"C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL",
                                        "B: +OK\\r\\n1 a\\r\\n.\\r\\n", "C: RETR 1", "P: retr1", "C: DELE 1",
                                        "S: +OK marked", "C: QUIT", "X"});
    ScriptedServer server(QList<QStringList>{first} + later);
    ServeMessages(server);
    SessionRig rig;
    rig.addAccount(DeletingAtOnce(account(server.port(), "carol@example.test")));
    const qsizetype before = m_smtp->messages().size();

    rig.collect();
    QVERIFY(rig.recorded("a\r\n"));
    for (qsizetype i = 0; i < later.size(); ++i)
        rig.collect();

    QByteArrayList sent;
    for (qsizetype i = before; i < m_smtp->messages().size(); ++i)
        sent << m_smtp->messages().at(i).data;
    QCOMPARE(sent, relayed);
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_log->countLines(QStringLiteral("POP: box 1 ids of messages deleted without a confirmed QUIT "
                                              "forgotten: no longer listed")),
             forgotten);
}

void TestPopSession::peerTextInLogLines_data()
{
    QTest::addColumn<QStringList>("pop");   // the POP3 server's script
    QTest::addColumn<QStringList>("smtp");  // the SMTP server's, empty: the real one
    QTest::addColumn<QStringList>("lines"); // the lines that carry the peer's text
    // What a server's text would forge: a whole line of the log after its own.
    const QString forged = QStringLiteral("\\n18/12/2026 05:00:00   Tidewell closed.");
    const QString shown = QStringLiteral("\\x0A18/12/2026 05:00:00   Tidewell closed.");
    // A terminal escape, and the five bytes that Windows-1252 decodes to C1 controls.
    const QString controls = QStringLiteral("\\x1b[2J\\x00\\x81\\x8d\\x8f\\x90\\x9d");
    const QString controlsShown = QStringLiteral("\\x1B[2J\\x00\\x81\\x8D\\x8F\\x90\\x9D");
    const QStringList quit{"C: QUIT", "S: +OK bye"};
    const QStringList listedOne{"C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL", "B: +OK\\r\\n1 first\\r\\n.\\r\\n"};
    const QString repeated = QStringLiteral("POP: box UIDL gives one id to more than one message, "
                                            "identified by their content instead: DUP");
    const QStringList byTop{"C: TOP 1 50", "P: top1", "C: TOP 2 50", "P: top2",
                            "C: RETR 1", "P: retr1", "C: RETR 2", "P: retr2"};

    QTest::newRow("id in the listing")
        << LoggedIn(kListTwo + QStringList{"C: UIDL", "B: +OK\\r\\n1 DUP" + forged + "\\r\\n2 DUP" + forged + "\\r\\n.\\r\\n"}
                    + byTop + quit)
        << QStringList() << QStringList{repeated + shown};
    QTest::newRow("id given one message at a time")
        << LoggedIn(kListTwo + QStringList{"C: UIDL", "S: -ERR not now", "C: UIDL 1", "B: +OK 1 DUP" + forged + "\\r\\n",
                                           "C: UIDL 2", "B: +OK 2 DUP" + forged + "\\r\\n"}
                    + byTop + quit)
        << QStringList() << QStringList{repeated + shown};
    QTest::newRow("greeting")
        << QStringList{"B: +OK ready" + controls + forged + "\\r\\n", "C: USER alice", "S: -ERR no"} << QStringList()
        << QStringList{"POP<-: +OK ready" + controlsShown + shown};
    QTest::newRow("one-line reply with a bare LF")
        << QStringList{"S: +OK ready", "C: USER alice", "B: +OK go on" + controls + forged + "\\r\\n", "C: PASS secret",
                       "S: -ERR no"}
        << QStringList() << QStringList{"POP<-: +OK go on" + controlsShown + shown};
    // Each line of the listing its own log line; the message's TOP reply not at all.
    QTest::newRow("listing")
        << LoggedIn(kListTwo + QStringList{"C: UIDL", "B: +OK\\r\\n1 DUP" + controls + "\\r\\n2 DUP" + controls
                                                          + "\\r\\n.\\r\\n"}
                    + byTop + quit)
        << QStringList() << QStringList{"POP<-: 1 DUP" + controlsShown, "POP<-: 2 DUP" + controlsShown};
    QTest::newRow("USER refused") << QStringList{"S: +OK ready", "C: USER alice", "B: -ERR no" + forged + "\\r\\n"}
                                  << QStringList() << QStringList{"POP: box INVALID USER (-ERR no" + shown + ")"};
    QTest::newRow("PASS refused") << LoggedIn({}).mid(0, 4) + QStringList{"B: -ERR no" + forged + "\\r\\n"}
                                  << QStringList() << QStringList{"POP: box - -ERR no" + shown};
    QTest::newRow("LIST refused") << LoggedIn(QStringList{"C: LIST", "B: -ERR no" + forged + "\\r\\n"} + quit)
                                  << QStringList() << QStringList{"POP: box error = -ERR no" + shown};
    QTest::newRow("RETR refused")
        << LoggedIn(listedOne + QStringList{"C: RETR 1", "B: -ERR no" + forged + "\\r\\n"} + quit) << QStringList()
        << QStringList{"POP: box (1) - 1 RETR refused: -ERR no" + shown};
    // The message's own headers: its sender, and its date.
    QTest::newRow("headers of the message")
        << LoggedIn(listedOne + QStringList{"C: RETR 1", "P: odd"} + quit) << QStringList()
        << QStringList{"Couldn't parse sender: odd\\x1B[2J\\x9Dsender\\x09x",
                       "GetMailReceivedDate: raw date found is  Tue, 01 Jan 2008 10:00:00\\x1B\\x81\\x90 +0000",
                       "GetMailReceivedDate: cleaned date = 01 Jan 2008 10:00:00\\x1B\\x81\\x90"};
    QTest::newRow("SMTP refusal")
        << LoggedIn(listedOne + QStringList{"C: RETR 1", "P: retr1"} + quit)
        << QStringList{"S: 220 scripted", "C^ EHLO", "S: 250 ok", "C^ MAIL FROM", "S: 250 ok", "C^ RCPT TO",
                       "B: 550 no" + forged + "\\r\\n"}
        << QStringList{"SMTP failed: RCPT TO - 550 no" + shown, "POP: box (1) - 1 FORWARDING FAILED550 no" + shown};
    QTest::newRow("SMTP replies")
        << LoggedIn(listedOne + QStringList{"C: RETR 1", "P: retr1"} + quit)
        << QStringList{"B: 220 scripted" + controls + "\\r\\n", "C^ EHLO", "S: 250 ok", "C^ MAIL FROM",
                       "B: 250 ok" + controls + forged + "\\r\\n", "C^ RCPT TO", "S: 550 no"}
        << QStringList{"SMTP<-: 220 scripted" + controlsShown, "SMTP<-: 250 ok" + controlsShown + shown};
}

// A peer's text in a log line, at Verbose too, has its control bytes and the
// bytes that decode to C1 controls written as \xNN: the log file holds no line
// break but those that end its own lines. Verbose leaves message text out.
void TestPopSession::peerTextInLogLines()
{
    QFETCH(QStringList, pop);
    QFETCH(QStringList, smtp);
    QFETCH(QStringList, lines);
    ScriptedServer server(pop);
    ServeMessages(server);
    server.setPayload(QStringLiteral("odd"),
                      PopMultiLine(MailMessage("Odd <odd\x1b[2J\x9dsender\tx>", "Tue, 01 Jan 2008 10:00:00\x1b\x81\x90 +0000",
                                               "odd")));
    ScriptedServer smtpServer(smtp.isEmpty() ? QStringList{"X"} : smtp);
    SessionRig rig;
    PopAccount a = account(server.port(), "carol@example.test");
    if (!smtp.isEmpty())
        a.smtpPort = smtpServer.port();
    rig.addAccount(a);

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    if (!smtp.isEmpty())
        QVERIFY2(smtpServer.waitDone(), qPrintable(smtpServer.failure()));
    const QByteArrayList fileLines = ReadLogLines(AppLog().FullFilename());
    QVERIFY(!fileLines.isEmpty());
    for (const QByteArray &fileLine : fileLines) {
        const bool control = std::any_of(fileLine.cbegin(), fileLine.cend(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F || QByteArrayView("\x81\x8d\x8f\x90\x9d").contains(c);
        });
        QVERIFY2(!control, fileLine.toPercentEncoding(" /:()=[]").constData());
        QVERIFY2(!fileLine.contains("Subject: "), fileLine.constData());
    }
    for (const QString &line : lines)
        QCOMPARE(LogTexts(fileLines).count(line.toLatin1()), 1);
}

// A From address holding a bare CR would end MAIL FROM early at some
// servers and smuggle a command in: such a sender counts as unreadable.
void TestPopSession::senderWithControlByteNotInCommand()
{
    const QStringList listedOne{"C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL", "B: +OK\\r\\n1 first\\r\\n.\\r\\n"};
    ScriptedServer server(LoggedIn(listedOne + QStringList{"C: RETR 1", "P: odd", "C: QUIT", "S: +OK bye"}));
    ServeMessages(server);
    server.setPayload(QStringLiteral("odd"),
                      PopMultiLine(MailMessage("Odd <odd@evil.test\rRCPT TO:<victim@elsewhere.test>",
                                               "Tue, 01 Jan 2008 10:00:00 +0000", "odd")));
    ScriptedServer smtpServer({"S: 220 scripted", "C^ EHLO", "S: 250 ok", "C: MAIL FROM:<fallback@example.test>",
                               "S: 250 ok", "C: RCPT TO:<carol@example.test>", "B: 550 not today\\r\\n"});
    SessionRig rig;
    PopAccount a = account(server.port(), "carol@example.test");
    a.smtpPort = smtpServer.port();
    rig.addAccount(a);

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QVERIFY2(smtpServer.waitDone(), qPrintable(smtpServer.failure()));
    QCOMPARE(m_log->countLines(QStringLiteral("Couldn't parse sender: odd@evil.test\\x0DRCPT TO:<victim@elsewhere.test")),
             1);
}

void TestPopSession::madeIdOfEarlierVersionStillFound_data()
{
    QTest::addColumn<bool>("deleteAtOnce");
    QTest::newRow("kept") << false;
    QTest::newRow("deleted at once") << true;
}

void TestPopSession::madeIdOfEarlierVersionStillFound()
{
    // Made ids now carry the message's digest; a record an earlier version
    // made (date and sender alone) still counts, so nothing goes out twice,
    // and it is the record a committed deletion forgets.
    QFETCH(bool, deleteAtOnce);
    QStringList script = kListTwo + kNoUidl + QStringList{"C: TOP 1 50", "P: top1", "C: TOP 2 50", "P: top2"};
    if (deleteAtOnce)
        script << "C: DELE 1" << "S: +OK marked";
    script << "C: RETR 2" << "P: retr2";
    if (deleteAtOnce)
        script << "C: DELE 2" << "S: +OK marked";
    script << "C: QUIT" << "S: +OK bye";
    ScriptedServer server(LoggedIn(script));
    ServeMessages(server);
    QByteArray earlier;
    const MessageTracker noDatabase;
    MessageIdReader(noDatabase).MakeMessageID(PopMultiLine(kMsg1), 100, &earlier);
    QCOMPARE(earlier, QByteArray("01012008100000 Ann <ann@example.test>"));
    SessionRig rig;
    PopAccount a = account(server.port(), "carol@example.test");
    if (deleteAtOnce)
        a = DeletingAtOnce(a);
    rig.addAccount(a);
    rig.engine.reset();
    QVERIFY(PlantDatabase(rig.folders.dataPath(),
                          {QStringLiteral("CREATE TABLE Log (ID TEXT NOT NULL PRIMARY KEY, Created REAL)"),
                           QStringLiteral("INSERT INTO Log VALUES ('%1', 39448.4)")
                               .arg(QString::fromLatin1(StandardMsgID(earlier)))}));
    rig.restart();
    const int relayedBefore = int(m_smtp->messages().size());

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(int(m_smtp->messages().size()), relayedBefore + 1);
    QCOMPARE(m_smtp->messages().last().data, kMsg2);
    QCOMPARE(rig.recorded(earlier), !deleteAtOnce);
}

void TestPopSession::incompleteRetr_data()
{
    QTest::addColumn<QStringList>("cut");
    QTest::newRow("server closes mid-message") << QStringList{"B: +OK\\r\\nFrom: ann@example.test\\r\\n\\r\\npart", "X"};
    QTest::newRow("server stalls mid-message") << QStringList{"B: +OK\\r\\nFrom: ann@example.test\\r\\n\\r\\npart", "W: 1000"};
}

void TestPopSession::incompleteRetr()
{
    QFETCH(QStringList, cut);
    ScriptedServer server(ListedTwo(QStringList{"C: RETR 1"} + cut));
    WinsockDeadlines quick;
    quick.retrIdleMs = 300;
    SessionRig rig({.deadlines = quick, .smtpDeadlines = std::nullopt});
    PopAccount a = DeletingAtOnce(account(server.port(), "carol@example.test"));
    rig.addAccount(a);

    const int relayedBefore = int(m_smtp->messages().size());
    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(int(m_smtp->messages().size()), relayedBefore);
    QVERIFY(!rig.recorded("first\r\n"));
    const QByteArrayList sent = Sent(server);
    QVERIFY(!sent.contains("DELE 1"));
    QVERIFY(!sent.contains("RETR 2")); // the loop ended
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 1 message incomplete, left on the server")), 1);
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box closing connection")), 1);
}

void TestPopSession::lateReplyEndsLoop()
{
    // A reply that comes after the deadline would be read as the next command's.
    ScriptedServer server(LoggedIn(kListTwo + QStringList{"C: UIDL", "W: 1500", "B: +OK\\r\\n1 late\\r\\n2 later\\r\\n.\\r\\n",
                                                          "C: QUIT", "S: +OK bye"}));
    WinsockDeadlines quick;
    quick.replyMs = 300;
    SessionRig rig({.deadlines = quick, .smtpDeadlines = std::nullopt});
    rig.addAccount(account(server.port(), "carol@example.test"));

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(Sent(server), (QByteArrayList{"USER alice", "PASS secret", "LIST", "UIDL", "QUIT"}));
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box no reply from the server in time")), 1);
}

void TestPopSession::refusedRetrKeepsMessage()
{
    // Delete at once: the refused message stays, the next one is relayed and deleted.
    ScriptedServer server(ListedTwo({"C: RETR 1", "S: -ERR [SYS/TEMP] cannot read", "C: RETR 2", "P: retr2",
                                     "C: DELE 2", "S: +OK deleted", "C: QUIT", "S: +OK bye"}));
    ServeMessages(server);
    SessionRig rig;
    PopAccount a = DeletingAtOnce(account(server.port(), "carol@example.test"));
    rig.addAccount(a);
    const int relayedBefore = int(m_smtp->messages().size());

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(int(m_smtp->messages().size()), relayedBefore + 1);
    QVERIFY(!Sent(server).contains("DELE 1"));
    QVERIFY(!rig.recorded("first\r\n"));
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 1 RETR refused: -ERR [SYS/TEMP] cannot read")), 1);
}

void TestPopSession::retrReadByItsStatus_data()
{
    QTest::addColumn<QString>("reply");   // to RETR 1
    QTest::addColumn<QByteArray>("relayed"); // empty: nothing relayed
    QTest::addColumn<QString>("refusal");  // the log's line, when refused
    // The status line decides, not how the text after it begins.
    QTest::newRow("a message that begins with -ERR")
        << "B: +OK\\r\\n-ERR is how this one starts\\r\\n\\r\\nbody\\r\\n.\\r\\n"
        << QByteArray("-ERR is how this one starts\r\n\r\nbody\r\n") << QString();
    QTest::newRow("a refusal written in other letter case")
        << "S: -Err no such message" << QByteArray() << "POP: box (1) - 1 RETR refused: -Err no such message\r\n";
}

void TestPopSession::retrReadByItsStatus()
{
    QFETCH(QString, reply);
    QFETCH(QByteArray, relayed);
    QFETCH(QString, refusal);
    ScriptedServer server(LoggedIn({"C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL", "B: +OK\\r\\n1 first\\r\\n.\\r\\n",
                                    "C: RETR 1", reply, "C: QUIT", "S: +OK bye"}));
    SessionRig rig;
    rig.addAccount(account(server.port(), "carol@example.test"));
    const int relayedBefore = int(m_smtp->messages().size());

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(int(m_smtp->messages().size()), relayedBefore + (relayed.isEmpty() ? 0 : 1));
    if (!relayed.isEmpty())
        QCOMPARE(m_smtp->messages().last().data, relayed);
    QCOMPARE(rig.recorded("first\r\n"), !relayed.isEmpty());
    QCOMPARE(m_log->countLines(QStringLiteral("RETR refused")), refusal.isEmpty() ? 0 : 1);
    if (!refusal.isEmpty())
        QCOMPARE(m_log->countOf(refusal.chopped(2)), 1);
}

void TestPopSession::refusedDeleEndsLoop()
{
    // No recipient, delete at once.
    ScriptedServer server(ListedTwo({"C: DELE 1", "S: -ERR read-only mailbox", "C: QUIT", "S: +OK bye"}));
    SessionRig rig;
    PopAccount a = DeletingAtOnce(account(server.port()));
    rig.addAccount(a);
    rig.collect();
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 1 no recipient")), 1);
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP: box (2) - 1 deleted")));
}

void TestPopSession::idsForgottenOnlyAfterQuit_data()
{
    QTest::addColumn<QStringList>("quit"); // the server's answer to QUIT
    QTest::addColumn<bool>("committed");
    QTest::newRow("QUIT answered +OK") << QStringList{"S: +OK bye"} << true;
    QTest::newRow("QUIT answered -ERR") << QStringList{"S: -ERR some deleted messages not removed"} << false;
    QTest::newRow("connection closed at QUIT") << QStringList{"X"} << false;
}

void TestPopSession::idsForgottenOnlyAfterQuit()
{
    QFETCH(QStringList, quit);
    QFETCH(bool, committed);
    // Relayed and marked with DELE; the server removes it only at a QUIT it
    // answers "+OK". Until then the id stays, so the next session that still
    // finds the message does not relay it again.
    const QStringList first = LoggedIn({"C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL", "B: +OK\\r\\n1 first\\r\\n.\\r\\n",
                                        "C: RETR 1", "P: retr1", "C: DELE 1", "S: +OK marked", "C: QUIT"})
                              + quit;
    const QStringList again = LoggedIn({"C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL", "B: +OK\\r\\n1 first\\r\\n.\\r\\n",
                                        "C: DELE 1", "S: +OK marked", "C: QUIT", "S: +OK bye"});
    ScriptedServer server(committed ? QList<QStringList>{first} : QList<QStringList>{first, again});
    server.setPayload(QStringLiteral("retr1"), PopMultiLine(kMsg1));
    SessionRig rig;
    PopAccount a = DeletingAtOnce(account(server.port(), "carol@example.test"));
    rig.addAccount(a);
    const int relayedBefore = int(m_smtp->messages().size());

    rig.collect();
    QCOMPARE(rig.recorded("first\r\n"), !committed);
    if (!committed)
        rig.collect(); // the message is still on the server: found, not relayed

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(int(m_smtp->messages().size()), relayedBefore + 1);
    QVERIFY(!rig.recorded("first\r\n"));
}

void TestPopSession::brokenDatabaseStopsBeforeRelay_data()
{
    const QString table = QStringLiteral("CREATE TABLE Log (ID TEXT NOT NULL, Created REAL, Server TEXT NOT NULL, "
                                         "UserName TEXT NOT NULL, State INTEGER NOT NULL, "
                                         "PRIMARY KEY (ID, Server, UserName))");
    QTest::addColumn<QStringList>("database");
    QTest::addColumn<QStringList>("exchange"); // after the id listing, up to QUIT
    QTest::addColumn<QString>("line");
    // A look-up that fails: nothing is fetched or relayed.
    QTest::newRow("no database open") << QStringList() << QStringList() << "POP: box tracking database cannot be read; collection stopped";
    QTest::newRow("no table Log") << QStringList{QStringLiteral("CREATE TABLE Other (x)")} << QStringList()
                                  << "CheckMessageID database error: no such table: Log";
    // Relayed, but the record fails: the message is not deleted, and the
    // session ends before relaying another that could not be recorded either.
    QTest::newRow("record fails")
        << QStringList{table,
                       QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON Log WHEN NEW.State = 1 "
                                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END"),
                       QStringLiteral("CREATE TRIGGER fuller BEFORE UPDATE ON Log WHEN NEW.State = 1 "
                                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END")}
        << QStringList{"C: RETR 1", "P: retr1"} << "TransferPOPMessages (AddMessageID): disk full";
}

void TestPopSession::brokenDatabaseStopsBeforeRelay()
{
    QFETCH(QStringList, database);
    QFETCH(QStringList, exchange);
    QFETCH(QString, line);
    ScriptedServer server(ListedTwo(exchange + QStringList{"C: QUIT", "S: +OK bye"}));
    ServeMessages(server);
    SessionRig rig;
    PopAccount a = DeletingAtOnce(account(server.port(), "carol@example.test"));
    rig.addAccount(a);
    rig.engine.reset();
    QVERIFY(PlantDatabase(rig.folders.dataPath(), database));
    rig.restart();
    const int relayedBefore = int(m_smtp->messages().size());

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(int(m_smtp->messages().size()), relayedBefore + (exchange.isEmpty() ? 0 : 1));
    QVERIFY2(m_log->anyStartsWith(line), qPrintable(m_log->rows().join(QLatin1Char('\n'))));
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box closing connection")), 1);
}

void TestPopSession::quitRequestFinishesMessage()
{
    // The quit request comes while DELE 1 awaits its reply: the reply is not
    // awaited, QUIT is sent, and message 2 is not touched.
    ScriptedServer server(ListedTwo({"C: DELE 1", "W: 50", "S: +OK deleted", "C: QUIT"}));
    SessionRig rig;
    PopAccount a = DeletingAtOnce(account(server.port()));
    rig.addAccount(a);
    QuitEngineOn(server, *rig.engine, "DELE 1");
    rig.collect();
    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QVERIFY(rig.engine->QuitRequested());
    QCOMPARE(Sent(server), (QByteArrayList{"USER alice", "PASS secret", "LIST", "UIDL", "DELE 1", "QUIT"}));
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 1 deleted")), 0);
}

void TestPopSession::slowReplyEndsSession_data()
{
    QTest::addColumn<QStringList>("slow");    // the first account's exchange after its login
    QTest::addColumn<QByteArrayList>("sent"); // what its client sent
    QTest::addColumn<QString>("line");        // the log's line for it
    const QStringList list{"C: LIST", "B: +OK\\r\\n1 100\\r\\n.\\r\\n", "C: UIDL"};
    QTest::newRow("a RETR reply")
        << list
               + QStringList{"B: +OK\\r\\n1 first\\r\\n.\\r\\n", "C: RETR 1",
                             "B: +OK\\r\\nFrom: ann@example.test\\r\\n"}
               + Drip(45) + QStringList{"X"}
        << QByteArrayList{"USER alice", "PASS secret", "LIST", "UIDL", "RETR 1", "QUIT"}
        << "POP: slow (1) - 1 message incomplete, left on the server";
    QTest::newRow("a UIDL listing") << list + QStringList{"B: +OK\\r\\n1 fi"} + Drip(45) + QStringList{"X"}
                                    << QByteArrayList{"USER alice", "PASS secret", "LIST", "UIDL", "QUIT"}
                                    << "POP: slow no reply from the server in time";
}

void TestPopSession::slowReplyEndsSession()
{
    // A server that sends a byte a second holds its reply past its whole
    // time (2 s here, for 60 s, at 5 KB/s over 100 listed bytes): the session
    // ends as after a time-out, the message stays, and the next account is
    // collected in the same pass.
    QFETCH(QStringList, slow);
    QFETCH(QByteArrayList, sent);
    QFETCH(QString, line);
    const QStringList next =
        ListedOne({"C: RETR 1", "P: retr2", "C: DELE 1", "S: +OK", "C: QUIT", "S: +OK bye"}, "second");
    ScriptedServer server(QList<QStringList>{LoggedIn(slow), next});
    ServeMessages(server);
    WinsockDeadlines quick;
    quick.popReplyBaseMs = 2000; // the idle limits stay at their 60 s
    SessionRig rig({.deadlines = quick, .smtpDeadlines = std::nullopt});
    for (const QByteArray name : {"slow", "next"}) {
        PopAccount a = DeletingAtOnce(account(server.port(), "carol@example.test"));
        a.name = name;
        rig.addAccount(a);
        rig.engine->setcheckInterval(1);
        rig.engine->setcheckTimeFrame(qint16(TimeFrame::Minutes));
    }
    const int relayedBefore = int(m_smtp->messages().size());

    QElapsedTimer took;
    took.start();
    rig.engine->TransferAllPOP(&rig.panel);

    // The slow server would hold the pass for 45 s.
    QVERIFY2(took.elapsed() < 25000, qPrintable(QString::number(took.elapsed()) + " ms"));
    QTRY_COMPARE_WITH_TIMEOUT(Sent(server, 0), sent, 10000);
    QCOMPARE(m_log->countOf(line), 1);
    QVERIFY(!HasRow(rig, "first\r\n"));
    QCOMPARE(int(m_smtp->messages().size()), relayedBefore + 1);
    QCOMPARE(m_smtp->messages().last().data, kMsg2);
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(Sent(server, 1),
             (QByteArrayList{"USER alice", "PASS secret", "LIST", "UIDL", "RETR 1", "DELE 1", "QUIT"}));
}

void TestPopSession::stopLeavesMessageBeforeData_data()
{
    QTest::addColumn<QStringList>("afterRetr"); // the POP3 server from RETR 1 on
    QTest::addColumn<QList<QStringList>>("smtp"); // the SMTP server's scenarios
    QTest::addColumn<bool>("atSmtp");            // the server that sees `stopOn`: SMTP, else POP3
    QTest::addColumn<QByteArray>("stopOn");
    QTest::addColumn<bool>("global");
    const QStringList slowRetr = QStringList{"C: RETR 1", "B: +OK\\r\\nFrom: ann@example.test\\r\\n"} + Drip(40)
                                 + QStringList{"X"};
    QTest::newRow("in a RETR reply at a byte a second")
        << slowRetr << QList<QStringList>{} << false << QByteArray("RETR 1") << false;
    QTest::newRow("while RCPT waits for its reply")
        << QStringList{"C: RETR 1", "P: retr1"} << QList<QStringList>{SmtpTakes({"W: 40000"})} << true
        << QByteArray("RCPT TO:") << false;
    QTest::newRow("global mailbox, while the first RCPT waits")
        << QStringList{"C: RETR 1", "P: both"} << QList<QStringList>{SmtpTakes({"W: 40000"}), SmtpTakes({})} << true
        << QByteArray("RCPT TO:") << true;
}

void TestPopSession::stopLeavesMessageBeforeData()
{
    // A stop abandons at once a message whose SMTP DATA has not begun:
    // nothing of it is sent, it has no row, it is not deleted, and the
    // session ends with a QUIT whose reply it does not await.
    QFETCH(QStringList, afterRetr);
    QFETCH(QList<QStringList>, smtp);
    QFETCH(bool, atSmtp);
    QFETCH(QByteArray, stopOn);
    QFETCH(bool, global);
    ScriptedServer pop(ListedOne(afterRetr));
    ServeMessages(pop);
    pop.setPayload(QStringLiteral("both"), PopMultiLine(kToBoth));
    ScriptedServer sink(smtp);
    SessionRig rig;
    PopAccount a = DeletingAtOnce(account(pop.port(), "carol@example.test"));
    a.smtpPort = sink.port();
    rig.addAccount(a);
    if (global) {
        rig.engine->setGlobalForward(true);
        rig.engine->setForwardTo("example.test");
        rig.engine->setGlobalFailsafe("failsafe@example.test");
    }
    StopEngineOn(atSmtp ? sink : pop, *rig.engine, stopOn);

    QElapsedTimer took;
    took.start();
    rig.collect();

    // The servers would hold the session for 40 s.
    QVERIFY2(took.elapsed() < 15000, qPrintable(QString::number(took.elapsed()) + " ms"));
    QVERIFY(rig.engine->QuitRequested());
    QTRY_VERIFY_WITH_TIMEOUT(Sent(pop).contains("QUIT"), 10000);
    QVERIFY(!Sent(pop).contains("DELE 1"));
    QVERIFY(sink.connectionCount() <= 1);
    QVERIFY(!Sent(sink).contains("DATA"));
    QVERIFY(!HasRow(rig, "first\r\n"));
}

void TestPopSession::stopFinishesMessageInData_data()
{
    QTest::addColumn<bool>("global");
    QTest::newRow("one recipient") << false;
    QTest::newRow("global mailbox, two recipients") << true;
}

void TestPopSession::stopFinishesMessageInData()
{
    // Once the message's first DATA has begun, a stop finishes it for all
    // its recipients and records it; no POP3 reply is awaited after it, so
    // it is not deleted now (it is, recorded, next time).
    QFETCH(bool, global);
    ScriptedServer pop(ListedOne({"C: RETR 1", global ? "P: both" : "P: retr1"}));
    ServeMessages(pop);
    pop.setPayload(QStringLiteral("both"), PopMultiLine(kToBoth));
    const QStringList slowEnd = SmtpTakes({}, {"W: 2000", "S: 250 queued"});
    ScriptedServer sink(global ? QList<QStringList>{slowEnd, slowEnd} : QList<QStringList>{slowEnd});
    SessionRig rig;
    PopAccount a = DeletingAtOnce(account(pop.port(), "carol@example.test"));
    a.smtpPort = sink.port();
    rig.addAccount(a);
    if (global) {
        rig.engine->setGlobalForward(true);
        rig.engine->setForwardTo("example.test");
        rig.engine->setGlobalFailsafe("failsafe@example.test");
    }
    StopEngineOn(sink, *rig.engine, "DATA");

    QElapsedTimer took;
    took.start();
    rig.collect();

    // An awaited DELE would hold the session for its 60 s.
    QVERIFY2(took.elapsed() < 30000, qPrintable(QString::number(took.elapsed()) + " ms"));
    QVERIFY(rig.engine->QuitRequested());
    QVERIFY2(sink.waitDone(), qPrintable(sink.failure()));
    QVERIFY(rig.recorded("first\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(Sent(pop).contains("QUIT"), 10000);
    QVERIFY(!Sent(pop).contains("DELE 1"));
}

void TestPopSession::keptMessagesCostNoRoundTrip_data()
{
    QTest::addColumn<QStringList>("ids");    // the exchange that gives the ids
    QTest::addColumn<QByteArrayList>("sent"); // by the second session
    const QByteArrayList start{"USER alice", "PASS secret", "LIST", "UIDL"};
    QTest::newRow("listing") << QStringList{"C: UIDL", "B: +OK\\r\\n1 first\\r\\n2 second\\r\\n.\\r\\n"}
                             << start + QByteArrayList{"QUIT"};
    QTest::newRow("listing refused: UIDL n")
        << QStringList{"C: UIDL", "S: -ERR not now", "C: UIDL 1", "S: +OK 1 first", "C: UIDL 2", "S: +OK 2 second"}
        << start + QByteArrayList{"UIDL 1", "UIDL 2", "QUIT"};
}

void TestPopSession::keptMessagesCostNoRoundTrip()
{
    QFETCH(QStringList, ids);
    QFETCH(QByteArrayList, sent);
    // Never delete: the second session finds both ids recorded and asks for
    // nothing more than the ids.
    const QStringList &list = kListTwo;
    const QStringList relay{"C: RETR 1", "P: retr1", "C: RETR 2", "P: retr2"};
    const QStringList quit{"C: QUIT", "S: +OK bye"};
    // Every id is asked for before the first message is fetched.
    ScriptedServer server({LoggedIn(list + ids + relay + quit), LoggedIn(list + ids + quit)});
    ServeMessages(server);
    SessionRig rig;
    rig.addAccount(account(server.port(), "carol@example.test"));
    const int relayedBefore = int(m_smtp->messages().size());

    rig.collect();
    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(int(m_smtp->messages().size()), relayedBefore + 2);
    QVERIFY(rig.recorded("first\r\n"));
    QVERIFY(rig.recorded("second\r\n"));
    QCOMPARE(Sent(server, 1), sent);
}

void TestPopSession::tooBigMessageNotAskedForItsId()
{
    // The listing refused, message 1 over the size limit: only message 2 is
    // asked for its id, as when each message asked when its turn came.
    ScriptedServer server(LoggedIn({"C: LIST", "B: +OK\\r\\n1 6000\\r\\n2 100\\r\\n.\\r\\n", "C: UIDL", "S: -ERR not now",
                                    "C: UIDL 2", "S: +OK 2 second", "C: RETR 2", "P: retr2", "C: QUIT", "S: +OK bye"}));
    ServeMessages(server);
    SessionRig rig;
    rig.engine->setDefaultSendLimit(5000);
    rig.addAccount(account(server.port(), "carol@example.test"));

    rig.collect();

    QVERIFY2(server.waitDone(), qPrintable(server.failure()));
    QCOMPARE(m_log->countOf(QStringLiteral("POP: box (2) - 1 Message skipped, too big at 6000")), 1);
    QVERIFY(rig.recorded("second\r\n"));
}

QTEST_MAIN(TestPopSession)
#include "tst_popsession.moc"
