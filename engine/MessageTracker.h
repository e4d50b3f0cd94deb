#pragma once
#include "common/Clock.h"
#include "common/ErrorRecord.h"
#include "common/OleDate.h"
#include "engine/MessageText.h"

#include <QByteArray>
#include <QString>
#include <memory>


// The decimal byte values of a raw id joined by "x"; "0" for "". The one form
// in which an id is stored, looked up and used as an archive file name.
QByteArray StandardMsgID(const QByteArray &rawId);

// Message ids and the tracking database MessageLog.mdb (SQLite, table Log with
// ID and Created). The engine owns one and forwards its private id methods here.
// The tracker also holds the engine's header look-up, which ids and dates read.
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

    // ::StandardMsgID, kept for the raw id asked last: a message's id is asked
    // for several times in a row.
    QByteArray StandardMsgID(const QByteArray &rawId);
    // The id of a message whose server gives no UIDL, made from the text
    // fetched to identify it (a TOP reply or the whole message) and its listed
    // size: its received date as "ddmmyyyyhhmmss" followed by the From value,
    // a blank and the message's digest (a SHA-256 of the text after any
    // status line, a blank and the size); the digest alone for a message
    // without a Date or Received header. "#ERR" when asked first for an empty
    // text. `earlierForm` receives the id earlier versions made for a dated
    // message (date and From alone), "" for an undated one.
    QByteArray MakeMessageID(const QByteArray &messageText, qint32 listedSize = 0,
                             QByteArray *earlierForm = nullptr);
    // An empty raw id means the message's Message-ID header. The date is
    // replaced by the GMT time when it is 0 or later than the local clock.
    bool AddMessageID(const QByteArray &messageText, OleDate &receivedDate, const QByteArray &rawId);
    bool CheckMessageID(const QByteArray &messageText, OleDate &storedDate, const QByteArray &rawId);

    // AddMessageID and CheckMessageID telling a database error (no database
    // open included) apart from an id that is already there or not there:
    // a session must not relay what it cannot look up or record.
    enum class IdRecord { Added, AlreadyThere, Failed };
    IdRecord RecordMessageID(const QByteArray &messageText, OleDate &receivedDate, const QByteArray &rawId,
                             ErrorRecord &error);
    enum class IdLookup { Found, Missing, Failed };
    IdLookup LookupMessageID(const QByteArray &messageText, OleDate &storedDate, const QByteArray &rawId);
    void DeleteMessageID(const QByteArray &messageText, const QByteArray &rawId);

    // The received date, looking up the stored date of a message without a date header.
    OleDate GetMailReceivedDate(const QByteArray &messageText);
    QByteArray ReadHeader(const QByteArray &messageText, const QByteArray &name);


private:
    struct State;
    std::unique_ptr<State> d;
    void CreateDatabase(const QString &dataPath);
    QByteArray idFor(const QByteArray &messageText, const QByteArray &rawId);
};
