#pragma once
#include "common/OleDate.h"

#include <QByteArray>
#include <QString>
#include <memory>

// Message ids and the tracking database MessageLog.mdb (SQLite, table Log with
// ID and Created). The engine owns one and forwards its private id methods here.
class MessageTracker {
public:
    MessageTracker();
    ~MessageTracker();
    MessageTracker(const MessageTracker &) = delete;
    MessageTracker &operator=(const MessageTracker &) = delete;

    // Opens MessageLog.mdb beside the executable, else in the data folder, and
    // creates it in the data folder when neither exists.
    void Open(const QString &executableFolder, const QString &dataPath);
    bool isOpen() const;
    void Close();

    QByteArray StandardMsgID(const QByteArray &rawId);
    QByteArray MakeMessageID(const QByteArray &messageText);
    bool AddMessageID(const QByteArray &messageText, OleDate &receivedDate, const QByteArray &rawId);
    bool CheckMessageID(const QByteArray &messageText, OleDate &storedDate, const QByteArray &rawId);
    void DeleteMessageID(const QByteArray &messageText, const QByteArray &rawId);

private:
    struct State;
    std::unique_ptr<State> d;
};
