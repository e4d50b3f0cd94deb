#pragma once
#include "common/Clock.h"
#include "common/ErrorRecord.h"
#include "common/OleDate.h"

#include <QByteArray>
#include <QString>
#include <memory>


// The tracking database MessageLog.mdb (SQLite, table Log with ID and
// Created): the normalised ids of the messages relayed, each with its received
// date. Every operation takes a normalised id (see MessageIds.h) and logs
// what it did; the engine's AddMessageID, CheckMessageID and DeleteMessageID
// come here.
class MessageTracker {
public:
    // Dates missing or in the future are replaced by the GMT time of `clock`.
    explicit MessageTracker(const Clock &clock = Clock::System());
    ~MessageTracker();
    MessageTracker(const MessageTracker &) = delete;
    MessageTracker &operator=(const MessageTracker &) = delete;

    // Opens MessageLog.mdb beside the executable, else in the data folder, and
    // creates it in the data folder when neither opens and none is there. A file
    // there that cannot be opened leaves the tracker without a database.
    void Open(const QString &executableFolder, const QString &dataPath);
    bool isOpen() const;
    QString databasePath() const; // the file in use, "" when none
    void Close();

    // Adds a row for `id` unless there is one. The date is replaced (in the
    // caller's variable too) by the GMT time when it is 0 or later than the
    // local clock. A database error (no database open included) is Failed,
    // apart from an id that is already there: a session must not relay what
    // it cannot record.
    enum class IdRecord { Added, AlreadyThere, Failed };
    IdRecord Record(const QByteArray &id, OleDate &receivedDate, ErrorRecord &error);
    // Whether `id` has a row; `storedDate` receives its date when it has.
    enum class IdLookup { Found, Missing, Failed };
    IdLookup Lookup(const QByteArray &id, OleDate &storedDate) const;
    // Removes the row of `id`; an id that has none is no error.
    void Remove(const QByteArray &id);

private:
    struct State;
    std::unique_ptr<State> d;
    void CreateDatabase(const QString &dataPath);
};
