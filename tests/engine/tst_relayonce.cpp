#include "common/AtomicFile.h"
#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/PopFixtures.h"
#include "engine/MessageIds.h"
#include "engine/TimeFrame.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <memory>
#include <optional>

// Each message relayed exactly once, counted at a real SMTP server (aiosmtpd)
// over several collection passes from a real dovecot, where the tracking of
// relayed messages is put to the test: two mailboxes that list the same
// UIDLs, a data folder whose disk is full, a record that fails after the
// relay.
class TestRelayOnce : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void accountsWithEqualUidls();
    void earlierIdsAfterUpgrade_data();
    void earlierIdsAfterUpgrade();
    void databaseCannotBeWritten_data();
    void databaseCannotBeWritten();
    void unrecordedRelayGoesOnceMore();
    void databaseOpenedWhenItCan();

private:
    PopAccount account(const QByteArray &user) const;
    QMap<QByteArray, int> relayedSubjects() const;
    QByteArrayList remainingSubjects(const QString &user) const;

    std::unique_ptr<DovecotServer> m_pop;
    std::unique_ptr<AiosmtpdServer> m_smtp;
    std::unique_ptr<LogCapture> m_log;
    qsizetype m_relayedBefore = 0;
};

namespace {
constexpr qint16 kDays = qint16(TimeFrame::Days);
const QString kAnn = QStringLiteral("ann");
const QString kBob = QStringLiteral("bob");

QByteArray Subject(const QByteArray &message)
{
    for (const QByteArray &line : message.split('\n'))
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    return QByteArray();
}
}

void TestRelayOnce::initTestCase()
{
    UsePrivateSettingsStore();
    m_pop = std::make_unique<DovecotServer>(
        QList<DovecotServer::User>{{kAnn, QStringLiteral("secret")}, {kBob, QStringLiteral("secret")}});
    // Every mailbox numbers its UIDLs 1, 2, 3, as small servers do (and as
    // dovecot does for two mailboxes made in the same second).
    m_pop->setExtraSettings(QStringLiteral("pop3_uidl_format = %u"));
    QVERIFY2(m_pop->start(), qPrintable(m_pop->lastError()));
    m_smtp = std::make_unique<AiosmtpdServer>();
    QVERIFY2(m_smtp->start(), qPrintable(m_smtp->lastError()));
}

void TestRelayOnce::init()
{
    for (const QString &user : {kAnn, kBob})
        for (const QString &file : m_pop->messages(user))
            QFile::remove(file);
    m_log = std::make_unique<LogCapture>(4);
    m_relayedBefore = m_smtp->messages().size();
}

void TestRelayOnce::cleanup() { m_log.reset(); }

PopAccount TestRelayOnce::account(const QByteArray &user) const
{
    PopAccount a;
    a.name = user;
    a.user = user;
    a.popPort = m_pop->port();
    a.forwardTo = user + "-copy@example.test";
    a.smtpPort = m_smtp->port();
    return a;
}

// Subject -> how many times the SMTP server took it, since the test began.
QMap<QByteArray, int> TestRelayOnce::relayedSubjects() const
{
    QMap<QByteArray, int> counts;
    for (const AiosmtpdServer::Message &m : m_smtp->messages().mid(m_relayedBefore))
        ++counts[Subject(m.data)];
    return counts;
}

QByteArrayList TestRelayOnce::remainingSubjects(const QString &user) const
{
    QByteArrayList subjects;
    for (const QString &path : m_pop->messages(user)) {
        QFile file(path);
        subjects << (file.open(QIODevice::ReadOnly) ? Subject(file.readAll()) : QByteArray());
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

void TestRelayOnce::accountsWithEqualUidls()
{
    for (const char *s : {"ann 1", "ann 2"})
        QVERIFY(m_pop->addMessage(kAnn, MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), s)));
    for (const char *s : {"bob 1", "bob 2"})
        QVERIFY(m_pop->addMessage(kBob, MailMessage("Bob <bob@example.test>", MailDateDaysAgo(1), s)));

    SessionRig rig;
    PopAccount kept = account("ann");
    PopAccount deleting = account("bob");
    deleting.deleteInterval = 0; // delete at once
    deleting.deleteTimeFrame = kDays;
    // The one that keeps its mail goes first: its ids are recorded when the
    // other lists the same ones.
    rig.addAccount(kept);
    rig.addAccount(deleting);

    for (int pass = 1; pass <= 3; ++pass) {
        for (qint16 number : {qint16(1), qint16(2)}) {
            rig.engine->setIndex(number);
            rig.collect();
        }
        // Nothing leaves the server before it was relayed.
        for (const QByteArray &subject : {QByteArray("bob 1"), QByteArray("bob 2")})
            QVERIFY2(remainingSubjects(kBob).contains(subject) || relayedSubjects().value(subject) == 1,
                     qPrintable(QStringLiteral("pass %1: %2").arg(pass).arg(QString::fromLatin1(subject))));
    }

    const QMap<QByteArray, int> expected{{"ann 1", 1}, {"ann 2", 1}, {"bob 1", 1}, {"bob 2", 1}};
    QCOMPARE(relayedSubjects(), expected);
    QCOMPARE(remainingSubjects(kAnn), (QByteArrayList{"ann 1", "ann 2"}));
    QCOMPARE(remainingSubjects(kBob), QByteArrayList());
    for (const AiosmtpdServer::Message &m : m_smtp->messages().mid(m_relayedBefore))
        QCOMPARE(m.rcptTo, QStringList{QString::fromLatin1(Subject(m.data).left(3)) + QStringLiteral("-copy@example.test")});
}

namespace {
// Puts a tracking database in place that holds `rawIds` as an earlier
// version recorded them: one row per id, no account. `presentForm` writes
// them as a database already brought to the account form holds them.
bool WriteEarlierDatabase(const QString &folder, const QByteArrayList &rawIds, bool presentForm)
{
    const QString file = folder + QStringLiteral("/MessageLog.mdb");
    for (const char *side : {"", "-wal", "-shm", "-journal"})
        QFile::remove(file + QLatin1String(side));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(presentForm ? QStringLiteral("CREATE TABLE Log (ID TEXT NOT NULL CHECK (ID <> ''), Created REAL, "
                                                     "Server TEXT NOT NULL DEFAULT '', UserName TEXT NOT NULL DEFAULT '', "
                                                     "State INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (ID, Server, UserName))")
                                    : QStringLiteral("CREATE TABLE Log (ID TEXT NOT NULL PRIMARY KEY CHECK (ID <> ''), "
                                                     "Created REAL)"));
            for (const QByteArray &rawId : rawIds) {
                ok = ok && q.prepare(QStringLiteral("INSERT INTO Log (ID, Created) VALUES (?, ?)"));
                q.addBindValue(QString::fromLatin1(StandardMsgID(rawId)));
                q.addBindValue(OleDate::fromParts(2020, 1, 1).value());
                ok = ok && q.exec();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
    return ok;
}

// The mailbox's raw ids as the POP3 session reads them, taken by poplib.
QByteArrayList ListedUidls(quint16 port, const QByteArray &user)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import poplib, sys\n"
                                 "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
                                 "p.user(sys.argv[2]); p.pass_('secret')\n"
                                 "for line in p.uidl()[1]: print(line.split()[1].decode())\n"
                                 "p.quit()\n"),
                  QString::number(port), QString::fromLatin1(user)});
    QByteArrayList ids;
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return ids;
    for (const QByteArray &line : python.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            ids << line + "\r\n";
    return ids;
}
}

void TestRelayOnce::earlierIdsAfterUpgrade_data()
{
    QTest::addColumn<QString>("atUpgrade"); // the settings file at the upgrade start
    QTest::addColumn<bool>("accountForm");  // the file already upgraded, its rows set aside under no account
    QTest::addColumn<bool>("annAgain");     // ann's kept mail goes once more
    QTest::addColumn<QString>("said");
    QTest::newRow("earlier form, ann at the upgrade")
        << "ann" << false << false << "Tracking database: 5 ids of an earlier version given to each of 1 accounts";
    // "0, 10": the rows go, and bob, added at a later start, never takes them.
    QTest::newRow("earlier form, no account at the upgrade")
        << "none" << false << false
        << "Tracking database: 5 ids of an earlier version removed, no account to give them to";
    // The block that cannot be read takes nothing; ann, loaded, takes them.
    QTest::newRow("earlier form, ann beside a damaged block")
        << "ann, damaged" << false << false
        << "Tracking database: 5 ids of an earlier version given to each of 1 accounts";
    // Whose they were is no longer known: ann relays its mail once more.
    QTest::newRow("account form, rows of no account")
        << "ann" << true << true << "Tracking database: 5 ids of no account removed";
}

// Ids an earlier version recorded for one account (numbered UIDLs, as many
// servers give) go to the accounts loaded at the upgrade and to no other: an
// account added later, whose mailbox lists the same UIDLs and which deletes
// at once, relays every message before deleting it, and its deletes never
// make the first account's kept mail look new.
void TestRelayOnce::earlierIdsAfterUpgrade()
{
    QFETCH(QString, atUpgrade);
    QFETCH(bool, accountForm);
    QFETCH(bool, annAgain);
    QFETCH(QString, said);
    for (const char *s : {"ann 1", "ann 2", "ann 3", "ann 4", "ann 5"})
        QVERIFY(m_pop->addMessage(kAnn, MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), s)));
    for (const char *s : {"bob 1", "bob 2", "bob 3", "bob 4", "bob 5"})
        QVERIFY(m_pop->addMessage(kBob, MailMessage("Bob <bob@example.test>", MailDateDaysAgo(1), s)));

    SessionRig rig;
    if (atUpgrade.startsWith("ann"))
        rig.addAccount(account("ann"));
    if (atUpgrade.endsWith("damaged"))
        rig.addAccount(account("carol"));
    rig.engine.reset(); // writes the settings file
    if (atUpgrade.endsWith("damaged")) {
        // The file ends inside carol's block.
        QFile settings(rig.folders.settingsFile());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QByteArrayList lines = settings.readAll().split('\n');
        settings.close();
        lines.resize(lines.size() - 4);
        QVERIFY(!WriteFileAtomically(settings.fileName(), lines.join('\n') + '\n').isSet());
    }
    const QByteArrayList annIds = ListedUidls(m_pop->port(), "ann");
    QCOMPARE(annIds.size(), 5);
    QCOMPARE(ListedUidls(m_pop->port(), "bob"), annIds); // the same UIDLs in both mailboxes
    QVERIFY(WriteEarlierDatabase(rig.folders.dataPath(), annIds, accountForm));

    rig.restart(); // the upgrade
    QCOMPARE(rig.engine->count(), qint16(atUpgrade == "none" ? 0 : 1));
    QCOMPARE(rig.engine->SettingsFileReadWhole(), !atUpgrade.endsWith("damaged"));
    for (qint16 number = 1; number <= rig.engine->count(); ++number) {
        rig.engine->setIndex(number);
        rig.collect();
    }
    PopAccount deleting = account("bob");
    deleting.deleteInterval = 0; // delete at once
    deleting.deleteTimeFrame = kDays;
    rig.addAccount(deleting);
    for (int pass = 1; pass <= 2; ++pass) {
        rig.restart();
        for (qint16 number = 1; number <= rig.engine->count(); ++number) {
            rig.engine->setIndex(number);
            rig.collect();
        }
    }
    QMap<QByteArray, int> relayed{{"bob 1", 1}, {"bob 2", 1}, {"bob 3", 1}, {"bob 4", 1}, {"bob 5", 1}};
    if (annAgain)
        relayed.insert({{"ann 1", 1}, {"ann 2", 1}, {"ann 3", 1}, {"ann 4", 1}, {"ann 5", 1}});
    QCOMPARE(relayedSubjects(), relayed);
    QCOMPARE(remainingSubjects(kAnn), (QByteArrayList{"ann 1", "ann 2", "ann 3", "ann 4", "ann 5"}));
    QCOMPARE(remainingSubjects(kBob), QByteArrayList());
    QCOMPARE(m_log->lines.filter(QRegularExpression("^Tracking database: ")), QStringList{said});
}

namespace {
// Runs a command line; its exit code, -1 when it did not run.
int Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A small tmpfs mounted over a folder for the length of a test.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder) : m_folder(folder)
    {
        m_mounted = Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=1m,mode=0700"), QStringLiteral("tmpfs"), folder})
                    == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            Run(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    bool mounted() const { return m_mounted; }

    // Fills what is left with one file; true when the disk said it is full.
    bool fill()
    {
        QFile filler(fillerFile());
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return filler.error() != QFileDevice::NoError;
    }
    void free() { QFile::remove(fillerFile()); }

private:
    QString fillerFile() const { return m_folder + QStringLiteral("/filler"); }
    QString m_folder;
    bool m_mounted = false;
};

// Adds (or drops) triggers that refuse to mark a row relayed, the way a
// full disk refuses the write that would.
bool RefuseRelayedRows(const QString &database, bool refuse)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            ok = refuse ? q.exec(QStringLiteral("CREATE TRIGGER refuseInsert BEFORE INSERT ON Log WHEN NEW.State = 1 "
                                                "BEGIN SELECT RAISE(ABORT, 'disk full'); END"))
                              && q.exec(QStringLiteral("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON Log WHEN NEW.State = 1 "
                                                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END"))
                        : q.exec(QStringLiteral("DROP TRIGGER refuseInsert"))
                              && q.exec(QStringLiteral("DROP TRIGGER refuseUpdate"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
    return ok;
}
}

void TestRelayOnce::databaseCannotBeWritten_data()
{
    QTest::addColumn<bool>("smallDisk");
    // A real full disk, where the test may mount one; the same failure
    // through a file size limit everywhere.
    QTest::newRow("full tmpfs") << true;
    QTest::newRow("file size limit") << false;
}

void TestRelayOnce::databaseCannotBeWritten()
{
    QFETCH(bool, smallDisk);
    SessionRig rig;
    std::optional<SmallDisk> disk;
    if (smallDisk) {
        disk.emplace(rig.folders.dataPath());
        if (!disk->mounted())
            QSKIP("cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN); the file size limit row covers it");
    }
    rig.addAccount(account("ann"));
    rig.restart(); // the settings file and a fresh database on the small disk
    rig.engine->setIndex(1);
    QVERIFY(m_pop->addMessage(kAnn, MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), "zero")));
    rig.collect(); // relayed and kept
    QCOMPARE(relayedSubjects(), (QMap<QByteArray, int>{{"zero", 1}}));
    // From now on delete at once: nothing may go before it is relayed, nor
    // while its row cannot be changed.
    rig.engine->setdeleteInterval(0);
    rig.engine->setdeleteTimeFrame(kDays);
    for (const char *subject : {"one", "two", "three"})
        QVERIFY(m_pop->addMessage(kAnn, MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), subject)));

    {
        std::optional<FileSizeLimit> limit;
        if (disk)
            QVERIFY(disk->fill());
        else
            limit.emplace(1);
        m_log->clear();
        for (int pass = 1; pass <= 3; ++pass) {
            rig.collect();
            QCOMPARE(relayedSubjects(), (QMap<QByteArray, int>{{"zero", 1}}));
            QCOMPARE(remainingSubjects(kAnn), (QByteArrayList{"one", "three", "two", "zero"}));
            QCOMPARE(m_log->countLines(QStringLiteral("POP: ann tracking database cannot be written (")), pass);
            QCOMPARE(m_log->countOf(QStringLiteral("POP: ann closing connection")), pass);
        }
        if (disk)
            disk->free();
    }

    m_log->clear();
    rig.collect();
    rig.collect();
    QCOMPARE(relayedSubjects(), (QMap<QByteArray, int>{{"zero", 1}, {"one", 1}, {"two", 1}, {"three", 1}}));
    QCOMPARE(remainingSubjects(kAnn), QByteArrayList());
    QVERIFY(!m_log->anyStartsWith(QStringLiteral("POP: ann tracking database cannot be written")));
    rig.engine.reset(); // off the small disk before it goes
}

void TestRelayOnce::unrecordedRelayGoesOnceMore()
{
    for (const QByteArray &subject : {QByteArray("first"), QByteArray("second")})
        QVERIFY(m_pop->addMessage(kAnn, MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), subject)));
    SessionRig rig;
    rig.addAccount(account("ann"));
    QVERIFY(RefuseRelayedRows(rig.folders.dataPath() + QStringLiteral("/MessageLog.mdb"), true));

    // Relayed, not recorded: nothing more this time, and its pending row left.
    rig.collect();
    QCOMPARE(relayedSubjects(), (QMap<QByteArray, int>{{"first", 1}}));
    QVERIFY(m_log->anyStartsWith(QStringLiteral("TransferPOPMessages (AddMessageID): disk full")));

    QVERIFY(RefuseRelayedRows(rig.folders.dataPath() + QStringLiteral("/MessageLog.mdb"), false));
    rig.collect(); // the pending row sends it once more, and it is recorded now
    rig.collect();
    QCOMPARE(relayedSubjects(), (QMap<QByteArray, int>{{"first", 2}, {"second", 1}}));
    QCOMPARE(m_log->countLines(QStringLiteral("POP: ann (2) - 1 was being relayed, but never recorded as relayed; "
                                              "relaying it again")),
             1);
}

void TestRelayOnce::databaseOpenedWhenItCan()
{
    QVERIFY(m_pop->addMessage(kAnn, MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), "late")));
    SessionRig rig;
    rig.addAccount(account("ann"));
    rig.engine.reset(); // the settings file written
    QVERIFY(QFile::remove(rig.folders.dataPath() + QStringLiteral("/MessageLog.mdb")));
    {
        // The database cannot be made at start.
        const FileSizeLimit limit(1);
        rig.restart();
        QVERIFY(m_log->anyStartsWith(QStringLiteral("CreateDatabase: ")));
        rig.collect();
        QCOMPARE(relayedSubjects(), (QMap<QByteArray, int>{}));
    }
    // Made at the next session, without a restart, which relays the message
    // and records it: the session after finds it relayed.
    rig.collect();
    QCOMPARE(relayedSubjects(), (QMap<QByteArray, int>{{"late", 1}}));
    const QByteArrayList ids = ListedUidls(m_pop->port(), "ann");
    QCOMPARE(ids.size(), 1);
    QVERIFY(rig.recorded(ids.at(0)));
    rig.collect();
    QCOMPARE(relayedSubjects(), (QMap<QByteArray, int>{{"late", 1}}));
}

QTEST_GUILESS_MAIN(TestRelayOnce)
#include "tst_relayonce.moc"
