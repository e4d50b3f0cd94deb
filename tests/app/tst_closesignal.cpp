#include "support/DovecotServer.h"
#include "support/EngineFixtures.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/PeerProcess.h"
#include "support/PopFixtures.h"
#include "support/ProgramUnderTest.h"
#include "support/ScriptedServer.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

// The real program asked to end by SIGTERM while it relays a message: the
// message in flight is relayed and recorded once, no further message is
// taken, the settings file is written and the program exits with 0.
class TestCloseSignal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void sigtermWhileAMessageIsInFlight();
};

void TestCloseSignal::sigtermWhileAMessageIsInFlight()
{
    DovecotServer pop;
    QVERIFY2(pop.start(), qPrintable(pop.lastError()));
    QVERIFY(pop.addMessage(QStringLiteral("alice"), MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), "first")));
    QVERIFY(pop.addMessage(QStringLiteral("alice"), MailMessage("Bob <bob@example.test>", MailDateDaysAgo(1), "second")));
    // The reply to the end of the data is held back long enough for the signal to arrive first.
    ScriptedServer smtp(QStringList{"S: 220 scripted", "C^ EHLO ", "S: 250 scripted", "C^ MAIL FROM:", "S: 250 ok",
                                    "C: RCPT TO:<carol@example.test>", "S: 250 ok", "C: DATA", "S: 354 go on",
                                    "U: \\r\\n.\\r\\n", "W: 1500", "S: 250 queued", "C: QUIT", "S: 221 bye", "X"});
    QVERIFY(smtp.listening());

    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString settings = data + QStringLiteral("/POPTransfer.ini");
    PopAccount a;
    a.popPort = pop.port();
    a.forwardTo = "carol@example.test";
    a.smtpPort = smtp.port();
    a.deleteTimeFrame = 0; // kept on the server, so the tracking database keeps its id
    WriteProgramSettings(data, a);

    FakeSystemctl systemctl;
    PeerProcess program;
    QVERIFY(StartProgram(program, data, home.filePath(QStringLiteral("config")), systemctl));

    // The first collection comes after the 10-second start-up delay.
    QTRY_VERIFY_WITH_TIMEOUT(smtp.received(0).contains("\r\n.\r\n"), 40000);
    QVERIFY(QFile::remove(settings)); // the close makes it again from the settings it holds
    QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);

    QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 30000);
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.process().exitCode() == 0, program.output().constData());
    QVERIFY2(smtp.waitDone(), qPrintable(smtp.failure()));
    QCOMPARE(smtp.connectionCount(), 1); // the second message was not taken
    QCOMPARE(pop.messages(QStringLiteral("alice")).size(), 2);

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(data + QStringLiteral("/MessageLog.mdb"));
        QVERIFY(db.open());
        QSqlQuery count(QStringLiteral("SELECT COUNT(*) FROM Log"), db);
        QVERIFY(count.next());
        QCOMPARE(count.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    QVERIFY(QFile::exists(settings)); // written at the close
    const QByteArrayList texts = LogTexts(ReadLogLines(data + QStringLiteral("/Tidewell.log")));
    const qsizetype waiting = texts.indexOf("Waiting for mail process to finish before closing...");
    QVERIFY2(waiting >= 0, texts.join('\n').constData());
    QVERIFY(texts.indexOf("Tidewell closed.") > waiting);
}

QTEST_MAIN(TestCloseSignal)
#include "tst_closesignal.moc"
