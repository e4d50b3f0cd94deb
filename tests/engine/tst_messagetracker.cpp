/*
 * Drives MessageTracker, which remembers relayed message ids per mail account, against real SQLite
 * files in temporary folders. Open() finds, creates or upgrades the database; Reserve(), Record()
 * and AddForm() write rows, MarkDeleting() and Remove() take them out again, and Lookup() tells
 * where an id stands. Helpers read the file over connections of their own, so the tests see what
 * was really stored. main() also lets this program run as a child process, which is how kills and
 * simultaneous starts are tried. init() gives each test new folders and the same fixed clock.
 */
#include "common/DataPath.h"
#include "common/FileRoutines.h"
#include "engine/MessageIdReader.h"
#include "engine/MessageIds.h"
#include "engine/MessageTracker.h"
#include "engine/clsPOP.h"
#include "logging/clsLogFile.h"
#include "support/FakeClock.h"
#include "support/FileModes.h"
#include "support/LogFileCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

// Needed so that the list of accounts can be a column in the table of earlierRowsAtOpen().
Q_DECLARE_METATYPE(std::vector<TrackedAccount>)

namespace {
// The blanks around the Message-ID are there to be trimmed. The date is in GMT already, so made
// ids begin with 01032009140509.
const QByteArray kMessage("From: Ann <ann@example.org>\r\nMessage-ID:  <id-1@example.org> \r\n"
                          "Date: Sun, 1 Mar 2009 14:05:09 GMT\r\nSubject: s\r\n\r\nbody");

// The file is an SQLite database in spite of its ending.
QString dbFile(const QString &folder) { return QDir(folder).filePath("MessageLog.mdb"); }

// The account that add() and check() use for every id.
const TrackedAccount kAnn{"pop.example.test", "ann"};
const TrackedAccount kBob{"other.example.test", "bob"};
const TrackedAccount kCarol{"third.example.test", "carol"};

// The tracker's operations for a raw id, as the POP3 session of one account
// calls them.
bool add(MessageTracker &tracker, const QByteArray &rawId, OleDate &date)
{
    // The error details are dropped here; a test that needs them calls the tracker itself.
    ErrorRecord error;
    // False both when the row exists already and when the database fails. The date may be changed:
    // Record() replaces one that is missing or lies in the future.
    return tracker.Record(kAnn, StandardMsgID(rawId), date, error) == MessageTracker::IdRecord::Added;
}

bool check(const MessageTracker &tracker, const QByteArray &rawId, OleDate &stored)
{
    // A pending row gives false as well, since only Found counts.
    return tracker.Lookup(kAnn, StandardMsgID(rawId), stored) == MessageTracker::IdLookup::Found;
}

// Reads the table straight from the file, apart from the tracker.
QList<QPair<QString, double>> rowsIn(const QString &file)
{
    QList<QPair<QString, double>> rows;
    {
        // The connection and the query live in an inner block because removeDatabase() must not be
        // called while either still exists.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "direct");
        db.setDatabaseName(file);
        // A file that cannot be opened gives an empty list, just as an empty table does.
        if (db.open()) {
            QSqlQuery q(db);
            q.exec("SELECT ID, Created FROM Log ORDER BY ID");
            while (q.next())
                rows.append({q.value(0).toString(), q.value(1).toDouble()});
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("direct");
    return rows;
}

// Child mode: record one id, then die without any clean-up.
int addThenDie(const QString &folder, const QByteArray &rawId, const QByteArray &how)
{
    // Keeps any settings the child reads or writes through this variable inside the test's own
    // folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    AppLog().setPath(folder);
    MessageTracker tracker;
    // The same folder serves as the executable's and the data folder, so there is one place for
    // the database to be.
    tracker.Open(folder, folder);
    OleDate date = OleDate::fromParts(2009, 3, 1, 14, 5, 9);
    // Exit code 3 tells the parent that the row was not recorded, apart from any crash.
    if (!add(tracker, rawId, date))
        return 3;
    if (how == "abort") {
        // The abort is intended, so no core file should be left behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Ends the process by a signal, which the parent sees as CrashExit.
        abort();
    }
    // Skips destructors and exit handlers, so the tracker never closes its database; the row must
    // have been stored by add() itself.
    _exit(0);
}
}

class TestMessageTracker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void makeMessageID();
    void undatedMadeIdIsStable_data();
    void undatedMadeIdIsStable();
    void firstStartCreatesDatabaseInDataPath();
    void databaseIsPrivate();
    void databaseBesideExecutableIsPreferred();
    void unreadableDatabaseLeavesTrackerWithout();
    void addCheckDelete();
    void addKeepsExistingRow();
    void addReplacesFutureOrMissingDate_data();
    void addReplacesFutureOrMissingDate();
    void idFromMessageIdHeader();
    void engineNamesReachTheTracker();
    void creationFailureLeavesNoFile();
    void rowSurvivesKillAfterAdd_data();
    void rowSurvivesKillAfterAdd();
    void rowsArePerAccount();
    void earlierRowsAtOpen_data();
    void earlierRowsAtOpen();
    void upgradeKilledMidway();
    void markedRowsOfTheFormBefore();
    void formsOfOneMessageGoTogether();
    void markedRowsOfUnlistedMessages();
    void processesCreatingAtOnce();
    void leftoversOfKilledCreation_data();
    void leftoversOfKilledCreation();

private:
    std::unique_ptr<LogFileCapture> m_log;
    // Stands for the folder of the executable, where Open() looks first.
    std::unique_ptr<QTemporaryDir> m_exe;
    // Stands for the data folder, where the database is created when none is found.
    std::unique_ptr<QTemporaryDir> m_data;
    // The tracker and the id reader get this clock by reference, so it must outlive them.
    FakeClock m_clock;
};

void TestMessageTracker::initTestCase()
{
    m_log = std::make_unique<LogFileCapture>(4);
}

void TestMessageTracker::init()
{
    m_log->clear();
    // Replacing the pointer deletes the folder of the test before, along with all its files.
    m_exe = std::make_unique<QTemporaryDir>();
    m_data = std::make_unique<QTemporaryDir>();
    m_clock.local = OleDate::fromParts(2020, 5, 5, 12, 0, 0);
    // One hour east in standard time: local 12:00 is 11:00 GMT, the time several tests expect when
    // a date is filled in.
    m_clock.zone = ZoneInformation{-60, 0, 1};
}

void TestMessageTracker::makeMessageID()
{
    // Never opened: ids can be made without a database.
    const MessageTracker tracker;
    MessageIdReader ids(tracker, m_clock);
    // An empty message has nothing to make an id from and gives this fixed text.
    QCOMPARE(ids.MakeMessageID(""), QByteArray("#ERR"));
    // The received date and the From value, then the message's own digest:
    // two messages that share date and sender are still two.
    const QByteArray earlier("01032009140509 Ann <ann@example.org>");
    QByteArray earlierForm;
    const QByteArray id = ids.MakeMessageID(kMessage, 120, &earlierForm);
    QCOMPARE(earlierForm, earlier);
    QVERIFY(id.startsWith(earlier + ' '));
    QVERIFY(id.endsWith(" 120"));
    QCOMPARE(ids.MakeMessageID(kMessage, 120), id); // remembered: the date is not read again
    // Two ids were made but the date was read once, so the second came from what the reader had
    // remembered.
    QCOMPARE(m_log->count("GetMailReceivedDate: raw date found is  Sun, 1 Mar 2009 14:05:09 GMT"), 1);

    QByteArray sameDateAndSender = kMessage;
    // Only the body changes. Date, sender and size stay the same, so the ids can differ by the
    // digest alone.
    sameDateAndSender.replace("body", "another body");
    QVERIFY(ids.MakeMessageID(sameDateAndSender, 120, &earlierForm) != id);
    // The earlier form cannot tell the two messages apart, as it holds date and sender only.
    QCOMPARE(earlierForm, earlier);
}

void TestMessageTracker::undatedMadeIdIsStable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("other"); // a different message
    // The two replies differ in one letter of the Subject; the pair below differs in the body.
    QTest::newRow("TOP reply") << QByteArray("+OK\r\nFrom: Ann <ann@example.org>\r\nSubject: a\r\n\r\nbody\r\n.\r\n")
                               << QByteArray("+OK\r\nFrom: Ann <ann@example.org>\r\nSubject: b\r\n\r\nbody\r\n.\r\n");
    QTest::newRow("whole message") << QByteArray("From: Ann <ann@example.org>\r\n\r\none\r\n")
                                   << QByteArray("From: Ann <ann@example.org>\r\n\r\ntwo\r\n");
}

void TestMessageTracker::undatedMadeIdIsStable()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, other);
    // Without a Date or Received header the id cannot come from a date: made
    // from the clock, it would be new, and the message relayed, every session.
    const MessageTracker tracker;
    MessageIdReader first(tracker, m_clock);
    const QByteArray id = first.MakeMessageID(text, 120);
    FakeClock later = m_clock;
    later.local = m_clock.local.addDays(1.5);
    // A second reader remembers nothing of the first, and its clock is a day and a half ahead, so
    // an equal id can come from the message alone.
    MessageIdReader second(tracker, later);
    QCOMPARE(second.MakeMessageID(text, 120), id);
    QVERIFY(second.MakeMessageID(other, 120) != id);
    // One more octet in the size given makes another id, although the text is the same.
    QVERIFY(second.MakeMessageID(text, 121) != id);
    if (text.startsWith("+OK")) { // the server's status line is not part of the message
        QByteArray otherStatus = text;
        otherStatus.replace(0, 3, "+OK 120 octets");
        QCOMPARE(second.MakeMessageID(otherStatus, 120), id);
    }
}

void TestMessageTracker::firstStartCreatesDatabaseInDataPath()
{
    {
        // The inner block closes the tracker before the folder is listed; SQLite removes its side
        // files when the last connection closes.
        MessageTracker tracker;
        tracker.Open(m_exe->path(), m_data->path());
        QVERIFY(tracker.isOpen());
        QCOMPARE(tracker.databasePath(), dbFile(m_data->path()));
    }
    // The failed attempt to open is logged before the database is made.
    QVERIFY(m_log->anyStartsWith("Couldn't open tracking database: "));
    QVERIFY(m_log->contains("Creating message tracking database"));
    QVERIFY(m_log->contains("Message tracking database created successfully"));
    QVERIFY(!QFileInfo::exists(dbFile(m_exe->path())));
    // The finished database is the only file left, so the work files of its creation are gone.
    QCOMPARE(QDir(m_data->path()).entryList(QDir::Files), QStringList{"MessageLog.mdb"});
    QVERIFY(rowsIn(dbFile(m_data->path())).isEmpty());

    // The next start opens it without a word.
    m_log->clear();
    MessageTracker again;
    again.Open(m_exe->path(), m_data->path());
    QVERIFY(again.isOpen());
    QVERIFY(m_log->lines().isEmpty());
}

void TestMessageTracker::databaseIsPrivate()
{
    const UmaskScope usual;
    const QString db = dbFile(m_data->path());
    {
        MessageTracker tracker;
        tracker.Open(m_exe->path(), m_data->path());
        OleDate date;
        QVERIFY(add(tracker, "a", date));
        // Checked while the tracker is open and has written a row, since the -wal file exists only
        // then.
        QCOMPARE(FileMode(db), mode_t(0600));
        QCOMPARE(FileMode(db + "-wal"), mode_t(0600)); // SQLite's side files take the database's mode
    }
    // Left readable by an earlier run: private again once opened.
    for (const QString &file : {db, db + "-wal", db + "-shm"})
        ::chmod(QFile::encodeName(file).constData(), 0644);
    // Opening must tighten the modes by itself; nothing is written to the database first.
    MessageTracker tracker;
    tracker.Open(m_exe->path(), m_data->path());
    QVERIFY(tracker.isOpen());
    for (const QString &file : {db, db + "-wal", db + "-shm"}) {
        // A side file may be absent at this point, and the mode of a missing file means nothing.
        if (QFileInfo::exists(file))
            QCOMPARE(FileMode(file), mode_t(0600));
    }
}

void TestMessageTracker::databaseBesideExecutableIsPreferred()
{
    // Characters that a file URI must escape.
    const QString exe = QDir(m_exe->path()).filePath("my apps %41#x?y");
    QVERIFY(QDir().mkpath(exe));
    OleDate date = OleDate::fromParts(2009, 3, 1);
    {
        MessageTracker beside;
        beside.Open(exe, exe); // creates it there
        QVERIFY(add(beside, "beside", date));
    }
    {
        MessageTracker data;
        // Now both folders hold a database, so the choice below is a real one.
        data.Open(m_data->path(), m_data->path());
    }
    // A path cut off at "?" or "#", or with "%41" decoded, would have put the file somewhere else.
    QCOMPARE(QDir(exe).entryList(QDir::Files), QStringList{"MessageLog.mdb"});
    MessageTracker tracker;
    tracker.Open(exe, m_data->path());
    QCOMPARE(tracker.databasePath(), dbFile(exe));
    OleDate stored;
    // The row was written only to the file beside the executable, so finding it shows which file
    // is open and not just which path is reported.
    QVERIFY(check(tracker, "beside", stored));
}

void TestMessageTracker::unreadableDatabaseLeavesTrackerWithout()
{
    // A page full of one letter has no SQLite header, so the file exists but is not a database.
    const QByteArray garbage(4096, 'G');
    {
        QFile file(dbFile(m_data->path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    QVERIFY(!tracker.isOpen());
    QVERIFY(m_log->anyStartsWith("Couldn't open tracking database: "));
    // A new database is made only when there is none. An existing file that cannot be read is left
    // as it is, which the comparison below confirms.
    QVERIFY(!m_log->contains("Creating message tracking database"));
    QFile file(dbFile(m_data->path()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);

    // Every message then looks new, and every attempt is logged.
    OleDate date = OleDate::fromParts(2009, 3, 1);
    // A value no lookup would give, used to show that a failed lookup leaves the caller's date
    // alone.
    OleDate stored(7.0);
    QVERIFY(!check(tracker, "x", stored));
    QCOMPARE(stored.value(), 7.0);
    QVERIFY(m_log->anyStartsWith("CheckMessageID database error: "));
    // The letter "x" is byte 120, hence this id in the query.
    QVERIFY(m_log->contains("Query: SELECT * FROM Log WHERE ID='120';"));
    QVERIFY(!add(tracker, "x", date));
    QVERIFY(m_log->anyStartsWith("AddMessageID: "));
    QVERIFY(m_log->contains("AddMessageID Query: SELECT * FROM Log WHERE ID='120';"));
}

void TestMessageTracker::addCheckDelete()
{
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    OleDate date = OleDate::fromParts(2009, 3, 1, 14, 5, 9);
    OleDate stored(7.0);
    // The raw id keeps its line end, as in a UIDL reply, and so becomes 97x98x99x13x10.
    QVERIFY(!check(tracker, "abc\r\n", stored));
    QCOMPARE(stored.value(), 7.0);
    QVERIFY(m_log->contains("CheckMessageID: No matching id found in database"));

    QVERIFY(add(tracker, "abc\r\n", date));
    QVERIFY(m_log->contains("AddMessageID: record added id=97x98x99x13x10"));
    QVERIFY(check(tracker, "abc\r\n", stored));
    QCOMPARE(stored, date);
    // The day comes first: this is 1 March 2009.
    QVERIFY(m_log->contains("CheckMessageID: Matching id, created 01/03/09"));

    // Removing an id that has no row must leave the other rows alone.
    tracker.Remove(kAnn, StandardMsgID("not there"));
    QVERIFY(check(tracker, "abc\r\n", stored));
    tracker.Remove(kAnn, StandardMsgID("abc\r\n"));
    QVERIFY(!check(tracker, "abc\r\n", stored));
    // Nothing is logged under this name, not even for the id that was not there.
    QVERIFY(!m_log->anyStartsWith("DeleteMessageID"));
}

void TestMessageTracker::addKeepsExistingRow()
{
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    OleDate first = OleDate::fromParts(2009, 3, 1);
    OleDate second = OleDate::fromParts(2010, 1, 1);
    QVERIFY(add(tracker, "u1", first));
    // The row exists, so the second date must not replace the first.
    QVERIFY(!add(tracker, "u1", second));
    QVERIFY(m_log->contains("AddMessageID: message id already exists"));
    // The letters "u1" are the bytes 117 and 49; one row remains and it has the first date.
    QCOMPARE(rowsIn(dbFile(m_data->path())), (QList<QPair<QString, double>>{{"117x49", first.value()}}));
}

void TestMessageTracker::addReplacesFutureOrMissingDate_data()
{
    QTest::addColumn<double>("date");
    // One second past the fixed local time of 12:00:00, the smallest step that shows in the stamp.
    QTest::newRow("later than the local clock") << OleDate::fromParts(2020, 5, 5, 12, 0, 1).value();
    QTest::newRow("no date") << 0.0;
}

void TestMessageTracker::addReplacesFutureOrMissingDate()
{
    QFETCH(double, date);
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    // Record() takes the date by reference and may write to it, so it needs a variable.
    OleDate received(date);
    QVERIFY(add(tracker, "r", received));
    // Local 12:00 less one hour: the replacement is the clock's time in GMT.
    const OleDate gmt = OleDate::fromParts(2020, 5, 5, 11, 0, 0);
    QCOMPARE(received, gmt); // the caller's date is replaced too
    OleDate stored;
    QVERIFY(check(tracker, "r", stored));
    QCOMPARE(stored, gmt);
}

void TestMessageTracker::idFromMessageIdHeader()
{
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    MessageIdReader ids(tracker, m_clock);
    OleDate date = OleDate::fromParts(2009, 3, 1);
    ErrorRecord error;
    // With an empty raw id the Message-ID header is used. The default account has neither server
    // nor user.
    QCOMPARE(tracker.Record(TrackedAccount(), ids.IdOf(kMessage, ""), date, error), MessageTracker::IdRecord::Added);
    // With neither a raw id nor a Message-ID the result is "0", which is recorded like any other
    // id.
    QCOMPARE(tracker.Record(TrackedAccount(), ids.IdOf("Subject: no id\r\n\r\nbody", ""), date, error),
             MessageTracker::IdRecord::Added);
    OleDate stored;
    // A different message without an id finds that row, because both come down to "0".
    QCOMPARE(tracker.Lookup(TrackedAccount(), ids.IdOf("Subject: other, no id either\r\n\r\nx", ""), stored),
             MessageTracker::IdLookup::Found);
    const QList<QPair<QString, double>> rows = rowsIn(dbFile(m_data->path()));
    QCOMPARE(rows.size(), 2);
    // Ids sort as text, so "0" comes before "60x...".
    QCOMPARE(rows.at(0).first, QString("0"));
    // Stored without the blanks that surround the id in the header.
    QCOMPARE(rows.at(1).first.toLatin1(), StandardMsgID("<id-1@example.org>"));
    QCOMPARE(ids.IdOf(kMessage, "abc\r\n"), QByteArray("97x98x99x13x10")); // a raw id comes first

    // Without a date header the received date is the one stored under the Message-ID.
    const QByteArray undated("Message-ID: <id-1@example.org>\r\nSubject: s\r\n\r\nbody");
    QCOMPARE(ids.GetMailReceivedDate(undated), date);
    const QByteArray unknown("Message-ID: <other@example.org>\r\nSubject: s\r\n\r\nbody");
    // The id has no row, so the clock decides: local 12:00 is 11:00 GMT.
    QCOMPARE(ids.GetMailReceivedDate(unknown), OleDate::fromParts(2020, 5, 5, 11, 0, 0));
}

void TestMessageTracker::engineNamesReachTheTracker()
{
    // clsPOP opens the tracker itself from these folders, so the test never handles one directly.
    clsPOP::Environment environment;
    environment.executableFolder = m_exe->path();
    environment.dataFolder = m_data->path();
    // A pointer to the test's member, which lives longer than the engine.
    environment.clock = &m_clock;
    clsPOP engine(environment);
    QCOMPARE(clsPOP::StandardMsgID("<ab>"), QByteArray("60x97x98x62"));
    QVERIFY(engine.MakeMessageID(kMessage, 120).startsWith("01032009140509 Ann <ann@example.org> "));

    OleDate date = OleDate::fromParts(2009, 3, 1);
    QVERIFY(engine.AddMessageID(kMessage, date, "")); // under its Message-ID
    // The raw id equals the trimmed header value, so both ways lead to the same row and this one
    // is refused.
    QVERIFY(!engine.AddMessageID(QByteArray(), date, "<id-1@example.org>")); // the same id, given raw
    OleDate stored;
    QVERIFY(engine.CheckMessageID(QByteArray(), stored, "<id-1@example.org>"));
    QCOMPARE(stored, date);
    // Deletes through the header the row that was just found through the raw id.
    engine.DeleteMessageID(kMessage, "");
    QVERIFY(!engine.CheckMessageID(kMessage, stored, ""));
    QCOMPARE(rowsIn(dbFile(m_data->path())), (QList<QPair<QString, double>>{}));
}

void TestMessageTracker::creationFailureLeavesNoFile()
{
    // The folder is never made, so the database cannot be created in it.
    const QString missing = QDir(m_data->path()).filePath("not-made-yet");
    MessageTracker tracker;
    tracker.Open(m_exe->path(), missing);
    QVERIFY(!tracker.isOpen());
    QVERIFY(m_log->contains("Creating message tracking database"));
    QVERIFY(m_log->anyStartsWith("CreateDatabase: "));
    QVERIFY(!m_log->contains("Message tracking database created successfully"));
    QVERIFY(QDir(m_exe->path()).isEmpty());
    // A failed creation does not make the data folder either.
    QVERIFY(!QFileInfo::exists(missing));
}

void TestMessageTracker::rowSurvivesKillAfterAdd_data()
{
    QTest::addColumn<QByteArray>("how");
    // addThenDie() treats every word other than "abort" as a plain _exit.
    QTest::newRow("_exit") << QByteArray("exit");
    QTest::newRow("abort") << QByteArray("abort");
}

void TestMessageTracker::rowSurvivesKillAfterAdd()
{
    QFETCH(QByteArray, how);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same program again; main() sees the first argument and records one row instead
    // of running the tests.
    child.start(QCoreApplication::applicationFilePath(),
                {"--add-then-die", m_data->path(), "uid-7", QString::fromLatin1(how)});
    // Two minutes is the limit for a slow machine, not an expected duration.
    QVERIFY(child.waitForFinished(120000));
    if (how == "abort")
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    else
        QCOMPARE(child.exitCode(), 0);

    MessageTracker tracker;
    // Opens the file as the dead child left it, without a proper close.
    tracker.Open(m_data->path(), m_data->path());
    QVERIFY(tracker.isOpen());
    OleDate stored;
    QVERIFY(check(tracker, "uid-7", stored));
    // The exact date shows that the whole row was stored, not merely its id.
    QCOMPARE(stored, OleDate::fromParts(2009, 3, 1, 14, 5, 9));
    OleDate later = OleDate::fromParts(2010, 1, 1);
    // The surviving row still blocks a second record, which is what keeps a message from being
    // relayed again after a crash.
    QVERIFY(!add(tracker, "uid-7", later));
    QVERIFY(check(tracker, "uid-7", stored));
    QCOMPARE(stored, OleDate::fromParts(2009, 3, 1, 14, 5, 9));
}

void TestMessageTracker::rowsArePerAccount()
{
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    const TrackedAccount ann{"pop.example.test", "ann"};
    const TrackedAccount annAgain{"POP.Example.TEST", "ann"}; // host names ignore letter case
    const TrackedAccount bob{"pop.example.test", "bob"};
    // The raw id "1" becomes "49". Servers may number their messages alike, so the id alone does
    // not tell accounts apart.
    const QByteArray id = StandardMsgID("1");
    OleDate date = OleDate::fromParts(2009, 3, 1);
    ErrorRecord error;
    QCOMPARE(tracker.Record(ann, id, date, error), MessageTracker::IdRecord::Added);
    OleDate stored;
    // Same server, same id, other user: the user name is part of the key.
    QCOMPARE(tracker.Lookup(bob, id, stored), MessageTracker::IdLookup::Missing);
    QCOMPARE(tracker.Lookup(annAgain, id, stored), MessageTracker::IdLookup::Found);
    QCOMPARE(tracker.Record(bob, id, date, error), MessageTracker::IdRecord::Added);
    tracker.Remove(bob, id);
    QCOMPARE(tracker.Lookup(bob, id, stored), MessageTracker::IdLookup::Missing);
    QCOMPARE(tracker.Lookup(ann, id, stored), MessageTracker::IdLookup::Found);

    // Pending until marked relayed; a pending row is not a relayed one.
    const QByteArray next = StandardMsgID("2");
    // Writes a row for an id before its message has been relayed.
    QVERIFY(tracker.Reserve(bob, next, error));
    QCOMPARE(tracker.Lookup(bob, next, stored), MessageTracker::IdLookup::Pending);
    // Leaves the account out of the search and still keeps pending and relayed apart.
    QCOMPARE(tracker.LookupAnyAccount(next, stored), MessageTracker::IdLookup::Pending);
    QCOMPARE(tracker.Lookup(ann, next, stored), MessageTracker::IdLookup::Missing);
    // Completes the reserved row and reports Added, whereas recording an id that is already
    // relayed is refused.
    QCOMPARE(tracker.Record(bob, next, date, error), MessageTracker::IdRecord::Added);
    QCOMPARE(tracker.Lookup(bob, next, stored), MessageTracker::IdLookup::Found);
    QVERIFY(tracker.MarkDeleting(bob, next, stored, error)); // still relayed until removed
    QCOMPARE(tracker.Lookup(bob, next, stored), MessageTracker::IdLookup::Found);
    QCOMPARE(stored, date);
}

namespace {
// Each row as "id server user", or the ids alone in the earlier form.
QStringList rowsOfEitherForm(const QString &file)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "either");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            // Fails on a table of the earlier form, which has no Server or UserName column, and
            // that failure selects the query for ids alone.
            if (!q.exec("SELECT ID, Server, UserName FROM Log ORDER BY ID, Server, UserName")) {
                q.exec("SELECT ID FROM Log ORDER BY ID");
                while (q.next())
                    rows << q.value(0).toString();
            }
            // After the query for ids this loop adds nothing, because the one above has already
            // read to the end.
            while (q.next())
                rows << q.value(0).toString() + ' ' + q.value(1).toString() + ' ' + q.value(2).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("either");
    return rows;
}

}

void TestMessageTracker::earlierRowsAtOpen_data()
{
    QTest::addColumn<bool>("accountForm"); // the file in the present form, holding rows of no account
    QTest::addColumn<std::vector<TrackedAccount>>("owners"); // the accounts loaded at the open
    // Includes what the test itself does after opening: it records "51" for bob and removes "49"
    // for ann.
    QTest::addColumn<QStringList>("rowsAfter");
    QTest::addColumn<QString>("said");
    // Nobody to give them to: they go, and a later account never matches one.
    QTest::newRow("earlier form, no account")
        << false << std::vector<TrackedAccount>{} << QStringList{"51 other.example.test bob"}
        << "Tracking database: 2 ids of an earlier version removed, no account to give them to";
    // Ann is given 49 and 50. The test then removes her 49 and records bob's 51, which leaves
    // these two rows.
    QTest::newRow("earlier form, one account")
        << false << std::vector<TrackedAccount>{kAnn} << QStringList{"50 pop.example.test ann", "51 other.example.test bob"}
        << "Tracking database: 2 ids of an earlier version given to each of 1 accounts";
    // Both keep every id: nothing tells whose each was. One deleting its
    // message leaves the other's row.
    QTest::newRow("earlier form, two accounts, one twice and one without a server")
        << false
        << std::vector<TrackedAccount>{kAnn, kBob, TrackedAccount{"POP.example.TEST", "ann"}, TrackedAccount{"", "x"}}
        << QStringList{"49 other.example.test bob", "50 other.example.test bob", "50 pop.example.test ann",
                       "51 other.example.test bob"}
        << "Tracking database: 2 ids of an earlier version given to each of 2 accounts";
    // Set aside by an upgrade that waited for accounts: no longer given to
    // the accounts of some later start.
    QTest::newRow("account form, rows of no account")
        << true << std::vector<TrackedAccount>{kAnn, kBob}
        << QStringList{"51 other.example.test bob", "52 pop.example.test ann"}
        << "Tracking database: 2 ids of no account removed";
}

void TestMessageTracker::earlierRowsAtOpen()
{
    QFETCH(bool, accountForm);
    QFETCH(std::vector<TrackedAccount>, owners);
    QFETCH(QStringList, rowsAfter);
    QFETCH(QString, said);
    const QString file = dbFile(m_data->path());
    // Both earlier rows carry this date, so a row given to an account can be checked for keeping
    // it.
    const double created = OleDate::fromParts(2009, 3, 1).value();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        if (accountForm) {
            QVERIFY(q.exec("CREATE TABLE Log (ID TEXT NOT NULL CHECK (ID <> ''), Created REAL, "
                           "Server TEXT NOT NULL DEFAULT '', UserName TEXT NOT NULL DEFAULT '', "
                           "State INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (ID, Server, UserName))"));
            // A row that already belongs to ann. It must come through the clean-up of rows without
            // an account.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO Log (ID, Created, Server, UserName) VALUES "
                                          "('52', %1, 'pop.example.test', 'ann')")
                               .arg(created)));
        } else {
            QVERIFY(q.exec("CREATE TABLE Log (ID TEXT NOT NULL PRIMARY KEY CHECK (ID <> ''), Created REAL)"));
        }
        // Names no account, so in the account form these two rows take the empty defaults for
        // Server and UserName.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Log (ID, Created) VALUES ('49', %1), ('50', %1)").arg(created)));
        db.close();
    }
    QSqlDatabase::removeDatabase("earlier");

    // True if the account was given the earlier rows. In the account form it is always false,
    // since rows of no account are removed there and not handed out.
    const auto owns = [&](const TrackedAccount &account) {
        return !accountForm && std::any_of(owners.begin(), owners.end(), [&](const TrackedAccount &o) {
                   return o.server == account.server && o.user == account.user;
               });
    };
    const auto trackingLines = [&] { return m_log->lines().filter(QRegularExpression("^Tracking database")); };
    {
        MessageTracker tracker(m_clock);
        // Must come before Open(), because the rows are given out while the file is opened.
        tracker.setEarlierRowOwners(owners);
        tracker.Open(m_exe->path(), m_data->path());
        QVERIFY(tracker.isOpen());
        QCOMPARE(tracker.databasePath(), file);
        // An earlier row matches only the accounts it was given to.
        for (const TrackedAccount &account : {kAnn, kBob}) {
            OleDate stored;
            // The raw id "1" is stored as "49", one of the two earlier rows.
            QCOMPARE(tracker.Lookup(account, StandardMsgID("1"), stored),
                     owns(account) ? MessageTracker::IdLookup::Found : MessageTracker::IdLookup::Missing);
            if (owns(account))
                QCOMPARE(stored.value(), created);
        }
        OleDate date = OleDate::fromParts(2010, 1, 1);
        ErrorRecord error;
        QCOMPARE(tracker.Record(kBob, StandardMsgID("3"), date, error), MessageTracker::IdRecord::Added);
        // One account's delete never takes another's row.
        tracker.Remove(kAnn, StandardMsgID("1"));
        OleDate stored;
        // Ann's copy of "49" has just been removed; bob's must still be there if he was given one.
        QCOMPARE(tracker.Lookup(kBob, StandardMsgID("1"), stored),
                 owns(kBob) ? MessageTracker::IdLookup::Found : MessageTracker::IdLookup::Missing);
    }
    // The pattern also catches side files and backups, and none may be left once the tracker is
    // closed.
    QCOMPARE(QDir(m_data->path()).entryList({"MessageLog*"}, QDir::Files), QStringList{"MessageLog.mdb"});
    QCOMPARE(rowsOfEitherForm(file), rowsAfter);
    // Exactly one line about the change, with the number of ids and accounts in it.
    QCOMPARE(trackingLines(), QStringList{said});

    // Opened again with an account added since: it never matches an earlier
    // id, and nothing is given or removed again.
    MessageTracker again(m_clock);
    // Carol was not among the accounts at the first open, when the earlier rows were dealt with.
    again.setEarlierRowOwners({kCarol});
    again.Open(m_exe->path(), m_data->path());
    OleDate stored;
    for (const char *id : {"1", "2"})
        QCOMPARE(again.Lookup(kCarol, StandardMsgID(id), stored), MessageTracker::IdLookup::Missing);
    QCOMPARE(again.Lookup(kBob, StandardMsgID("3"), stored), MessageTracker::IdLookup::Found);
    // The log was not emptied in between, so the same single line shows that the second open
    // changed nothing.
    QCOMPARE(trackingLines(), QStringList{said});
}

// A file of the form before the deletion mark kept a size: it opens with
// the two columns added, its marked row counts as relayed at any size, and a
// build of the form before still reads and writes it as it did.
void TestMessageTracker::markedRowsOfTheFormBefore()
{
    const QString file = dbFile(m_data->path());
    const double created = OleDate::fromParts(2009, 3, 1).value();
    // Runs the statements in order on a connection apart from the tracker and stops at the first
    // that fails. The first column of every result row is added to the list, if one is given.
    const auto direct = [&](const QStringList &statements, QStringList *rows = nullptr) {
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "before");
            db.setDatabaseName(file);
            ok = db.open();
            QSqlQuery q(db);
            for (const QString &statement : statements) {
                ok = ok && q.exec(statement);
                while (ok && rows && q.next())
                    *rows << q.value(0).toString();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("before");
        return ok;
    };
    // State 2 is a row marked for deletion, state 1 a relayed one. "m" is stored as 109 and
    // marked; "k" is stored as 107 and not.
    QVERIFY(direct({"CREATE TABLE Log (ID TEXT NOT NULL CHECK (ID <> ''), Created REAL, "
                    "Server TEXT NOT NULL DEFAULT '', UserName TEXT NOT NULL DEFAULT '', "
                    "State INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (ID, Server, UserName))",
                    QStringLiteral("INSERT INTO Log VALUES ('%1', %2, 'pop.example.test', 'ann', 2), "
                                   "('%3', %2, 'pop.example.test', 'ann', 1)")
                        .arg(QString::fromLatin1(StandardMsgID("m")), QString::number(created),
                             QString::fromLatin1(StandardMsgID("k")))}));
    {
        MessageTracker tracker(m_clock);
        tracker.Open(m_exe->path(), m_data->path());
        QVERIFY(tracker.isOpen());
        OleDate stored;
        // The mark has no size stored with it, so a lookup with a size still finds the row.
        QCOMPARE(tracker.Lookup(kAnn, StandardMsgID("m"), stored, 100), MessageTracker::IdLookup::Found);
        QCOMPARE(stored.value(), created);
        ErrorRecord error;
        // This mark keeps the size 100, and the two lookups below depend on it.
        QVERIFY(tracker.MarkDeleting(kAnn, StandardMsgID("k"), stored, error, 100));
        QCOMPARE(tracker.Lookup(kAnn, StandardMsgID("k"), stored, 100), MessageTracker::IdLookup::Found);
        // A message of another size under the same id counts as a different one once the row is
        // marked, so it is not taken for relayed.
        QCOMPARE(tracker.Lookup(kAnn, StandardMsgID("k"), stored, 250), MessageTracker::IdLookup::Missing);
    }
    QStringList columns;
    QVERIFY(direct({"SELECT name FROM pragma_table_info('Log') ORDER BY cid"}, &columns));
    // The new columns come last, after those of the form before, whose order is unchanged.
    QCOMPARE(columns, (QStringList{"ID", "Created", "Server", "UserName", "State", "Size", "WholeID"}));
    QStringList ids;
    // Writes as a build of the form before does, naming its five columns. It works only if the two
    // new ones may be left out.
    QVERIFY(direct({QStringLiteral("INSERT INTO Log (ID, Created, Server, UserName, State) "
                                   "VALUES ('%1', 1, 'pop.example.test', 'ann', 0)")
                        .arg(QString::fromLatin1(StandardMsgID("n"))),
                    "SELECT ID || ' ' || State FROM Log WHERE Server = 'pop.example.test' AND UserName = 'ann' "
                    "ORDER BY ID"},
                   &ids));
    const auto row = [](const QByteArray &rawId, int state) {
        return QString::fromLatin1(StandardMsgID(rawId)) + QStringLiteral(" %1").arg(state);
    };
    // Sorted as text: 107, 109 and 110 for k, m and n. The tracker's mark turned k from 1 to 2.
    QCOMPARE(ids, (QStringList{row("k", 2), row("m", 2), row("n", 0)}));
}

// A message identified by its TOP reply has a row of that form tied to the
// row of its whole text: both are marked, and both go, whichever is named.
void TestMessageTracker::formsOfOneMessageGoTogether()
{
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    const QByteArray top = StandardMsgID("top form");
    const QByteArray whole = StandardMsgID("whole form");
    const QByteArray other = StandardMsgID("another message");
    OleDate date = OleDate::fromParts(2009, 3, 1);
    ErrorRecord error;
    // The last argument ties the row to the id of the whole text, and the message can then be
    // found under either id.
    QCOMPARE(tracker.Record(kAnn, top, date, error, whole), MessageTracker::IdRecord::Added);
    QCOMPARE(tracker.Record(kAnn, other, date, error), MessageTracker::IdRecord::Added);
    OleDate stored;
    QCOMPARE(tracker.Lookup(kAnn, whole, stored, 100), MessageTracker::IdLookup::Found);
    QCOMPARE(stored, date);

    // Named by its TOP form alone, with a size of 100.
    QVERIFY(tracker.MarkDeleting(kAnn, top, date, error, 100));
    QCOMPARE(tracker.Lookup(kAnn, whole, stored, 250), MessageTracker::IdLookup::Missing); // marked too
    // This time the whole form is named, and the row of the TOP form must go with it.
    tracker.Remove(kAnn, whole);
    QCOMPARE(tracker.Lookup(kAnn, top, stored, 100), MessageTracker::IdLookup::Missing);
    // A row that was never tied to these two stays, so removal follows the tie and not the
    // account.
    QCOMPARE(tracker.Lookup(kAnn, other, stored, 100), MessageTracker::IdLookup::Found);

    // Found by its whole text first, its TOP form added after.
    QCOMPARE(tracker.Record(kAnn, whole, date, error), MessageTracker::IdRecord::Added);
    // The tie can also be made later. The row of the whole text exists first, and the TOP form
    // joins it.
    QVERIFY(tracker.AddForm(kAnn, top, whole, date, error));
    tracker.Remove(kAnn, top);
    QCOMPARE(tracker.Lookup(kAnn, whole, stored, 100), MessageTracker::IdLookup::Missing);
    QCOMPARE(tracker.Lookup(kAnn, other, stored, 100), MessageTracker::IdLookup::Found);
}

// Rows marked for deletion of which no form is listed any more go; rows of
// kept messages, pending rows and other accounts' rows never do.
void TestMessageTracker::markedRowsOfUnlistedMessages()
{
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    OleDate date = OleDate::fromParts(2009, 3, 1);
    ErrorRecord error;
    // Records an id and marks it at size 100. An empty whole id is passed on as it is, since
    // StandardMsgID() would turn it into "0" and tie the row to that id.
    const auto marked = [&](const TrackedAccount &account, const QByteArray &rawId, const QByteArray &whole = {}) {
        // A copy, because both calls take the date by reference and could change it for the next
        // use.
        OleDate d = date;
        return tracker.Record(account, StandardMsgID(rawId), d, error, whole.isEmpty() ? whole : StandardMsgID(whole))
                   == MessageTracker::IdRecord::Added
               && tracker.MarkDeleting(account, StandardMsgID(rawId), d, error, 100);
    };
    QVERIFY(marked(kAnn, "gone"));
    QVERIFY(marked(kAnn, "listed"));
    QVERIFY(marked(kAnn, "gone top", "gone whole"));
    QVERIFY(marked(kAnn, "top", "whole")); // listed by its whole text alone
    QVERIFY(marked(kBob, "gone"));
    QCOMPARE(tracker.Record(kAnn, StandardMsgID("kept"), date, error), MessageTracker::IdRecord::Added);
    QVERIFY(tracker.Reserve(kAnn, StandardMsgID("pending"), error));

    // The count is in rows, not messages: "gone", "gone top" and "gone whole" make 3.
    QCOMPARE(tracker.RemoveMarkedUnlisted(kAnn, {StandardMsgID("listed"), StandardMsgID("whole")}), 3);

    const auto lookUp = [&](const TrackedAccount &account, const QByteArray &rawId) {
        OleDate stored;
        return tracker.Lookup(account, StandardMsgID(rawId), stored, 100);
    };
    using enum MessageTracker::IdLookup;
    for (const char *gone : {"gone", "gone top", "gone whole"})
        QCOMPARE(lookUp(kAnn, gone), Missing);
    // "top" is not in the list itself but stays because its whole form is; "kept" stays because it
    // was never marked.
    for (const char *stays : {"listed", "top", "whole", "kept"})
        QCOMPARE(lookUp(kAnn, stays), Found);
    QCOMPARE(lookUp(kAnn, "pending"), Pending);
    // Bob's row has the same id and is marked too, but the call named ann's account.
    QCOMPARE(lookUp(kBob, "gone"), Found);
}

namespace {
// Shares ann's server, so the rows given to the two accounts differ in the user name only.
const TrackedAccount kDan{"pop.example.test", "dan"};

// Child mode: open (so upgrade) the folder's database for ann and dan.
int upgrade(const QString &folder)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    AppLog().setPath(folder);
    MessageTracker tracker;
    // Set before Open(), which does the upgrade.
    tracker.setEarlierRowOwners({kAnn, kDan});
    tracker.Open(folder, folder);
    // Lets the parent tell an upgrade that did not open the database from one that did.
    return tracker.isOpen() ? 0 : 3;
}

}

// A copy killed while it upgrades leaves the file in the earlier form whole
// or in the present one whole, every id given to each account loaded; the
// next start (two copies at once) upgrades what is left. Where each kill lands depends on the
// machine's speed; any of the two outcomes passes, a mixture never does.
void TestMessageTracker::upgradeKilledMidway()
{
    // Enough rows that the upgrade takes some time, so a kill can land inside it.
    constexpr int kRows = 20000;
    QStringList earlier;
    QStringList given;
    for (int id = 1; id <= kRows; ++id) {
        earlier << QString::number(id);
        given << QStringLiteral("%1 pop.example.test ann").arg(id) << QStringLiteral("%1 pop.example.test dan").arg(id);
    }
    // Sorted as text to match ORDER BY on a text column, where "10" comes before "2".
    earlier.sort();
    given.sort();
    int leftEarlier = 0;
    int leftGiven = 0;
    // The wait before the kill grows by 15 ms a round, from 0 up to 165 ms.
    for (int round = 0; round < 12; ++round) {
        QTemporaryDir folder;
        const QString file = dbFile(folder.path());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("CREATE TABLE Log (ID TEXT NOT NULL PRIMARY KEY CHECK (ID <> ''), Created REAL)"));
            // One transaction for all the inserts; otherwise each of the 20000 would be committed
            // on its own, which is far slower.
            QVERIFY(db.transaction());
            QVERIFY(q.prepare("INSERT INTO Log VALUES (?, 40000)"));
            for (const QString &id : std::as_const(earlier)) {
                q.addBindValue(id);
                QVERIFY(q.exec());
            }
            QVERIFY(db.commit());
            db.close();
        }
        QSqlDatabase::removeDatabase("earlier");

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--upgrade", folder.path()});
        QVERIFY(child.waitForStarted(30000));
        // The kill's moment, later with each round; the child may end first.
        if (!child.waitForFinished(round * 15)) {
            // The child cannot catch this signal, so it has no chance to finish or clean up.
            child.kill();
            QVERIFY(child.waitForFinished(30000));
        }
        // Read before any other copy is started, to see the file just as the kill left it.
        const QStringList rows = rowsOfEitherForm(file);
        // The full lists are compared, so a single missing or extra row counts as neither form.
        if (rows == earlier)
            ++leftEarlier;
        else if (rows == given)
            ++leftGiven;
        else
            QFAIL(qPrintable(QStringLiteral("round %1: neither form whole, %2 rows, the first \"%3\"")
                                     .arg(round)
                                     .arg(rows.size())
                                     .arg(rows.value(0))));

        // Two copies on the folder: one upgrades, the other finds it done.
        QProcess next[2];
        // Both are started before either is waited for, so that their upgrades can overlap.
        for (QProcess &copy : next) {
            copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            copy.start(QCoreApplication::applicationFilePath(), {"--upgrade", folder.path()});
        }
        for (QProcess &copy : next) {
            QVERIFY(copy.waitForFinished(120000));
            QCOMPARE(copy.exitCode(), 0);
        }
        // 20000 ids for each of two accounts, once each: the second copy must not give them out
        // again.
        QCOMPARE(rowsOfEitherForm(file), given);
    }
    // For information only. How the rounds divide depends on timing, so neither number is checked.
    qInfo("left in the earlier form: %d, upgraded: %d", leftEarlier, leftGiven);
}

void TestMessageTracker::processesCreatingAtOnce()
{
    // Copies started together on a fresh data folder: each one either makes
    // the database or uses the one another made, and records its row.
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir folder;
        std::vector<std::unique_ptr<QProcess>> children;
        // The six children share a folder but record different ids, so every one of them must add
        // a row.
        for (int i = 0; i < 6; ++i) {
            children.push_back(std::make_unique<QProcess>());
            children.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            children.back()->start(QCoreApplication::applicationFilePath(),
                                   {"--add-then-die", folder.path(), QStringLiteral("uid-%1").arg(i), "exit"});
        }
        for (auto &child : children) {
            QVERIFY(child->waitForFinished(120000));
            QCOMPARE(child->exitCode(), 0);
        }
        // A child that replaced another's database would take that one's row with it, and fewer
        // than 6 would remain.
        QCOMPARE(rowsIn(dbFile(folder.path())).size(), 6);
        // Listed after the rows are read: the children end without closing the database, and
        // SQLite clears its side files when the last connection closes.
        QCOMPARE(QDir(folder.path()).entryList({"MessageLog.mdb*"}, QDir::Files), QStringList{"MessageLog.mdb"});
    }
}

namespace {
// The id of a process that has ended.
qint64 endedProcess()
{
    QProcess child;
    // A standard command that does nothing and ends at once.
    child.start("true", QStringList());
    if (!child.waitForStarted(30000))
        return 0;
    // Taken before the wait, because QProcess no longer reports the id of a process that has
    // finished.
    const qint64 pid = child.processId();
    child.waitForFinished(30000);
    return pid;
}
}

void TestMessageTracker::leftoversOfKilledCreation_data()
{
    QTest::addColumn<QString>("owner"); // whose files: "ended", "running"
    QTest::addColumn<QStringList>("suffixes");
    QTest::addColumn<int>("hoursUnchanged");
    QTest::addColumn<bool>("removed");
    // The work file of a creation and the side files SQLite may put beside it.
    const QStringList all{".new", ".new-wal", ".new-shm", ".new-journal"};
    QTest::newRow("creation killed, fresh") << "ended" << all << 0 << false;
    // With the row below this encloses the limit of one day: 23 hours keeps the files, 25 removes
    // them.
    QTest::newRow("creation killed, 23 hours") << "ended" << all << 23 << false;
    QTest::newRow("creation killed, a day") << "ended" << all << 25 << true;
    QTest::newRow("creation running, fresh") << "running" << QStringList{".new", ".new-wal"} << 0 << false;
    // Removed although the process in the name is running: age alone decides.
    QTest::newRow("creation running, a day") << "running" << QStringList{".new", ".new-wal"} << 25 << true;
    // Names that merely resemble a work file are kept at any age.
    QTest::newRow("not the program's, a day") << "ended" << QStringList{".new.bak", ".old", ".new-wal2"} << 25
                                              << false;
}

// A creation killed midway leaves its work files; the next open removes
// them once they have not changed for a day, and nothing else. A creation
// in another pid namespace or on another machine is not seen from here, so
// the pid in the name proves nothing.
void TestMessageTracker::leftoversOfKilledCreation()
{
    QFETCH(QString, owner);
    QFETCH(QStringList, suffixes);
    QFETCH(int, hoursUnchanged);
    QFETCH(bool, removed);
    const qint64 pid = owner == "ended" ? endedProcess() : QCoreApplication::applicationPid();
    // endedProcess() gives 0 when the command could not be started, and the planted names would
    // then be of no use.
    QVERIFY(pid > 0);
    QStringList planted;
    for (const QString &suffix : suffixes) {
        // The name is made of the database name, the process id, eight hex digits and the suffix,
        // such as MessageLog.mdb.1234-0badc0de.new.
        planted << QStringLiteral("MessageLog.mdb.%1-0badc0de%2").arg(pid).arg(suffix);
        QFile file(QDir(m_data->path()).filePath(planted.last()));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The files are new, so the clock of the clean-up is moved ahead instead: 25 hours are 90000
    // seconds. This must be in place before Open(), which does the removing.
    const ScopedSweepClockShift later(qint64(hoursUnchanged) * 3600);
    MessageTracker tracker(m_clock);
    tracker.Open(m_exe->path(), m_data->path());
    QVERIFY(tracker.isOpen());
    QStringList expected = removed ? QStringList() : planted;
    expected << "MessageLog.mdb";
    // entryList() sorts by name, so the expected names are sorted as well.
    expected.sort();
    // The tracker is still open, but its own side files continue with a hyphen, as in
    // "MessageLog.mdb-wal", and match neither pattern.
    QCOMPARE(QDir(m_data->path()).entryList({"MessageLog.mdb", "MessageLog.mdb.*"}, QDir::Files), expected);
}

// Written out instead of using a QtTest macro because this program also serves as its own child
// process.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child modes are checked before QtTest sees the arguments, which it would not understand.
    // The count includes the program name: mode, folder, id and way to die make 5.
    if (argc == 5 && qstrcmp(argv[1], "--add-then-die") == 0)
        return addThenDie(QString::fromLocal8Bit(argv[2]), argv[3], argv[4]);
    if (argc == 3 && qstrcmp(argv[1], "--upgrade") == 0)
        return upgrade(QString::fromLocal8Bit(argv[2]));
    TestMessageTracker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagetracker.moc"
