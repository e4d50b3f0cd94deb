#include "engine/MessageTracker.h"
#include "common/ErrorRecord.h"
#include "common/FileRoutines.h"
#include "common/PrivateFiles.h"
#include "engine/MailDates.h"
#include "logging/clsLogFile.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {
const QString kFileName = QStringLiteral("MessageLog.mdb");
// Days of the years 100 and 9999: anything outside is no date.
constexpr double kFirstDay = -657434.0;
constexpr double kLastDay = 2958466.0;

QString databaseFile(const QString &folder)
{
    return QDir(folder).filePath(kFileName);
}

QString uniqueConnectionName()
{
    static QAtomicInteger<quint32> counter;
    return QStringLiteral("tidewell-tracker-%1").arg(counter.fetchAndAddRelaxed(1));
}

ErrorRecord fromSqlError(const QSqlError &error)
{
    bool ok = false;
    const qint32 number = error.nativeErrorCode().toInt(&ok);
    return ErrorRecord{ok && number != 0 ? number : 1, error.text()};
}

const ErrorRecord kNoDatabase{91, QStringLiteral("Tracking database not open")};

// The query as the log shows it; the statement itself binds the id.
QString selectText(const QByteArray &id)
{
    return QStringLiteral("SELECT * FROM Log WHERE ID='") + QString::fromLatin1(id) + QStringLiteral("';");
}

// A row's state: written before the relay, marked after it, and marked
// again right before the message is deleted on the server.
enum RowState { Pending = 0, Relayed = 1, Deleting = 2 };

// One row per account and id; a row of the earlier form has an empty server
// and user name until it is given to accounts. The key starts with the id,
// so a look-up by id alone (a Message-ID) finds it by the index too. Size is
// the listed size kept with the deletion mark; WholeID ties a row of a
// message's TOP form to the row of its whole-text form.
QString logTable(const QString &name)
{
    return QStringLiteral("CREATE TABLE %1 (ID TEXT NOT NULL CHECK (ID <> ''), Created REAL, "
                          "Server TEXT NOT NULL DEFAULT '', UserName TEXT NOT NULL DEFAULT '', "
                          "State INTEGER NOT NULL DEFAULT 1, Size INTEGER, WholeID TEXT NOT NULL DEFAULT '', "
                          "PRIMARY KEY (ID, Server, UserName))")
        .arg(name);
}

// The columns a table of the present form has beyond those of the first.
const QStringList kLaterColumns{QStringLiteral("State"), QStringLiteral("Size"), QStringLiteral("WholeID")};

// Host names do not depend on letter case; user names may.
// (An empty text, never a null one: that would be bound as NULL.)
QString keyText(const QByteArray &text) { return text.isEmpty() ? QStringLiteral("") : QString::fromLatin1(text); }
QString serverKey(const TrackedAccount &account) { return keyText(account.server.toLower()); }
QString userKey(const TrackedAccount &account) { return keyText(account.user); }

// Moves the new database into place unless one is there already: a
// database another process finished meanwhile is never replaced.
bool renameNoReplace(const QString &from, const QString &to, ErrorRecord &error)
{
    const int failure = MoveNoReplace(from, to).error;
    if (failure != 0)
        error = ErrorRecord{75, QStringLiteral("Path/File access error (%1)").arg(QString::fromLocal8Bit(strerror(failure)))};
    return failure == 0;
}

// What a look-up of one id found.
struct FindResult {
    enum Result { Error, Missing, Found } result = Error;
    QByteArray storedId; // Found: the row's id, date and state
    OleDate created;
    int state = Relayed;
    std::optional<qint32> size; // the listed size kept with a deletion mark
    QByteArray wholeId;         // the whole-text form's id, for a row of another form
    ErrorRecord error; // Error: why
};
}

struct MessageTracker::State {
    QString connection;
    QString path;
    const Clock *clock = nullptr;
    // The folders Open was given, for opening again.
    bool opened = false;
    QString executableFolder;
    QString dataPath;
    // Each statement is parsed once per open database, not once per message.
    mutable std::map<QString, QSqlQuery> statements;
    // Who takes the rows of an earlier version when this start upgrades the file.
    std::vector<TrackedAccount> earlierRowOwners;

    QSqlDatabase database() const
    {
        return connection.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(connection, false);
    }

    // Opens an SQLite file; `create` allows a new file. Every commit reaches
    // the disk before it returns, so a row survives the process being killed.
    bool openFile(const QString &file, bool create, ErrorRecord &error)
    {
        closeDatabase();
        // When its read-write open fails, SQLite tries read-only. A file that
        // another copy moves into place between the two tries would so be
        // opened read-only, and every record would fail: only an existing
        // file is opened without `create`.
        if (!create && !QFileInfo::exists(file)) {
            error = ErrorRecord{14, QStringLiteral("unable to open database file Error opening database")};
            return false;
        }
        keepPrivate(file, create);
        const QString name = uniqueConnectionName();
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
            QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
            url.setQuery(create ? QStringLiteral("mode=rwc") : QStringLiteral("mode=rw"));
            db.setDatabaseName(url.toString(QUrl::FullyEncoded));
            if (!db.open()) {
                error = fromSqlError(db.lastError());
            } else {
                // Opening is lazy; reading the schema shows whether the file is a database.
                QSqlQuery probe(db);
                if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))
                    || !probe.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
                    error = fromSqlError(probe.lastError());
                } else {
                    // A commit then costs one sync of the write-ahead log instead of
                    // creating, syncing and deleting a journal file. Still durable at
                    // every commit; where the mode cannot be had the journal stays.
                    probe.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
                    probe.finish();
                    ok = upgradeSchema(db, error);
                    if (ok)
                        dropRowsOfNoAccount(db);
                }
            }
            if (!ok)
                db.close();
        }
        if (!ok) {
            QSqlDatabase::removeDatabase(name);
            return false;
        }
        connection = name;
        path = file;
        return true;
    }

    static QStringList columnsOf(QSqlDatabase &db, bool &ok, ErrorRecord &error)
    {
        QStringList columns;
        QSqlQuery query(db);
        ok = query.exec(QStringLiteral("PRAGMA table_info(Log)"));
        if (!ok)
            error = fromSqlError(query.lastError());
        while (ok && query.next())
            columns << query.value(1).toString();
        return columns;
    }

    // A table of the earlier form (one row per id, no account) is rebuilt in
    // place in one transaction, so a kill leaves either form whole. Nothing in
    // an earlier row says whose id it was: each becomes a row of every owner
    // (the accounts loaded at this start), and none is kept beyond that. An
    // account added later so never matches an old id; an account missing now
    // relays its kept mail once more, which is better than deleting another's
    // mail unrelayed. Another process doing the same waits for the write lock
    // and then finds the work done.
    //
    // A table with rows per account but without the deletion mark's size and
    // the whole-text link gets both columns, empty, in its own transaction:
    // a builder of the form before reads and writes it as it did.
    bool upgradeSchema(QSqlDatabase &db, ErrorRecord &error) const
    {
        bool ok = false;
        QStringList columns = columnsOf(db, ok, error);
        const auto current = [&] {
            return std::all_of(kLaterColumns.cbegin(), kLaterColumns.cend(),
                               [&](const QString &column) { return columns.contains(column); });
        };
        if (ok && (columns.isEmpty() || current()))
            return true; // no table Log: the operations fail as they always did
        const auto run = [&](QSqlQuery &q, const QString &text) {
            const bool done = text.isEmpty() ? q.exec() : q.exec(text);
            if (!done)
                error = fromSqlError(q.lastError());
            return done;
        };
        QSqlQuery query(db);
        if (!ok || !run(query, QStringLiteral("BEGIN IMMEDIATE")))
            return false;
        qint64 earlier = 0;
        columns = columnsOf(db, ok, error);
        if (ok && !columns.contains(QStringLiteral("State"))) {
            const QString rows = QStringLiteral(" FROM Log WHERE ID IS NOT NULL AND ID <> ''");
            ok = run(query, QStringLiteral("SELECT count(*)") + rows) && query.next();
            earlier = ok ? query.value(0).toLongLong() : 0;
            query.finish();
            ok = ok && run(query, logTable(QStringLiteral("LogByAccount")));
            QSqlQuery copy(db);
            if (ok && !copy.prepare(QStringLiteral("INSERT INTO LogByAccount (ID, Created, Server, UserName) "
                                                   "SELECT ID, Created, ?, ?")
                                    + rows)) {
                ok = false;
                error = fromSqlError(copy.lastError());
            }
            for (auto owner = earlierRowOwners.begin(); ok && owner != earlierRowOwners.end(); ++owner) {
                copy.bindValue(0, serverKey(*owner));
                copy.bindValue(1, userKey(*owner));
                ok = run(copy, QString());
                copy.finish();
            }
            ok = ok && run(query, QStringLiteral("DROP TABLE Log"))
                 && run(query, QStringLiteral("ALTER TABLE LogByAccount RENAME TO Log"));
        } else if (ok) {
            if (!columns.contains(QStringLiteral("Size")))
                ok = run(query, QStringLiteral("ALTER TABLE Log ADD COLUMN Size INTEGER"));
            if (ok && !columns.contains(QStringLiteral("WholeID")))
                ok = run(query, QStringLiteral("ALTER TABLE Log ADD COLUMN WholeID TEXT NOT NULL DEFAULT ''"));
        }
        ok = ok && run(query, QStringLiteral("COMMIT"));
        if (!ok) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return false;
        }
        if (earlier > 0 && earlierRowOwners.empty())
            AppLog().AddLog(
                QStringLiteral("Tracking database: %1 ids of an earlier version removed, no account to give them to")
                    .arg(earlier),
                0);
        else if (earlier > 0)
            AppLog().AddLog(QStringLiteral("Tracking database: %1 ids of an earlier version given to each of %2 accounts")
                                .arg(earlier)
                                .arg(earlierRowOwners.size()),
                            0);
        return true;
    }

    // Rows of no account are what an upgrade of an earlier build set aside
    // for accounts named later. Given now they could take a new account's
    // message for one relayed, and it would be deleted unrelayed: they go.
    // One that fails stays for the next open, matching no account.
    static void dropRowsOfNoAccount(QSqlDatabase &db)
    {
        const QString rows = QStringLiteral(" FROM Log WHERE Server = '' AND UserName = ''");
        QSqlQuery query(db);
        // No table Log, or no such rows: nothing to write.
        if (!query.exec(QStringLiteral("SELECT 1") + rows + QStringLiteral(" LIMIT 1")) || !query.next())
            return;
        query.finish();
        if (!query.exec(QStringLiteral("DELETE") + rows)) {
            AppLog().AddErrorLog(fromSqlError(query.lastError()),
                                 QStringLiteral("Tracking database: ids of no account not removed"));
            return;
        }
        AppLog().AddLog(QStringLiteral("Tracking database: %1 ids of no account removed").arg(query.numRowsAffected()),
                        0);
    }

    // SQLite gives its journal files the database's own mode, so the
    // database is made 0600 before it is opened: a new one by making the
    // empty file first, one left readable by an earlier version in place.
    static void keepPrivate(const QString &file, bool create)
    {
        if (create && !QFileInfo::exists(file)) {
            QFile made(file);
            if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                MakeOpenFilePrivate(made.handle());
        }
        MakeFilePrivate(file);
        for (const char *side : {"-wal", "-shm", "-journal"})
            MakeFilePrivate(file + QLatin1String(side));
    }

    void closeDatabase()
    {
        if (connection.isEmpty())
            return;
        statements.clear(); // a statement must not outlive its connection
        {
            QSqlDatabase db = QSqlDatabase::database(connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        connection.clear();
        path.clear();
    }

    // The prepared statement for `text`, or null with `error` set.
    QSqlQuery *statement(const QString &text, ErrorRecord &error) const
    {
        QSqlDatabase db = database();
        if (!db.isOpen()) {
            error = kNoDatabase;
            return nullptr;
        }
        auto it = statements.find(text);
        if (it == statements.end()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.prepare(text)) {
                error = fromSqlError(query.lastError());
                return nullptr;
            }
            it = statements.emplace(text, std::move(query)).first;
        }
        return &it->second;
    }

    // The account's row of `id`; with no account given, the row of any
    // account, a relayed one first.
    FindResult find(const QByteArray &id, const TrackedAccount *account) const
    {
        FindResult found;
        QSqlQuery *query = statement(
            account ? QStringLiteral("SELECT ID, Created, State, Size, WholeID FROM Log "
                                     "WHERE ID = ? AND Server = ? AND UserName = ?")
                    : QStringLiteral("SELECT ID, Created, State, Size, WholeID FROM Log WHERE ID = ? ORDER BY State = 0"),
            found.error);
        if (!query)
            return found;
        query->bindValue(0, QString::fromLatin1(id));
        if (account) {
            query->bindValue(1, serverKey(*account));
            query->bindValue(2, userKey(*account));
        }
        if (!query->exec()) {
            found.error = fromSqlError(query->lastError());
        } else if (!query->next()) {
            found.result = FindResult::Missing;
        } else {
            found.result = FindResult::Found;
            found.storedId = query->value(0).toString().toLatin1();
            const double days = query->value(1).toDouble();
            found.created = OleDate(days >= kFirstDay && days <= kLastDay ? days : 0.0);
            found.state = query->value(2).toInt();
            if (!query->isNull(3))
                found.size = query->value(3).toInt();
            found.wholeId = query->value(4).toString().toLatin1();
        }
        // A statement left open holds its read snapshot, and a write of the
        // same connection would not commit until it ends.
        query->finish();
        return found;
    }

    // Writes the account's row of `id` in `state`, over the one there: no
    // deletion mark's size, tied to `wholeId` when that is another id.
    bool put(const TrackedAccount &account, const QByteArray &id, OleDate created, RowState state,
             ErrorRecord &error, const QByteArray &wholeId = {}) const
    {
        return exec(QStringLiteral("INSERT INTO Log (ID, Created, Server, UserName, State, Size, WholeID) "
                                   "VALUES (?, ?, ?, ?, ?, NULL, ?) ON CONFLICT (ID, Server, UserName) DO UPDATE "
                                   "SET Created = excluded.Created, State = excluded.State, Size = NULL, "
                                   "WholeID = excluded.WholeID"),
                    {QString::fromLatin1(id), created.value(), serverKey(account), userKey(account), int(state),
                     keyText(wholeId == id ? QByteArray() : wholeId)},
                    error);
    }

    // The id that names a message's rows of every form: its whole-text
    // form's when the row of `id` is tied to one.
    QByteArray groupOf(const TrackedAccount &account, const QByteArray &id, ErrorRecord &error) const
    {
        const FindResult found = find(id, &account);
        if (found.result == FindResult::Error) {
            error = found.error;
            return {};
        }
        return found.result == FindResult::Found && !found.wholeId.isEmpty() ? found.wholeId : id;
    }

    // Runs `work` in one transaction: all of its writes or none.
    bool inTransaction(ErrorRecord &error, const std::function<bool()> &work) const
    {
        QSqlDatabase db = database();
        if (!db.isOpen()) {
            error = kNoDatabase;
            return false;
        }
        if (!db.transaction()) {
            error = fromSqlError(db.lastError());
            return false;
        }
        if (work() && db.commit())
            return true;
        if (!error.isSet())
            error = fromSqlError(db.lastError());
        db.rollback();
        return false;
    }

    bool exec(const QString &text, const QVariantList &values, ErrorRecord &error) const
    {
        QSqlQuery *query = statement(text, error);
        if (!query)
            return false;
        for (int i = 0; i < values.size(); ++i)
            query->bindValue(i, values.at(i));
        const bool ok = query->exec();
        if (!ok)
            error = fromSqlError(query->lastError());
        query->finish();
        return ok;
    }
};

MessageTracker::MessageTracker(const Clock &clock) : d(std::make_unique<State>()) { d->clock = &clock; }

MessageTracker::~MessageTracker() { Close(); }

void MessageTracker::setEarlierRowOwners(const std::vector<TrackedAccount> &accounts)
{
    d->earlierRowOwners.clear();
    for (const TrackedAccount &account : accounts) {
        if (account.server.isEmpty())
            continue;
        const auto same = [&](const TrackedAccount &o) {
            return serverKey(o) == serverKey(account) && userKey(o) == userKey(account);
        };
        if (std::none_of(d->earlierRowOwners.begin(), d->earlierRowOwners.end(), same))
            d->earlierRowOwners.push_back(account);
    }
}

void MessageTracker::Open(const QString &executableFolder, const QString &dataPath)
{
    // What a creation killed midway left (see CreateDatabase) is of no use
    // once it has stood a day; a younger one may be a creation still under
    // way in a process this one cannot see.
    static const QRegularExpression leftover(
        QStringLiteral("^MessageLog\\.mdb\\.\\d+-[0-9a-f]{8}\\.new(-journal|-wal|-shm)?$"));
    RemoveLeftoverFiles(dataPath, leftover);
    d->opened = true;
    d->executableFolder = executableFolder;
    d->dataPath = dataPath;
    ErrorRecord error;
    if (d->openFile(databaseFile(executableFolder), false, error))
        return;
    if (dataPath != executableFolder) {
        error.clear();
        if (d->openFile(databaseFile(dataPath), false, error))
            return;
    }
    AppLog().AddErrorLog(error, QStringLiteral("Couldn't open tracking database"));
    CreateDatabase(dataPath);
}

bool MessageTracker::Reopen()
{
    if (!isOpen() && d->opened)
        Open(d->executableFolder, d->dataPath);
    return isOpen();
}

void MessageTracker::CreateDatabase(const QString &dataPath)
{
    const QString file = databaseFile(dataPath);
    ErrorRecord error;
    if (QFileInfo::exists(file)) {
        // Finished by another process since this one looked; one that is
        // there but unreadable is kept as it is, and the tracker stays closed.
        d->openFile(file, false, error);
        return;
    }
    AppLog().AddLog(QStringLiteral("Creating message tracking database"), 0);

    // Built under a name of this process's own and moved into place whole,
    // so that a failure never leaves a file without its table behind and two
    // processes starting together never work on the same file.
    const QString building = QStringLiteral("%1.%2-%3.new")
                                 .arg(file)
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    bool ok = d->openFile(building, true, error) && d->exec(logTable(QStringLiteral("Log")), {}, error);
    d->closeDatabase();
    bool madeByAnother = false;
    if (ok && !renameNoReplace(building, file, error)) {
        ok = false;
        madeByAnother = QFileInfo::exists(file);
    }
    QFile::remove(building);
    for (const char *leftover : {"-journal", "-wal", "-shm"})
        QFile::remove(building + QLatin1String(leftover));
    if (madeByAnother) {
        // Another process won the race: its database is as good as this one.
        error.clear();
        if (d->openFile(file, false, error)) {
            AppLog().AddLog(QStringLiteral("Message tracking database created successfully"), 0);
            return;
        }
    }
    if (!ok || !d->openFile(file, false, error)) {
        AppLog().AddErrorLog(error, QStringLiteral("CreateDatabase"));
        return;
    }
    AppLog().AddLog(QStringLiteral("Message tracking database created successfully"), 0);
}

bool MessageTracker::isOpen() const { return d->database().isOpen(); }

QString MessageTracker::databasePath() const { return d->path; }

void MessageTracker::Close() { d->closeDatabase(); }

MessageTracker::IdLookup MessageTracker::Lookup(const TrackedAccount &account, const QByteArray &id,
                                                OleDate &storedDate, std::optional<qint32> listedSize) const
{
    clsLogFile &log = AppLog();
    FindResult found = d->find(id, &account);
    switch (found.result) {
    case FindResult::Error:
        log.AddErrorLog(found.error, QStringLiteral("CheckMessageID database error"));
        log.AddLog(QStringLiteral("Query: ") + selectText(id), 4);
        return IdLookup::Failed;
    case FindResult::Missing:
        log.AddLog(QStringLiteral("CheckMessageID: No matching id found in database"), 4);
        return IdLookup::Missing;
    case FindResult::Found:
        break;
    }
    if (found.storedId != id)
        return IdLookup::Missing;
    if (found.state == Pending) {
        log.AddLog(QStringLiteral("CheckMessageID: id pending, relay not recorded"), 4);
        return IdLookup::Pending;
    }
    // The server may have removed the marked message without the "+OK" to
    // QUIT arriving, and given its id to a new one.
    if (found.state == Deleting && listedSize && found.size && *found.size != *listedSize) {
        log.AddLog(QStringLiteral("CheckMessageID: id marked for deletion at size %1, now listed at %2: another message")
                       .arg(*found.size)
                       .arg(*listedSize),
                   4);
        return IdLookup::Missing;
    }
    storedDate = found.created;
    log.AddLog(QStringLiteral("CheckMessageID: Matching id, created ") + found.created.format(QStringLiteral("dd/mm/yy")),
               4);
    return IdLookup::Found;
}

MessageTracker::IdLookup MessageTracker::LookupAnyAccount(const QByteArray &id, OleDate &storedDate) const
{
    const FindResult found = d->find(id, nullptr);
    if (found.result == FindResult::Error) {
        AppLog().AddErrorLog(found.error, QStringLiteral("CheckMessageID database error"));
        return IdLookup::Failed;
    }
    if (found.result == FindResult::Missing || found.storedId != id)
        return IdLookup::Missing;
    if (found.state == Pending)
        return IdLookup::Pending;
    storedDate = found.created;
    return IdLookup::Found;
}

bool MessageTracker::Reserve(const TrackedAccount &account, const QByteArray &id, ErrorRecord &error)
{
    return d->put(account, id, GetGMTTime(*d->clock), Pending, error);
}

MessageTracker::IdRecord MessageTracker::Record(const TrackedAccount &account, const QByteArray &id,
                                                OleDate &receivedDate, ErrorRecord &error, const QByteArray &wholeId)
{
    clsLogFile &log = AppLog();
    if (d->clock->LocalNow() < receivedDate)
        receivedDate = GetGMTTime(*d->clock);

    FindResult found = d->find(id, &account);
    switch (found.result) {
    case FindResult::Error:
        error = found.error;
        log.AddErrorLog(found.error, QStringLiteral("AddMessageID"));
        log.AddLog(QStringLiteral("AddMessageID Query: ") + selectText(id), 4);
        return IdRecord::Failed;
    case FindResult::Found:
        if (found.state != Pending) {
            log.AddLog(QStringLiteral("AddMessageID: message id already exists"), 4);
            log.AddLog(QStringLiteral("AddMessageID Query: ") + selectText(id), 4);
            return IdRecord::AlreadyThere;
        }
        break;
    case FindResult::Missing:
        break;
    }

    if (receivedDate.isNull())
        receivedDate = GetGMTTime(*d->clock);
    const bool twoForms = !wholeId.isEmpty() && wholeId != id;
    const bool written = twoForms ? d->inTransaction(error,
                                                     [&] {
                                                         return d->put(account, id, receivedDate, Relayed, error, wholeId)
                                                                && d->put(account, wholeId, receivedDate, Relayed, error);
                                                     })
                                  : d->put(account, id, receivedDate, Relayed, error);
    if (!written) {
        log.AddErrorLog(std::as_const(error), QStringLiteral("AddMessageID"));
        return IdRecord::Failed;
    }
    log.AddLog(QStringLiteral("AddMessageID: record added id=") + QString::fromLatin1(id), 4);
    return IdRecord::Added;
}

bool MessageTracker::AddForm(const TrackedAccount &account, const QByteArray &id, const QByteArray &wholeId,
                             OleDate storedDate, ErrorRecord &error)
{
    return d->put(account, id, storedDate, Relayed, error, wholeId);
}

bool MessageTracker::MarkDeleting(const TrackedAccount &account, const QByteArray &id, OleDate storedDate,
                                  ErrorRecord &error, std::optional<qint32> listedSize)
{
    const QVariant size = listedSize ? QVariant(*listedSize) : QVariant(QMetaType::fromType<int>());
    return d->inTransaction(error, [&] {
        const QByteArray group = d->groupOf(account, id, error);
        return !error.isSet() && d->put(account, id, storedDate, Deleting, error, group)
               && d->exec(QStringLiteral("UPDATE Log SET State = ?, Size = ? WHERE Server = ? AND UserName = ? "
                                         "AND (ID = ? OR ID = ? OR WholeID = ?)"),
                          {int(Deleting), size, serverKey(account), userKey(account), QString::fromLatin1(id),
                           QString::fromLatin1(group), QString::fromLatin1(group)},
                          error);
    });
}

void MessageTracker::Remove(const TrackedAccount &account, const QByteArray &id)
{
    ErrorRecord error;
    const QString group = QString::fromLatin1(d->groupOf(account, id, error));
    if (error.isSet()
        || !d->exec(QStringLiteral("DELETE FROM Log WHERE Server = ? AND UserName = ? "
                                   "AND (ID = ? OR ID = ? OR WholeID = ?)"),
                    {serverKey(account), userKey(account), QString::fromLatin1(id), group, group}, error))
        AppLog().AddErrorLog(error, QStringLiteral("DeleteMessageID"));
}

int MessageTracker::RemoveMarkedUnlisted(const TrackedAccount &account, const QSet<QByteArray> &listedIds)
{
    struct Marked {
        QString id;
        QByteArray group;
    };
    std::vector<Marked> marked;
    ErrorRecord error;
    QSqlQuery *query = d->statement(
        QStringLiteral("SELECT ID, WholeID FROM Log WHERE Server = ? AND UserName = ? AND State = ?"), error);
    if (query) {
        query->bindValue(0, serverKey(account));
        query->bindValue(1, userKey(account));
        query->bindValue(2, int(Deleting));
        if (query->exec()) {
            while (query->next()) {
                const QByteArray id = query->value(0).toString().toLatin1();
                const QByteArray whole = query->value(1).toString().toLatin1();
                marked.push_back({query->value(0).toString(), whole.isEmpty() ? id : whole});
            }
        } else {
            error = fromSqlError(query->lastError());
        }
        query->finish();
    }
    // A message is still listed when any of its forms is.
    QSet<QByteArray> listedGroups = listedIds;
    for (const Marked &row : marked) {
        if (listedIds.contains(row.id.toLatin1()))
            listedGroups.insert(row.group);
    }
    int removed = 0;
    if (!error.isSet() && !marked.empty()) {
        d->inTransaction(error, [&] {
            for (const Marked &row : marked) {
                if (listedIds.contains(row.id.toLatin1()) || listedGroups.contains(row.group))
                    continue;
                if (!d->exec(QStringLiteral("DELETE FROM Log WHERE ID = ? AND Server = ? AND UserName = ? AND State = ?"),
                             {row.id, serverKey(account), userKey(account), int(Deleting)}, error))
                    return false;
                ++removed;
            }
            return true;
        });
    }
    if (error.isSet()) {
        AppLog().AddErrorLog(error, QStringLiteral("DeleteMessageID"));
        return 0;
    }
    return removed;
}
