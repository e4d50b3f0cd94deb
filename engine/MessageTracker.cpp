#include "engine/MessageTracker.h"
#include "common/ErrorRecord.h"
#include "common/PrivateFiles.h"
#include "engine/MailDates.h"
#include "logging/clsLogFile.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>
#include <map>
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

// What a look-up of one id found.
struct FindResult {
    enum Result { Error, Missing, Found } result = Error;
    QByteArray storedId; // Found: the row's id and date
    OleDate created;
    ErrorRecord error; // Error: why
};
}

struct MessageTracker::State {
    QString connection;
    QString path;
    const Clock *clock = nullptr;
    // Each statement is parsed once per open database, not once per message.
    mutable std::map<QString, QSqlQuery> statements;

    QSqlDatabase database() const
    {
        return connection.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(connection, false);
    }

    // Opens an SQLite file; `create` allows a new file. Every commit reaches
    // the disk before it returns, so a row survives the process being killed.
    bool openFile(const QString &file, bool create, ErrorRecord &error)
    {
        closeDatabase();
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
                    ok = true;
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

    FindResult find(const QByteArray &id) const
    {
        FindResult found;
        QSqlQuery *query = statement(QStringLiteral("SELECT ID, Created FROM Log WHERE ID = ?"), found.error);
        if (!query)
            return found;
        query->bindValue(0, QString::fromLatin1(id));
        if (!query->exec()) {
            found.error = fromSqlError(query->lastError());
        } else if (!query->next()) {
            found.result = FindResult::Missing;
        } else {
            found.result = FindResult::Found;
            found.storedId = query->value(0).toString().toLatin1();
            const double days = query->value(1).toDouble();
            found.created = OleDate(days >= kFirstDay && days <= kLastDay ? days : 0.0);
        }
        // A statement left open holds its read snapshot, and a write of the
        // same connection would not commit until it ends.
        query->finish();
        return found;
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

void MessageTracker::Open(const QString &executableFolder, const QString &dataPath)
{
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

void MessageTracker::CreateDatabase(const QString &dataPath)
{
    const QString file = databaseFile(dataPath);
    if (QFileInfo::exists(file))
        return; // there but unreadable: run without a database rather than replace it
    AppLog().AddLog(QStringLiteral("Creating message tracking database"), 0);

    // Built beside the final name and renamed into place, so that a failure
    // never leaves a file without its table behind.
    const QString building = file + QStringLiteral(".new");
    QFile::remove(building);
    for (const char *leftover : {"-journal", "-wal", "-shm"})
        QFile::remove(building + QLatin1String(leftover));
    ErrorRecord error;
    bool ok = d->openFile(building, true, error)
              && d->exec(QStringLiteral("CREATE TABLE Log (ID TEXT NOT NULL PRIMARY KEY CHECK (ID <> ''), "
                                        "Created REAL)"),
                         {}, error);
    d->closeDatabase();
    if (ok && !QFile::rename(building, file)) {
        ok = false;
        error = ErrorRecord{75, QStringLiteral("Path/File access error")};
    }
    if (!ok) {
        QFile::remove(building);
        AppLog().AddErrorLog(error, QStringLiteral("CreateDatabase"));
        return;
    }
    if (!d->openFile(file, false, error)) {
        AppLog().AddErrorLog(error, QStringLiteral("CreateDatabase"));
        return;
    }
    AppLog().AddLog(QStringLiteral("Message tracking database created successfully"), 0);
}

bool MessageTracker::isOpen() const { return d->database().isOpen(); }

QString MessageTracker::databasePath() const { return d->path; }

void MessageTracker::Close() { d->closeDatabase(); }


MessageTracker::IdRecord MessageTracker::Record(const QByteArray &id, OleDate &receivedDate, ErrorRecord &error)
{
    clsLogFile &log = AppLog();
    if (d->clock->LocalNow() < receivedDate)
        receivedDate = GetGMTTime(*d->clock);

    FindResult found = d->find(id);
    switch (found.result) {
    case FindResult::Error:
        error = found.error;
        log.AddErrorLog(found.error, QStringLiteral("AddMessageID"));
        log.AddLog(QStringLiteral("AddMessageID Query: ") + selectText(id), 4);
        return IdRecord::Failed;
    case FindResult::Found:
        log.AddLog(QStringLiteral("AddMessageID: message id already exists"), 4);
        log.AddLog(QStringLiteral("AddMessageID Query: ") + selectText(id), 4);
        return IdRecord::AlreadyThere;
    case FindResult::Missing:
        break;
    }

    if (receivedDate.isNull())
        receivedDate = GetGMTTime(*d->clock);
    if (!d->exec(QStringLiteral("INSERT INTO Log (ID, Created) VALUES (?, ?)"),
                 {QString::fromLatin1(id), receivedDate.value()}, error)) {
        log.AddErrorLog(std::as_const(error), QStringLiteral("AddMessageID"));
        return IdRecord::Failed;
    }
    log.AddLog(QStringLiteral("AddMessageID: record added id=") + QString::fromLatin1(id), 4);
    return IdRecord::Added;
}

MessageTracker::IdLookup MessageTracker::Lookup(const QByteArray &id, OleDate &storedDate) const
{
    clsLogFile &log = AppLog();
    FindResult found = d->find(id);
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
    storedDate = found.created;
    log.AddLog(QStringLiteral("CheckMessageID: Matching id, created ") + found.created.format(QStringLiteral("dd/mm/yy")),
               4);
    return IdLookup::Found;
}

void MessageTracker::Remove(const QByteArray &id)
{
    ErrorRecord error;
    if (!d->exec(QStringLiteral("DELETE FROM Log WHERE ID = ?"), {QString::fromLatin1(id)}, error))
        AppLog().AddErrorLog(error, QStringLiteral("DeleteMessageID"));
}
