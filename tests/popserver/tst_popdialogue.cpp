/*
 * Drives the POP3 dialogue by passing it command lines and compares the octets it answers, and
 * what is left of the maildrop, with tables of expected values. A test fills a folder or an
 * in-memory maildrop, logs in through Run, sends commands and, in several cases, changes files
 * between them. Login reads the list of messages and QUIT carries out the deletions, so the moment
 * at which a test touches a file is part of what it checks. The helpers in the unnamed namespaces
 * stand in for the server: Run settles the password and drains the bodies. The folder is made anew
 * for each run, while the message constants are shared, so their sizes recur in many tables.
 */
#include "support/MemoryMaildrop.h"
#include "popserver/MaildropFiles.h"
#include "popserver/POPDialogue.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <cstdio>
#include <ctime>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The POP3 dialogue as a state machine, without a socket: command lines in,
// replies out, over a maildrop folder of .eml files.
class TestPopDialogue : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before each data row, so a test may
    // delete or rewrite messages without spoiling the next one.
    void init();

    // Qt Test pairs a slot with the one of the same name plus "_data" and runs that first to fill
    // the table, so both must be renamed together.
    void authorization_data();
    void authorization();
    void transaction_data();
    void transaction();
    void quitCommitsMarksAndRenumbers();
    void marksWithoutQuitDeleteNothing();
    void emptyMaildrop_data();
    void emptyMaildrop();
    void failedDeletionSaysSo();
    void deletesOnlyTheFileListed_data();
    void deletesOnlyTheFileListed();
    void unreadableFiles();
    void userCannotLeaveTheRoot();
    void tooLongLine();
    void atMost32767Messages();
    void collidingUidsStayApart();
    void uidsKeptAsFilesArrive_data();
    void uidsKeptAsFilesArrive();
    void retrServesTheListedFileOnly_data();
    void retrServesTheListedFileOnly();
    void cutShortWhileSentStaysUnfinished_data();
    void cutShortWhileSentStaysUnfinished();
    void anyNameServed_data();
    void anyNameServed();
    void nothingFromOutsideTheMaildrop_data();
    void nothingFromOutsideTheMaildrop();
    void countsKeptWhileFilesUnchanged_data();
    void countsKeptWhileFilesUnchanged();

private:
    // Parent of the users' folders. QTemporaryDir removes the whole tree when the next init()
    // replaces it or the test object goes.
    std::unique_ptr<QTemporaryDir> m_root;
    // Lives as long as the test object, so one instance serves many tests in turn.
    // countsKeptWhileFilesUnchanged makes its own, because it needs another clock.
    FileSystemMaildrop m_disk;
};

namespace {
// The three sizes add up to 22 + 17 + 27 = 66, the total in the STAT rows, so changing a message
// means changing the tables too.
const QByteArray kOne = "Subject: one\r\n\r\nbody\r\n";              // 22 octets
// Begins with a dot, has a line that is one dot, and lacks a final line end. The listed size is 15
// + 2 = 17: the added CR LF counts, the two dots that RETR puts in front do not.
const QByteArray kTwo = ".dot\r\n\r\n.\r\nlast";                      // 15 + CR LF
const QByteArray kThree = "Subject: three\r\n\r\nx\r\ny\r\nz\r\n";    // 27 octets

// WriteOnly empties an existing file and writes into that same file, which is what the "rewrite"
// cases rely on. The file is closed on return, so the octets are out before the caller goes on.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Everything the dialogue answers to `commands`, bodies included; a PASS is
// taken when its password is "secret".
QByteArray Run(POPDialogue &dialogue, const QByteArrayList &commands)
{
    QByteArray sent;
    for (const QByteArray &command : commands) {
        // A PASS may come back undecided, with checkPassword set and the password in the reply.
        // finishLogin then turns the verdict into the reply that counts, and the first one is
        // dropped.
        POPReply reply = dialogue.handleLine(command);
        if (reply.checkPassword)
            reply = dialogue.finishLogin(reply.password == "secret");
        sent += reply.text;
        // A reply without a message has no body. Otherwise the pieces are pulled until atEnd(), so
        // `sent` holds the stuffed dots and the closing "." as well.
        while (reply.body && !reply.body->atEnd())
            sent += reply.body->next();
    }
    return sent;
}

// A file whose name is any bytes, not only valid text.
bool WriteRawName(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    // Only the folder goes through encodeName. The name's octets are appended as they are, because
    // a QString cannot carry a lone 0xE9 to UTF-8 and back unchanged.
    const int fd = ::open(QFile::encodeName(folder) + '/' + name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure. The result is kept until after the close below, so the
    // descriptor is given back in either case.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// lstat looks at the entry itself, so a link with no target would still count as present. Any
// error counts as absent.
bool RawNameExists(const QString &folder, const QByteArray &name)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(folder) + '/' + name, &info) == 0;
}

// Ends the last line too: {"+OK", "."} gives "+OK\r\n.\r\n". Message bodies bring their own line
// ends and are therefore added outside the call.
QByteArray Lines(const QByteArrayList &lines) { return lines.join("\r\n") + "\r\n"; }

// A made id: `prefix`, "-" and 16 hex digits of a SHA-256 of the name.
QByteArray MadeId(const QByteArray &prefix, const QByteArray &name)
{
    // The whole name is hashed, ending included, so "3.eml" and "3.EML" get different digits. The
    // "-" and the digits take 17 octets, which leaves 53 for the prefix in an id of at most 70.
    return prefix + '-' + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16);
}

// The id of "2 b.EML": not its own id, so made from its bytes.
const QByteArray kUid2 = MadeId("20b", "2 b.EML");

// Nanoseconds since the epoch, the unit in which countsKeptWhileFilesUnchanged hands its clock to
// FileSystemMaildrop.
qint64 WallClockNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are widened before the multiplication, so the product is worked out in 64 bits
    // whatever the width of time_t.
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Until the file system's clock, which stamps change times, has passed the
// file's change time: a change from now on gives it a later one.
bool WaitPastChangeTime(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The coarse clock moves in ticks, and two changes within one tick get the same stamp. Hence
    // the strict comparison: for a change at 10.004 s, a clock still showing 10.004 s is not
    // enough. After 5 seconds the wait gives up and returns false.
    return QTest::qWaitFor([&] {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > info.st_ctim.tv_sec || (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec);
    }, 5000);
}

// Run answers the PASS itself, so these two lines take a dialogue made for "alice" all the way to
// the Transaction state.
const QByteArrayList kLogin{"USER alice", "PASS secret"};
const QByteArray kLoggedIn = Lines({"+OK password required for alice", "+OK maildrop active"});
}

void TestPopDialogue::init()
{
    // The new folder is made before the old one is destroyed, so the two cannot share a path.
    m_root = std::make_unique<QTemporaryDir>();
    const QString box = m_root->filePath(QStringLiteral("alice"));
    QVERIFY(QDir().mkpath(box));
    QVERIFY(WriteFile(box + QStringLiteral("/1.eml"), kOne));
    // The capitals in the ending do not keep it from being listed, but together with the blank
    // they mean that its id has to be made.
    QVERIFY(WriteFile(box + QStringLiteral("/2 b.EML"), kTwo));
    QVERIFY(WriteFile(box + QStringLiteral("/3.eml"), kThree));
    // Must be neither listed nor deleted: STAT counts three messages, while the checks of the
    // folder find four files.
    QVERIFY(WriteFile(box + QStringLiteral("/notes.txt"), "not a message"));
}

void TestPopDialogue::authorization_data()
{
    // QFETCH and QTEST look a column up by name and exact type, so a changed type here must be
    // changed in the test function too.
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<bool>("transaction");
    QTest::newRow("quit") << QByteArrayList{"QUIT"} << Lines({"+OK bye"}) << false;
    QTest::newRow("login") << kLogin << kLoggedIn << true;
    QTest::newRow("any letter case") << QByteArrayList{"user alice", "Pass secret"} << kLoggedIn << true;
    // The refused USER leaves no name behind, so the right password afterwards is refused as well.
    QTest::newRow("user name case counts") << QByteArrayList{"USER Alice", "PASS secret"}
                                           << Lines({"-ERR unknown user", "-ERR invalid login - try again"}) << false;
    QTest::newRow("password case counts") << QByteArrayList{"USER alice", "PASS Secret"}
                                          << Lines({"+OK password required for alice", "-ERR invalid login - try again"})
                                          << false;
    QTest::newRow("PASS before USER") << QByteArrayList{"PASS secret"} << Lines({"-ERR invalid login - try again"}) << false;
    // The refused PASS clears the name. The second PASS is right, yet it gets the same answer as
    // one sent without any USER.
    QTest::newRow("wrong password forgets the user")
        << QByteArrayList{"USER alice", "PASS nope", "PASS secret"}
        << Lines({"+OK password required for alice", "-ERR invalid login - try again", "-ERR invalid login - try again"})
        << false;
    // "bob" is refused without overwriting "alice", so the password is still checked for the name
    // accepted before.
    QTest::newRow("later unknown USER keeps the name")
        << QByteArrayList{"USER alice", "USER bob", "PASS secret"}
        << Lines({"+OK password required for alice", "-ERR unknown user", "+OK maildrop active"}) << true;
    // The trailing blank belongs to the password. If the line were trimmed, "secret " would log
    // in.
    QTest::newRow("password with blanks is whole") << QByteArrayList{"USER alice", "PASS secret "}
                                                   << Lines({"+OK password required for alice", "-ERR invalid login - try again"})
                                                   << false;
    QTest::newRow("APOP") << QByteArrayList{"APOP alice 0123"} << Lines({"-ERR APOP not supported"}) << false;
    QTest::newRow("empty line") << QByteArrayList{""} << Lines({"-ERR Unknown command"}) << false;
    // STAT exists only after login. Before it, the reply is the one given for a word that is no
    // command at all.
    QTest::newRow("transaction command") << QByteArrayList{"STAT"} << Lines({"-ERR Unknown command"}) << false;
    QTest::newRow("leading blank") << QByteArrayList{" USER alice"} << Lines({"-ERR Unknown command"}) << false;
}

void TestPopDialogue::authorization()
{
    QFETCH(QByteArrayList, commands);
    QFETCH(bool, transaction);
    // The arguments are the one user name the dialogue accepts, the folder above the user folders,
    // and the access to files. Messages are thus read from m_root/alice.
    POPDialogue dialogue("alice", m_root->path(), m_disk);
    QTEST(Run(dialogue, commands), "replies");
    // The state is checked beside the text, since a "+OK" alone does not prove that the login took
    // effect.
    QCOMPARE(dialogue.state() == POPDialogue::State::Transaction, transaction);
}

void TestPopDialogue::transaction_data()
{
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("replies");
    QTest::newRow("STAT") << QByteArrayList{"STAT"} << Lines({"+OK 3 66"});
    QTest::newRow("LIST") << QByteArrayList{"list"} << Lines({"+OK", "1 22", "2 17", "3 27", "."});
    QTest::newRow("LIST n") << QByteArrayList{"LIST 2"} << Lines({"+OK 2 17"});
    // "02" is read as the number 2, giving 17 octets, but the reply repeats the argument as it was
    // typed.
    QTest::newRow("LIST quotes the argument") << QByteArrayList{"LIST 02"} << Lines({"+OK 02 17"});
    // One number past the end, one below the first, which is 1, and one argument that is no
    // number: all three end in the same reply.
    QTest::newRow("LIST missing")
        << QByteArrayList{"LIST 4", "LIST 0", "LIST x"}
        << Lines({"-ERR Message doesn't exist or is marked for deletion", "-ERR Message doesn't exist or is marked for deletion",
                  "-ERR Message doesn't exist or is marked for deletion"});
    // "1.eml" and "3.eml" give their names without the ending as ids, while the middle message
    // needs a made one.
    QTest::newRow("UIDL") << QByteArrayList{"UIDL"} << Lines({"+OK", "1 1", "2 " + kUid2, "3 3", "."});
    QTest::newRow("UIDL n") << QByteArrayList{"UIDL 2", "UIDL 9"}
                            << Lines({"+OK 2 " + kUid2, "-ERR Message doesn't exist or is marked for deletion"});
    QTest::newRow("RETR") << QByteArrayList{"RETR 1"} << "+OK\r\n" + kOne + ".\r\n";
    // The lines ".dot" and "." each gain a dot, and "last" gains its CR LF, so that the closing
    // "." stands on a line of its own.
    QTest::newRow("RETR stuffs and ends the last line")
        << QByteArrayList{"RETR 2"} << QByteArray("+OK\r\n..dot\r\n\r\n..\r\nlast\r\n.\r\n");
    QTest::newRow("RETR missing") << QByteArrayList{"RETR 4", "RETR abc"}
                                  << Lines({"-ERR Message 4 doesn't exist", "-ERR Message abc doesn't exist"});
    // The header, the empty line and one body line are sent. "y" and "z" stay out, and the closing
    // "." follows as for RETR.
    QTest::newRow("TOP") << QByteArrayList{"TOP 3 1"} << QByteArray("+OK\r\nSubject: three\r\n\r\nx\r\n.\r\n");
    // "1" is taken both as the message number and as the line count. The message has a single body
    // line, so the reply equals that of RETR 1.
    QTest::newRow("TOP one argument serves as both") << QByteArrayList{"TOP 1"} << "+OK\r\n" + kOne + ".\r\n";
    QTest::newRow("TOP bad count") << QByteArrayList{"TOP 3 many"} << Lines({"-ERR Invalid line count many"});
    QTest::newRow("TOP missing") << QByteArrayList{"TOP 5 1"} << Lines({"-ERR Message 5 doesn't exist"});
    // RETR, TOP and DELE tell a marked message from a missing one, as 1 and 7 show. LIST and UIDL
    // use one text for both.
    QTest::newRow("DELE refuses the marked")
        << QByteArrayList{"DELE 1", "RETR 1", "TOP 1 0", "DELE 1", "LIST 1", "UIDL 1", "DELE 7"}
        << Lines({"+OK Message 1 deleted", "-ERR Message 1 marked for deletion", "-ERR Message 1 marked for deletion",
                  "-ERR Message 1 marked for deletion", "-ERR Message doesn't exist or is marked for deletion",
                  "-ERR Message doesn't exist or is marked for deletion", "-ERR Message 7 doesn't exist"});
    // The size left is 66 - 17 = 49. Messages 1 and 3 keep their numbers while 2 is marked, as
    // numbers change only with the update at QUIT.
    QTest::newRow("marked left out of STAT, LIST, UIDL")
        << QByteArrayList{"DELE 2", "STAT", "LIST", "UIDL"}
        << Lines({"+OK Message 2 deleted", "+OK 2 49", "+OK", "1 22", "3 27", ".", "+OK", "1 1", "3 3", "."});
    QTest::newRow("RSET serves them again")
        << QByteArrayList{"DELE 1", "RSET", "STAT", "RETR 1"}
        << Lines({"+OK Message 1 deleted", "+OK RSET", "+OK 3 66", "+OK"}) + kOne + ".\r\n";
    QTest::newRow("NOOP") << QByteArrayList{"noop"} << Lines({"+OK NOOP"});
    // After login the refusal reads "bad command" where it was "Unknown command" before, and USER
    // and PASS are no longer accepted.
    QTest::newRow("bad commands") << QByteArrayList{"USER alice", "PASS secret", "APOP a b", "", "CAPA"}
                                  << Lines({"-ERR bad command", "-ERR bad command", "-ERR bad command", "-ERR bad command",
                                            "-ERR bad command"});
}

void TestPopDialogue::transaction()
{
    QFETCH(QByteArrayList, commands);
    POPDialogue dialogue("alice", m_root->path(), m_disk);
    // Compared here so that a failed login shows up as such and not as a wrong reply to the row's
    // commands.
    QCOMPARE(Run(dialogue, kLogin), kLoggedIn);
    QTEST(Run(dialogue, commands), "replies");
}

void TestPopDialogue::quitCommitsMarksAndRenumbers()
{
    POPDialogue dialogue("alice", m_root->path(), m_disk);
    Run(dialogue, kLogin);
    // Marked in falling order, so the update must not depend on the order in which the marks were
    // set.
    QCOMPARE(Run(dialogue, {"DELE 3", "DELE 1"}), Lines({"+OK Message 3 deleted", "+OK Message 1 deleted"}));
    const QString box = m_root->filePath(QStringLiteral("alice"));
    // DELE has only set a mark so far, and the file has to be there until QUIT.
    QVERIFY(QFile::exists(box + QStringLiteral("/1.eml")));

    // Sent without Run, which would return the text alone and lose the `close` flag.
    POPReply quit = dialogue.handleLine("QUIT");
    QCOMPARE(quit.text, QByteArray("+OK bye\r\n"));
    QVERIFY(quit.close);
    // entryList sorts by name, which fixes the order of the expected list.
    QCOMPARE(QDir(box).entryList(QDir::Files), (QStringList{"2 b.EML", "notes.txt"}));
    // The one message left is number 1 now.
    QCOMPARE(Run(dialogue, {"STAT", "LIST", "UIDL 1"}), Lines({"+OK 1 17", "+OK", "1 17", ".", "+OK 1 " + kUid2}));
}

void TestPopDialogue::marksWithoutQuitDeleteNothing()
{
    {
        // The block ends the dialogue with message 2 still marked and no QUIT given, as when a
        // connection drops. Its destruction must not delete anything.
        POPDialogue dialogue("alice", m_root->path(), m_disk);
        Run(dialogue, kLogin);
        Run(dialogue, {"DELE 1", "DELE 2", "DELE 3", "RSET", "DELE 2"});
    }
    // Three messages and "notes.txt".
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("alice"))).entryList(QDir::Files).size(), 4);
    // The other way to delete nothing: RSET takes the mark back, so the QUIT that follows has
    // nothing to remove.
    POPDialogue rset("alice", m_root->path(), m_disk);
    Run(rset, kLogin);
    Run(rset, {"DELE 1", "RSET"});
    QCOMPARE(Run(rset, {"QUIT"}), Lines({"+OK bye"}));
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("alice"))).entryList(QDir::Files).size(), 4);
}

void TestPopDialogue::emptyMaildrop_data()
{
    QTest::addColumn<QString>("user");
    QTest::newRow("empty folder") << "bob";
    QTest::newRow("no folder") << "carol";
}

void TestPopDialogue::emptyMaildrop()
{
    QFETCH(QString, user);
    // Made for both rows, while "carol" never gets a folder. A missing folder must still let the
    // user log in and look like an empty maildrop.
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("bob"))));
    POPDialogue dialogue(user.toUtf8(), m_root->path(), m_disk);
    Run(dialogue, {"USER " + user.toUtf8(), "PASS secret"});
    QCOMPARE(dialogue.state(), POPDialogue::State::Transaction);
    // With no messages, LIST still gives an empty listing ended by ".", but UIDL, RETR and TOP
    // answer with an error whether or not a number is given. DELE names the number instead.
    QCOMPARE(Run(dialogue, {"STAT", "LIST", "UIDL", "UIDL 1", "RETR 1", "TOP 1 1", "DELE 1", "QUIT"}),
             Lines({"+OK 0 0", "+OK", ".", "-ERR No messages", "-ERR No messages", "-ERR No messages", "-ERR No messages",
                    "-ERR Message 1 doesn't exist", "+OK bye"}));
}

void TestPopDialogue::failedDeletionSaysSo()
{
    // A file that cannot be deleted: the others still go, and the client is told.
    MemoryMaildrop files;
    // The keys are full paths made of the root "/m", the user and the file name. Nothing here
    // touches the disk.
    files.files = {{"/m/alice/a.eml", kOne}, {"/m/alice/b.eml", kTwo}, {"/m/alice/c.eml", kThree}};
    files.undeletable.insert(QStringLiteral("/m/alice/a.eml"));
    POPDialogue dialogue("alice", QStringLiteral("/m"), files);
    Run(dialogue, kLogin);
    Run(dialogue, {"DELE 1", "DELE 3"});
    // "a.eml" is the first of the two marked and fails, so this also checks that the update goes
    // on to "c.eml" before it reports.
    QCOMPARE(Run(dialogue, {"QUIT"}), Lines({"-ERR some deleted messages not removed"}));
    QCOMPARE(files.files.keys(), (QStringList{"/m/alice/a.eml", "/m/alice/b.eml"}));
    // The failed update still renews the list: "a" is there again without its mark, and "b" keeps
    // number 2.
    QCOMPARE(Run(dialogue, {"UIDL"}), Lines({"+OK", "1 a", "2 b", "."}));
}

void TestPopDialogue::deletesOnlyTheFileListed_data()
{
    // What happens to "1.eml" between its RETR and the QUIT.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("nothing") << "" << QByteArray("+OK bye");
    QTest::newRow("another message moved onto it") << "move" << QByteArray("-ERR some deleted messages not removed");
    QTest::newRow("rewritten in place") << "rewrite" << QByteArray("-ERR some deleted messages not removed");
    // The client wanted the message gone and it is, so a file that is missing at the update does
    // not count as a failure.
    QTest::newRow("gone already") << "remove" << QByteArray("+OK bye");
}

void TestPopDialogue::deletesOnlyTheFileListed()
{
    // The update deleted whatever file had the name: a message another
    // writer moved onto a listed name went without ever being served.
    QFETCH(QString, change);
    QFETCH(QByteArray, reply);
    const QString box = m_root->filePath(QStringLiteral("alice"));
    const QString path = box + QStringLiteral("/1.eml");
    const QByteArray other = "Subject: other\r\n\r\nnever served\r\n";
    POPDialogue dialogue("alice", m_root->path(), m_disk);
    Run(dialogue, kLogin);
    QCOMPARE(Run(dialogue, {"RETR 1"}), "+OK\r\n" + kOne + ".\r\n");
    if (change == QLatin1String("move")) {
        QVERIFY(WriteFile(box + QStringLiteral("/incoming"), other));
        // ::rename puts the new file in place of the old one in a single step, whereas
        // QFile::rename refuses a target that exists.
        QVERIFY(::rename(QFile::encodeName(box + QStringLiteral("/incoming")).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (change == QLatin1String("rewrite")) {
        // Without the wait, the rewrite could fall in the same clock tick as the creation and
        // leave the change time as the login saw it.
        QVERIFY(WaitPastChangeTime(path));
        QVERIFY(WriteFile(path, other));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    }
    // Message 3 is marked after the changed one, so its deletion shows that a refusal for message
    // 1 does not stop the update.
    QCOMPARE(Run(dialogue, {"DELE 1", "DELE 3", "QUIT"}), Lines({"+OK Message 1 deleted", "+OK Message 3 deleted"}) + reply + "\r\n");
    QVERIFY(!QFile::exists(box + QStringLiteral("/3.eml"))); // the others still go
    QFile left(path);
    // In these two rows nothing may be left under the name. In the others the newcomer has to
    // survive with all its octets.
    if (change.isEmpty() || change == QLatin1String("remove")) {
        QVERIFY(!left.exists());
    } else {
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll(), other);
    }
}

void TestPopDialogue::unreadableFiles()
{
    // One that cannot be opened at the load gets no number; one that goes
    // after the load is refused at RETR, before any "+OK".
    MemoryMaildrop files;
    files.files = {{"/m/alice/a.eml", kOne}, {"/m/alice/b.eml", kTwo}, {"/m/alice/c.eml", kThree}};
    // Set before the login, so the load skips "a.eml" and the numbers close up: "b" is 1 and "c"
    // is 2.
    files.unreadable.insert(QStringLiteral("/m/alice/a.eml"));
    POPDialogue dialogue("alice", QStringLiteral("/m"), files);
    Run(dialogue, kLogin);
    QCOMPARE(Run(dialogue, {"UIDL"}), Lines({"+OK", "1 b", "2 c", "."}));
    // The dialogue works on this same object, so the file turns unreadable under a session that
    // has already listed it as number 2.
    files.unreadable.insert(QStringLiteral("/m/alice/c.eml"));
    QCOMPARE(Run(dialogue, {"RETR 2", "TOP 2 0"}),
             Lines({"-ERR Message 2 can't be read", "-ERR Message 2 can't be read"}));
}

void TestPopDialogue::userCannotLeaveTheRoot()
{
    const QString outside = m_root->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(WriteFile(outside + QStringLiteral("/secret.eml"), "x"));
    // The dialogue is made for the very name the client sends, so the refusal cannot come from a
    // mismatch. With alice's folder as the root, "../outside" would otherwise lead to
    // "secret.eml".
    for (const QByteArray &user : {QByteArray(".."), QByteArray("../outside"), QByteArray("alice/..")}) {
        POPDialogue dialogue(user, m_root->filePath(QStringLiteral("alice")), m_disk);
        QCOMPARE(Run(dialogue, {"USER " + user, "PASS secret"}),
                 Lines({"-ERR unknown user", "-ERR invalid login - try again"}));
        QCOMPARE(dialogue.state(), POPDialogue::State::Authorization);
    }
}

void TestPopDialogue::tooLongLine()
{
    POPDialogue dialogue("alice", m_root->path(), m_disk);
    // The caller reports an overlong line through a call of its own. The reply is the same before
    // and after login, and the session goes on where it was.
    QCOMPARE(dialogue.handleTooLongLine().text, QByteArray("-ERR Line too long\r\n"));
    Run(dialogue, kLogin);
    QCOMPARE(dialogue.handleTooLongLine().text, QByteArray("-ERR Line too long\r\n"));
    QCOMPARE(dialogue.state(), POPDialogue::State::Transaction);
}

void TestPopDialogue::atMost32767Messages()
{
    MemoryMaildrop files;
    // Two more than can be numbered, so a limit that is off by one shows. The names run from
    // "00000.eml" to "32768.eml", padded so that sorting keeps them in numeric order.
    for (int i = 0; i < 32769; ++i)
        files.listed.append(QStringLiteral("%1.eml").arg(i, 5, 10, QLatin1Char('0')));
    POPDialogue dialogue("alice", QStringLiteral("/m"), files);
    Run(dialogue, kLogin);
    QCOMPARE(Run(dialogue, {"STAT", "UIDL 32767", "UIDL 32768", "LIST 32767"}),
             Lines({"+OK 32767 0", "+OK 32767 32766", "-ERR Message doesn't exist or is marked for deletion", "+OK 32767 0"}));
    // Listed in full: a 16-bit count wrapped after the last number.
    QByteArrayList list{"+OK"}, uidl{"+OK"};
    // Numbers start at 1 and names at 0, so message n has the id n - 1 in five digits: message 1
    // is "00000" and message 32767 is "32766".
    for (int n = 1; n <= 32767; ++n) {
        list.append(QByteArray::number(n) + " 0");
        uidl.append(QByteArray::number(n) + ' ' + QByteArray::number(n - 1).rightJustified(5, '0'));
    }
    list.append(".");
    uidl.append(".");
    QCOMPARE(Run(dialogue, {"LIST"}), Lines(list));
    QCOMPARE(Run(dialogue, {"UIDL"}), Lines(uidl));
    // Checks that the last number can be marked as well, and that the count goes down by one.
    QCOMPARE(Run(dialogue, {"DELE 32767", "STAT", "RSET"}), Lines({"+OK Message 32767 deleted", "+OK 32766 0", "+OK RSET"}));
}

void TestPopDialogue::collidingUidsStayApart()
{
    // "2 b.EML" and "20b.eml" both give "20b"; "3.eml" and "3.EML" both "3".
    const QString box = m_root->filePath(QStringLiteral("alice"));
    QVERIFY(WriteFile(box + QStringLiteral("/20b.eml"), kOne));
    QVERIFY(WriteFile(box + QStringLiteral("/3.EML"), kThree)); // beside "3.eml"
    QByteArray first;
    // Every pass makes a new dialogue and lists the folder again, so the second comparison shows
    // that ids do not change from login to login.
    for (int session = 0; session < 2; ++session) {
        POPDialogue dialogue("alice", m_root->path(), m_disk);
        Run(dialogue, kLogin);
        const QByteArray uidl = Run(dialogue, {"UIDL"});
        QByteArrayList ids = uidl.split('\n');
        QCOMPARE(ids.size(), 8); // "+OK", five messages, "." and the empty rest
        QSet<QByteArray> distinct;
        // Index 0 is the "+OK" line. What follows the first blank is the id, still with its "\r",
        // as the split took away only "\n".
        for (int i = 1; i <= 5; ++i)
            distinct.insert(ids.at(i).mid(ids.at(i).indexOf(' ') + 1));
        QVERIFY2(distinct.size() == 5, uidl.constData());
        QVERIFY2(distinct.contains("1\r"), uidl.constData()); // a unique id stays as it was
        if (session == 0)
            first = uidl;
        else
            QCOMPARE(uidl, first); // the same in the next session
    }
}

namespace {
// Each message's name and the id UIDL gives it, after a login as `user`.
QMap<QByteArray, QByteArray> UidsByName(const QString &root, const QByteArray &user, IMaildropFiles &files)
{
    POPDialogue dialogue(user, root, files);
    Run(dialogue, {"USER " + user, "PASS secret"});
    QMap<QByteArray, QByteArray> uids;
    QByteArrayList lines = Run(dialogue, {"UIDL"}).split('\n');
    for (const QByteArray &line : lines) {
        const QByteArrayList parts = line.trimmed().split(' ');
        // "+OK", "." and the empty rest have one part and are skipped. An id with a blank in it
        // would give three parts and go missing from the map, which the size checks in
        // uidsKeptAsFilesArrive would catch.
        const Maildrop::Message *message = parts.size() == 2 ? dialogue.maildrop().message(parts.at(0).toInt()) : nullptr;
        if (message)
            uids.insert(message->name, parts.at(1));
    }
    return uids;
}

// Longer than the 53 octets that a made id keeps of a name, so two names that begin with it share
// the whole prefix and differ in their digits alone.
const QByteArray kLong61(61, 'l');
}

void TestPopDialogue::uidsKeptAsFilesArrive_data()
{
    // A folder's files, then more that arrive; each file keeps the id it
    // had (`uids`, "*" at the end for a made id: what comes before it, "-"
    // and the digest of its name), and no arrival takes an id that another
    // file had.
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArrayList>("arrivals");
    QTest::addColumn<QByteArrayList>("uids"); // of `before`
    // The whole SHA-1 digest in hex, 40 digits. The rows below build file names from all of it or
    // from its first 8 digits.
    const QByteArray sha1x = QCryptographicHash::hash("x.EML", QCryptographicHash::Sha1).toHex();
    const QByteArray sha1s = QCryptographicHash::hash("s p.eml", QCryptographicHash::Sha1).toHex();
    QTest::newRow("named as the earlier id of x.EML") << QByteArrayList{"x.EML"} << QByteArrayList{"x-" + sha1x.left(8) + ".eml"}
                                                    << QByteArrayList{"x*"};
    QTest::newRow("named as the earlier id of s p.eml") << QByteArrayList{"s p.eml"} << QByteArrayList{"s0p-" + sha1s.left(8) + ".eml"}
                                                      << QByteArrayList{"s0p*"};
    QTest::newRow("named as the earlier whole digest") << QByteArrayList{"x.EML"} << QByteArrayList{"x-" + sha1x + ".eml"}
                                                     << QByteArrayList{"x*"};
    // The arrival's name without ".eml" is exactly the id that "x.EML" already has. The older file
    // must keep it, so the newcomer needs a different one.
    QTest::newRow("named as the id of x.EML") << QByteArrayList{"x.EML"} << QByteArrayList{MadeId("x", "x.EML") + ".eml"}
                                            << QByteArrayList{"x*"};
    // The same pair the other way round: here the file with the look-alike name is first, and its
    // own id is already a made one.
    QTest::newRow("x.EML beside one named as its id")
        << QByteArrayList{"x-" + sha1x.left(8) + ".eml"} << QByteArrayList{"x.EML"} << QByteArrayList{"x-" + sha1x.left(8) + '*'};
    QTest::newRow("zero form arrives") << QByteArrayList{"s p.eml"} << QByteArrayList{"s0p.eml"} << QByteArrayList{"s0p*"};
    QTest::newRow("lower case arrives") << QByteArrayList{"x.EML"} << QByteArrayList{"x.eml"} << QByteArrayList{"x*"};
    // "x.eml" keeps the plain "x". The two newcomers share that prefix and differ only through the
    // digests of their names.
    QTest::newRow("capitals arrive") << QByteArrayList{"x.eml"} << QByteArrayList{"x.EML", "x.Eml"} << QByteArrayList{"x"};
    // The octet 0xE9 becomes "_", so both names give "caf_" and only the digest keeps their ids
    // apart.
    QTest::newRow("look-alike of odd octets arrives") << QByteArrayList{"caf\xe9.eml"} << QByteArrayList{"caf_.eml"}
                                                      << QByteArrayList{"caf_*"};
    // The same first 61 octets of id and the same 8 digits of SHA-1.
    QTest::newRow("long names alike in 8 digits") << QByteArrayList{kLong61 + " 60182.eml"} << QByteArrayList{kLong61 + " 34928.eml"}
                                                  << QByteArrayList{QByteArray(53, 'l') + '*'};
    // Archive names of made ids, 241 octets alike in all but their end.
    const QByteArray archived = QByteArray("60x").repeated(79);
    // The first 53 octets are "60x" 17 times and then "60", so the prefix says nothing about how
    // the name ends.
    QTest::newRow("long archive names") << QByteArrayList{archived + "49.eml"} << QByteArrayList{archived + "50.eml", "51.eml"}
                                        << QByteArrayList{archived.left(53) + '*'};
}

void TestPopDialogue::uidsKeptAsFilesArrive()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArrayList, arrivals);
    QFETCH(QByteArrayList, uids);
    const QString box = m_root->filePath(QStringLiteral("carol"));
    QVERIFY(QDir().mkpath(box));
    for (const QByteArray &name : before)
        QVERIFY(WriteRawName(box, name, "Subject: " + name.toPercentEncoding() + "\r\n\r\nbody\r\n"));
    // The ids are taken in a session of their own before anything arrives. The later session has
    // to reach the same ones from the folder alone.
    const QMap<QByteArray, QByteArray> first = UidsByName(m_root->path(), "carol", m_disk);
    for (const QByteArray &name : arrivals)
        QVERIFY(WriteRawName(box, name, "Subject: " + name.toPercentEncoding() + "\r\n\r\nnew\r\n"));
    const QMap<QByteArray, QByteArray> second = UidsByName(m_root->path(), "carol", m_disk);
    // A message missing from the map would otherwise pass unnoticed, since looking it up gives an
    // empty id in both maps.
    QCOMPARE(first.size(), before.size());
    QCOMPARE(second.size(), before.size() + arrivals.size());
    for (const QByteArray &id : second) {
        QVERIFY2(!id.isEmpty() && id.size() <= 70, id.constData()); // RFC 1939: 1 to 70 octets
        // Where char is signed, an octet such as 0xE9 is negative and fails the lower bound. Where
        // it is unsigned, it fails the upper one.
        for (char c : id)
            QVERIFY2(c >= 0x21 && c <= 0x7E, id.toPercentEncoding().constData());
    }
    const QList<QByteArray> ids = second.values();
    // A set drops duplicates, so equal sizes mean that no two files share an id, the arrivals
    // included.
    QCOMPARE(QSet<QByteArray>(ids.cbegin(), ids.cend()).size(), ids.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const QByteArray &name = before.at(i);
        QCOMPARE(second.value(name), first.value(name)); // kept while files came
        // "x*" for "x.EML" stands for MadeId("x", "x.EML"), while an entry without the star, such
        // as "x", is the id itself.
        QCOMPARE(first.value(name), uids.at(i).endsWith('*') ? MadeId(uids.at(i).chopped(1), name) : uids.at(i));
    }
}

void TestPopDialogue::retrServesTheListedFileOnly_data()
{
    // What happens to "1.eml" between the login and its RETR or TOP.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray changed = "-ERR message changed since it was listed\r\n";
    QTest::newRow("nothing") << "" << QByteArray("RETR 1") << "+OK\r\n" + kOne + ".\r\n";
    QTest::newRow("nothing, TOP") << "" << QByteArray("TOP 1 0") << QByteArray("+OK\r\nSubject: one\r\n\r\n.\r\n");
    QTest::newRow("another file renamed over it") << "move" << QByteArray("RETR 1") << changed;
    QTest::newRow("another file renamed over it, TOP") << "move" << QByteArray("TOP 1 0") << changed;
    QTest::newRow("rewritten in place") << "rewrite" << QByteArray("RETR 1") << changed;
    // A missing file gets another reply than a changed one, so the client can tell the two apart.
    QTest::newRow("gone") << "remove" << QByteArray("RETR 1") << QByteArray("-ERR Message 1 can't be read\r\n");
}

void TestPopDialogue::retrServesTheListedFileOnly()
{
    // RETR opened whatever file had the name: a file renamed over the
    // listed one was sent as that message, 1,317 octets where LIST said 105.
    QFETCH(QString, change);
    QFETCH(QByteArray, command);
    const QString box = m_root->filePath(QStringLiteral("alice"));
    const QString path = box + QStringLiteral("/1.eml");
    const QByteArray other = "Subject: other\r\n\r\nnever listed, and longer than the one that was\r\n";
    POPDialogue dialogue("alice", m_root->path(), m_disk);
    Run(dialogue, kLogin);
    if (change == QLatin1String("move")) {
        QVERIFY(WriteFile(box + QStringLiteral("/incoming"), other));
        QVERIFY(::rename(QFile::encodeName(box + QStringLiteral("/incoming")).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (change == QLatin1String("rewrite")) {
        // The session knows the file as it was at login. A rewrite in the same clock tick might
        // leave its change time equal, so the test waits first.
        QVERIFY(WaitPastChangeTime(path));
        QVERIFY(WriteFile(path, other));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    }
    QTEST(Run(dialogue, {command}), "reply");
    // The refusal concerns one message only: the session stays usable and message 3 comes whole.
    QCOMPARE(Run(dialogue, {"RETR 3"}), "+OK\r\n" + kThree + ".\r\n"); // the others still served
}

void TestPopDialogue::cutShortWhileSentStaysUnfinished_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("finished");
    QTest::newRow("RETR") << QByteArray("RETR 4") << false;
    // Asks for more lines than the shortened file has, so the stream runs into the cut just as
    // RETR does.
    QTest::newRow("TOP past the cut") << QByteArray("TOP 4 100000") << false;
    // The header and 1500 lines make 99406 octets. That has to lie beyond the first piece but
    // before the cut at two chunks, so a change of kChunk may call for another count.
    QTest::newRow("TOP within what is left") << QByteArray("TOP 4 1500") << true; // ends in the second piece
}

void TestPopDialogue::cutShortWhileSentStaysUnfinished()
{
    // A file cut short while it was sent ended with "." as if whole: the
    // client kept half a message.
    QFETCH(QByteArray, command);
    QFETCH(bool, finished);
    // Sorts after the three files from init() and is therefore message 4.
    const QString path = m_root->filePath(QStringLiteral("alice/4.eml"));
    QByteArray big = "Subject: big\r\n\r\n";
    // At least four chunks long, so the cut at two leaves a good part of the file unsent.
    for (int i = 0; big.size() < 4 * MessageStream::kChunk; ++i)
        big += QByteArray::number(i) + ' ' + QByteArray(60, 'b') + "\r\n";
    QVERIFY(WriteFile(path, big));
    POPDialogue dialogue("alice", m_root->path(), m_disk);
    Run(dialogue, kLogin);
    POPReply reply = dialogue.handleLine(command);
    QCOMPARE(reply.text, QByteArray("+OK\r\n"));
    QVERIFY(reply.body);
    // One piece is taken before the cut, so the file is already open and the "+OK" already given.
    // An "-ERR" is no longer possible at that point.
    QByteArray sent = reply.body->next();
    QVERIFY(!reply.body->atEnd());
    QFile file(path);
    // Shortens the same file in place, so the stream that has it open meets the end early.
    // Replacing the file would leave the open one whole.
    QVERIFY(file.resize(2 * MessageStream::kChunk));
    while (!reply.body->atEnd())
        sent += reply.body->next();
    QCOMPARE(reply.body->failed(), !finished);
    // Without the closing "." the client can tell that the message is incomplete. A stream that
    // failed therefore has to end without it.
    QCOMPARE(sent.endsWith("\r\n.\r\n"), finished);
    QVERIFY(sent.size() < big.size());
}

void TestPopDialogue::anyNameServed_data()
{
    // The unique id, or "*" for the id with its odd octets made "_", "-" and
    // 16 digits of a digest of the name's bytes.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("uid");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9-latin1.eml") << QByteArray("caf_-latin1*");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.eml") << QByteArray("caf__*");
    QTest::newRow("tab") << QByteArray("a\tb.eml") << QByteArray("a_b*");
    // A line end copied into the id would split the UIDL reply in two, so each of its two octets
    // turns into "_".
    QTest::newRow("line end") << QByteArray("a\r\nb.EML") << QByteArray("a__b*");
    QTest::newRow("blank") << QByteArray("a b.eml") << QByteArray("a0b*");
    // No odd octet here, but 216 octets are far over the limit of 70, so the name is cut to 53 and
    // gets a digest.
    QTest::newRow("archive's long name") << QByteArray(216, 'm') + ".eml" << QByteArray(53, 'm') + '*';
}

void TestPopDialogue::anyNameServed()
{
    // Names were decoded to text: a name that is not valid UTF-8 was never
    // opened again, and other odd octets went into UIDL as they were.
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, uid);
    if (uid.endsWith('*'))
        uid = MadeId(uid.chopped(1), name);
    const QString box = m_root->filePath(QStringLiteral("bob"));
    QVERIFY(QDir().mkpath(box));
    QVERIFY(WriteRawName(box, name, kOne));
    POPDialogue dialogue("bob", m_root->path(), m_disk);
    Run(dialogue, {"USER bob", "PASS secret"});
    QCOMPARE(Run(dialogue, {"STAT", "UIDL 1", "RETR 1"}), Lines({"+OK 1 22", "+OK 1 " + uid, "+OK"}) + kOne + ".\r\n");
    QCOMPARE(Run(dialogue, {"DELE 1", "QUIT"}), Lines({"+OK Message 1 deleted", "+OK bye"}));
    // The deletion has to reach the file by its raw octets. A name that had gone through text
    // would miss it and leave it in place.
    QVERIFY(!RawNameExists(box, name));
}

void TestPopDialogue::nothingFromOutsideTheMaildrop_data()
{
    // What is put into bob's maildrop beside its one message, and what the
    // session answers then.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("replies");
    // STAT shows whether the extra entry was counted, and RETR 2 whether it can be fetched in
    // spite of that.
    const QByteArrayList look{"STAT", "RETR 2"};
    const QByteArray onlyOne = Lines({"+OK 1 22", "-ERR Message 2 doesn't exist"});
    QTest::newRow("link to a file outside") << "link out" << look << onlyOne;
    // Even a link to a message in the same folder stays out, so that message is not listed twice.
    QTest::newRow("link to a message inside") << "link in" << look << onlyOne;
    QTest::newRow("link to a folder") << "link folder" << look << onlyOne;
    // Opening a FIFO for reading normally waits for a writer, so a dialogue that tried it would
    // hang the test.
    QTest::newRow("FIFO") << "fifo" << look << onlyOne;
    QTest::newRow("message made a link after the load")
        << "swap" << QByteArrayList{"RETR 1", "TOP 1 0"} << Lines({"-ERR Message 1 can't be read", "-ERR Message 1 can't be read"});
    // Links are refused for the entries in a maildrop, not for the maildrop folder itself, which
    // may be kept elsewhere.
    QTest::newRow("maildrop folder itself a link") << "folder link" << QByteArrayList{"STAT", "RETR 1"}
                                                   << Lines({"+OK 1 22", "+OK"}) + kOne + ".\r\n";
}

void TestPopDialogue::nothingFromOutsideTheMaildrop()
{
    // A symbolic link in the maildrop was followed: run as root, a link to
    // /etc/shadow served it. Links are refused when listing and at open.
    QFETCH(QString, setup);
    QFETCH(QByteArrayList, commands);
    const QString outside = m_root->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(WriteFile(outside + QStringLiteral("/secret.eml"), "Subject: secret\r\n\r\nnot for bob\r\n"));
    const QString box = m_root->filePath(QStringLiteral("bob"));
    // In the "folder link" case the message goes into "elsewhere" and "bob" becomes a link to it.
    // In the other cases both paths are the same folder.
    const QString real = m_root->filePath(setup == QLatin1String("folder link") ? QStringLiteral("elsewhere") : QStringLiteral("bob"));
    QVERIFY(QDir().mkpath(real));
    QVERIFY(WriteFile(real + QStringLiteral("/1.eml"), kOne));
    if (setup == QLatin1String("folder link"))
        QVERIFY(QFile::link(real, box));
    else if (setup == QLatin1String("link out"))
        QVERIFY(QFile::link(outside + QStringLiteral("/secret.eml"), box + QStringLiteral("/2.eml")));
    else if (setup == QLatin1String("link in"))
        QVERIFY(QFile::link(box + QStringLiteral("/1.eml"), box + QStringLiteral("/2.eml")));
    else if (setup == QLatin1String("link folder"))
        QVERIFY(QFile::link(outside, box + QStringLiteral("/2.eml")));
    else if (setup == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(box + QStringLiteral("/2.eml")).constData(), 0600) == 0);
    POPDialogue dialogue("bob", m_root->path(), m_disk);
    Run(dialogue, {"USER bob", "PASS secret"});
    QCOMPARE(dialogue.state(), POPDialogue::State::Transaction);
    // Swapped after the login, when message 1 is already listed as an ordinary file. The check at
    // listing time is past, so the one at open has to refuse it.
    if (setup == QLatin1String("swap")) {
        QVERIFY(QFile::remove(box + QStringLiteral("/1.eml")));
        QVERIFY(QFile::link(outside + QStringLiteral("/secret.eml"), box + QStringLiteral("/1.eml")));
    }
    QTEST(Run(dialogue, commands), "replies");
}

namespace {
// The octets this process has read so far.
qint64 OctetsRead()
{
    // "rchar" counts what read calls return, from the page cache or not, so a second read of a
    // cached file still shows.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

bool SetModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    // ReadWrite keeps the contents, where WriteOnly alone would empty the file. Setting the time
    // changes the file's metadata, so its change time moves to the present.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}
}

void TestPopDialogue::countsKeptWhileFilesUnchanged_data()
{
    QTest::addColumn<QString>("change"); // what happens to the file between two logins
    QTest::addColumn<bool>("settled");   // the maildrop's clock a minute on, so that the file counts as old
    QTest::addColumn<bool>("readAgain");
    QTest::newRow("unchanged") << "" << true << false;
    QTest::newRow("rewritten, same size") << "rewrite" << true << true;
    QTest::newRow("appended to") << "append" << true << true;
    QTest::newRow("replaced, same size and time") << "replace" << true << true;
    // Size, modification time and the file itself stay the same, so the change time is all that
    // gives the rewrite away.
    QTest::newRow("rewritten in place, time set back") << "rewrite, time back" << true << true;
    QTest::newRow("modified just now") << "recent" << false << true;
    // The file looks an hour old by its modification time, but its change time is recent. With the
    // clock not moved on, its count may not be kept.
    QTest::newRow("time set back just now") << "" << false << true;
}

void TestPopDialogue::countsKeptWhileFilesUnchanged()
{
    // Every login read the whole maildrop on the serving thread to count
    // the octets it sends: seconds for a large one, the other sessions
    // standing still meanwhile. A count kept by modification time alone
    // outlived a rewrite that set that time back: LIST said one size, RETR
    // sent another.
    QFETCH(QString, change);
    QFETCH(bool, settled);
    QFETCH(bool, readAgain);
    // The clock is handed in so that no test has to wait: 60'000'000'000 ns puts it a minute
    // ahead, and files written just now count as old.
    FileSystemMaildrop disk([settled] { return WallClockNs() + (settled ? 60'000'000'000 : 0); });
    const QString box = m_root->filePath(QStringLiteral("carol"));
    QVERIFY(QDir().mkpath(box));
    const QString path = box + QStringLiteral("/big.eml");
    // Over 4 MiB, so a full read stands far above the 64 KiB limit checked at the end. Each bare
    // LF is sent as CR LF, so the listed size differs from the file's size and cannot be had
    // without reading.
    QByteArray content = "Subject: big\n\n" + QByteArray(4 * 1024 * 1024, 'x'); // LF line ends, as copied in
    for (qsizetype at = 100; at < content.size(); at += 100)
        content[at] = '\n';
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QVERIFY(WriteFile(path, content));
    if (change != QLatin1String("recent"))
        QVERIFY(SetModified(path, old));

    // Each call is a new session, but `disk` is the same, and that is what carries a count from
    // one login to the next.
    const auto octets = [&] {
        POPDialogue dialogue("carol", m_root->path(), disk);
        Run(dialogue, {"USER carol", "PASS secret"});
        return Run(dialogue, {"LIST 1"});
    };
    // Counts from memory through the same MessageOctets. This adds no read calls, so it can run
    // between the two measurements.
    const auto expected = [&] {
        QBuffer buffer(&content);
        buffer.open(QIODevice::ReadOnly);
        return Lines({"+OK 1 " + QByteArray::number(MessageOctets(buffer))});
    };
    QCOMPARE(octets(), expected());

    if (change == QLatin1String("rewrite")) {
        // "\nx" is sent as three octets and "\r\n" as two, although both take two in the file. A
        // stale count would thus be one too high.
        content.replace(content.indexOf("\nx"), 2, "\r\n"); // same size, one octet fewer sent
        QVERIFY(WriteFile(path, content));
        QVERIFY(SetModified(path, old.addSecs(1)));
    } else if (change == QLatin1String("append")) {
        // Here the size changes as well as the time, and the count has to follow the longer
        // content.
        content += "more\n";
        QVERIFY(WriteFile(path, content));
        QVERIFY(SetModified(path, old.addSecs(1)));
    } else if (change == QLatin1String("rewrite, time back")) {
        // As rsync --inplace -t or touch -d leave it: size and modification
        // time as before, other octets.
        QVERIFY(WaitPastChangeTime(path));
        content.replace(content.indexOf("\nx"), 2, "\r\n");
        QVERIFY(WriteFile(path, content));
        QVERIFY(SetModified(path, old));
    } else if (change == QLatin1String("replace")) {
        content.replace(content.indexOf("\nx"), 2, "\r\n");
        // Has no message ending while it is being written, and takes the listed name only through
        // the rename. Its size and modification time match the old file's, but it is a different
        // file.
        const QString next = box + QStringLiteral("/next");
        QVERIFY(WriteFile(next, content));
        QVERIFY(SetModified(next, old));
        QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) == 0);
    }
    // Taken after the change and right before the second login, so neither the first count nor the
    // writing of the file is included.
    const qint64 before = OctetsRead();
    QCOMPARE(octets(), expected());
    const qint64 read = OctetsRead() - before;
    // Reading again means at least the whole file. The margin of 64 KiB otherwise covers the small
    // reads of /proc/self/io and of the login itself.
    QVERIFY2(readAgain ? read >= content.size() : read < 64 * 1024, QByteArray::number(read));
}

// A QCoreApplication is enough here: nothing needs a display, and qWaitFor works without one.
QTEST_GUILESS_MAIN(TestPopDialogue)
#include "tst_popdialogue.moc"
