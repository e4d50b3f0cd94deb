#pragma once
#include "common/Clock.h"
#include "common/ErrorRecord.h"
#include "common/OleDate.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>


// Whose messages a row is about: the account's POP3 server and user name. A
// UIDL is unique only within one mailbox, so two accounts may well list the
// same one. Rows written before ids were kept per account had neither: the
// upgrade gives them to the accounts of that time (see
// MessageTracker::setEarlierRowOwners).
struct TrackedAccount {
    QByteArray server;
    QByteArray user;
};

// The tracking database MessageLog.mdb (SQLite, table Log): for each account,
// the normalised ids (see MessageIds.h) of the messages it relayed, each with
// its received date, and of the ones about to be relayed. Every operation
// takes a normalised id; the engine's AddMessageID, CheckMessageID and
// DeleteMessageID come here.
//
// A message's row is written as pending before the message is relayed and
// marked relayed after, so a relay is never made that could not be recorded,
// and a pending row found later means the relay may not have been made: the
// message goes again (once per failure, never once per pass).
class MessageTracker {
public:
    // Dates missing or in the future are replaced by the GMT time of `clock`.
    explicit MessageTracker(const Clock &clock = Clock::System());
    ~MessageTracker();
    MessageTracker(const MessageTracker &) = delete;
    MessageTracker &operator=(const MessageTracker &) = delete;

    // The accounts loaded at this start. When Open upgrades a file of the
    // earlier form, each of its rows (one per id, no account) becomes a row of
    // each of them, in the upgrade's own transaction, and no row of no account
    // is kept: nothing tells whose id each was, so every account of that time
    // keeps it, and an account added later never matches one. Accounts
    // without a server are left out.
    void setEarlierRowOwners(const std::vector<TrackedAccount> &accounts);

    // Opens MessageLog.mdb beside the executable, else in the data folder, and
    // creates it in the data folder when neither opens and none is there. A file
    // there that cannot be opened leaves the tracker without a database. A
    // file of the earlier form (no accounts) is brought to the present one in
    // place; rows of no account that an earlier build set aside are removed.
    void Open(const QString &executableFolder, const QString &dataPath);
    // Opens it again as Open did, when it is not open (a start on a full
    // disk, or a file another process was still making). True when open.
    bool Reopen();
    bool isOpen() const;
    QString databasePath() const; // the file in use, "" when none
    void Close();

    // Whether the account's message `id` has a row; `storedDate` receives
    // the date of a relayed one. A row marked for deletion at another size
    // than `listedSize` is another message's, whose delete the server
    // committed: Missing.
    enum class IdLookup { Found, Pending, Missing, Failed };
    IdLookup Lookup(const TrackedAccount &account, const QByteArray &id, OleDate &storedDate,
                    std::optional<qint32> listedSize = std::nullopt) const;
    // The same for a row of any account (a look-up by Message-ID).
    IdLookup LookupAnyAccount(const QByteArray &id, OleDate &storedDate) const;

    // Writes the pending row of a message about to be relayed; False (with
    // `error`, and nothing logged) when the database cannot take it.
    bool Reserve(const TrackedAccount &account, const QByteArray &id, ErrorRecord &error);
    // Records `id` as relayed, a pending row included, unless it is there
    // already. The date is replaced (in the caller's variable too) by the GMT
    // time when it is 0 or later than the local clock. A database error (no
    // database open included) is Failed. A message identified by its TOP
    // reply also gets the row of `wholeId`, its id made over its whole text,
    // in the same transaction, so that a session whose server refuses TOP
    // finds it.
    enum class IdRecord { Added, AlreadyThere, Failed };
    IdRecord Record(const TrackedAccount &account, const QByteArray &id, OleDate &receivedDate, ErrorRecord &error,
                    const QByteArray &wholeId = {});
    // Records `id` as the TOP form of the message relayed under `wholeId`.
    bool AddForm(const TrackedAccount &account, const QByteArray &id, const QByteArray &wholeId, OleDate storedDate,
                 ErrorRecord &error);
    // Notes that the message is to be deleted on the server, right before the
    // DELE, with its listed size: a database that cannot be written then stops
    // the delete. Its rows of every form are marked together. They still
    // count as relayed until they are removed.
    bool MarkDeleting(const TrackedAccount &account, const QByteArray &id, OleDate storedDate, ErrorRecord &error,
                      std::optional<qint32> listedSize = std::nullopt);
    // Removes the account's rows of `id`, of every form, once the server has
    // removed the message; an id that has none is no error.
    void Remove(const TrackedAccount &account, const QByteArray &id);
    // After a session that identified every listed message: removes the
    // account's rows marked for deletion of which no form is in `listedIds`,
    // since the server removed their messages. Rows not marked stay. Returns
    // how many went.
    int RemoveMarkedUnlisted(const TrackedAccount &account, const QSet<QByteArray> &listedIds);

private:
    struct State;
    std::unique_ptr<State> d;
    void CreateDatabase(const QString &dataPath);
};
