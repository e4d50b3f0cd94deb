#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/PeerProcess.h"
#include "support/PopFixtures.h"
#include "support/ProgramUnderTest.h"
#include "engine/TimeFrame.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// The program killed (SIGKILL) in the middle of a large collection and
// started again, under each delete policy: nothing is lost, and each kill
// costs at most the one message that was in flight (relayed, not yet
// recorded). The three policies run side by side, each with its own
// mailbox, SMTP server and data folder, so the program's start-up delay is
// waited for once per start, not once per start and policy.
class TestCrash : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }
    void killedAndRestarted();
};

namespace {
constexpr int kMessages = 150;

struct Run {
    QByteArray user;
    qint16 deleteInterval = 0;
    qint16 deleteTimeFrame = 0;
    QList<int> killAt; // relayed counts at which the program is killed
    QTemporaryDir home;
    FakeSystemctl systemctl;
    std::unique_ptr<AiosmtpdServer> smtp = std::make_unique<AiosmtpdServer>();
    std::unique_ptr<PeerProcess> program;
    QList<int> killedAt;  // what the SMTP server had when each kill came
    int closingsBefore = 0; // session ends logged before the last start
    bool done = false;

    QString data() const { return home.filePath(QStringLiteral("data")); }
    // Messages the policy keeps on the server, and so in the tracking database.
    int kept() const
    {
        if (deleteTimeFrame == 0)
            return kMessages;
        return deleteInterval == 0 ? 0 : kMessages / 2;
    }
    QString log() const { return data() + QStringLiteral("/Tidewell.log"); }
    int closings() const
    {
        return int(LogTexts(ReadLogLines(log())).count("POP: box closing connection"));
    }
    bool start()
    {
        program = std::make_unique<PeerProcess>();
        closingsBefore = closings();
        return StartProgram(*program, data(), home.filePath(QStringLiteral("config")), systemctl);
    }
};

// Messages dated ten days ago are past a seven-day policy; the others, two days old, are not.
bool IsOld(int i) { return i % 2 == 1; }
QByteArray SubjectOf(int i) { return "m" + QByteArray::number(i).rightJustified(3, '0'); }

QByteArray Subject(const QByteArray &message)
{
    for (const QByteArray &line : message.split('\n'))
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    return QByteArray();
}

int TrackedRows(const QString &data)
{
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("crash"));
        db.setDatabaseName(data + QStringLiteral("/MessageLog.mdb"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT count(*) FROM Log")) && query.next())
                rows = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("crash"));
    return rows;
}

// Runs the event loop for at most `ms`.
void Pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
}

void TestCrash::killedAndRestarted()
{
    Run runs[3];
    runs[0].user = "never";
    runs[0].killAt = {20, 90};
    runs[1].user = "atonce";
    runs[1].deleteTimeFrame = qint16(TimeFrame::Days);
    runs[1].killAt = {40, 110};
    runs[2].user = "period";
    runs[2].deleteInterval = 7;
    runs[2].deleteTimeFrame = qint16(TimeFrame::Days);
    runs[2].killAt = {10, 120};

    QList<DovecotServer::User> users;
    for (const Run &run : runs)
        users.append({QString::fromLatin1(run.user), QStringLiteral("secret")});
    DovecotServer pop(users);
    QVERIFY2(pop.start(), qPrintable(pop.lastError()));
    const QByteArray body = QByteArray(70, 'x').append("\r\n").repeated(100);
    for (Run &run : runs) {
        QVERIFY2(run.smtp->start(), qPrintable(run.smtp->lastError()));
        for (int i = 0; i < kMessages; ++i)
            QVERIFY(pop.addMessage(QString::fromLatin1(run.user),
                                   MailMessage("Ann <ann@example.test>", MailDateDaysAgo(IsOld(i) ? 10 : 2),
                                               SubjectOf(i), body)));
        PopAccount a;
        a.popPort = pop.port();
        a.user = run.user;
        a.forwardTo = "carol@example.test";
        a.smtpPort = run.smtp->port();
        a.deleteInterval = run.deleteInterval;
        a.deleteTimeFrame = run.deleteTimeFrame;
        WriteProgramSettings(run.data(), a);
    }
    for (Run &run : runs)
        QVERIFY(run.start());

    // Each run: killed when its SMTP server has had each count of killAt,
    // started again at once, and done once a session ran to its end and its
    // QUIT's rows are gone.
    QDeadlineTimer deadline(240000);
    while (!deadline.hasExpired()) {
        bool all = true;
        for (Run &run : runs) {
            if (run.done)
                continue;
            all = false;
            const int relayed = run.smtp->messageCount();
            if (run.killedAt.size() < run.killAt.size()) {
                if (relayed >= run.killAt.at(run.killedAt.size())) {
                    run.program->kill();
                    run.killedAt.append(relayed);
                    QVERIFY(run.start());
                }
            } else if (run.closings() > run.closingsBefore && TrackedRows(run.data()) == run.kept()) {
                run.program->stop();
                run.done = true;
            }
        }
        if (all)
            break;
        Pause(2);
    }

    for (Run &run : runs) {
        QVERIFY2(run.done, run.user.constData());
        QCOMPARE(run.killedAt.size(), run.killAt.size());
        for (int count : std::as_const(run.killedAt))
            QVERIFY2(count < kMessages, "each kill came in the middle of the collection");

        const QList<AiosmtpdServer::Message> relayed = run.smtp->messages();
        QSet<QByteArray> subjects;
        for (const AiosmtpdServer::Message &m : relayed)
            subjects.insert(Subject(m.data));
        QCOMPARE(int(subjects.size()), kMessages); // nothing lost
        const int repeats = int(relayed.size()) - kMessages;
        QVERIFY2(repeats <= int(run.killedAt.size()),
                 qPrintable(QStringLiteral("%1: %2 repeats after %3 kills")
                                .arg(QString::fromLatin1(run.user))
                                .arg(repeats)
                                .arg(run.killedAt.size())));

        QCOMPARE(int(pop.messages(QString::fromLatin1(run.user)).size()), run.kept());
        QCOMPARE(TrackedRows(run.data()), run.kept());
    }
}

QTEST_MAIN(TestCrash)
#include "tst_crash.moc"
