#include "engine/MessageTracker.h"

// Placeholder until the tracking database lands: nothing is recorded.
struct MessageTracker::State {};

MessageTracker::MessageTracker() : d(std::make_unique<State>()) {}
MessageTracker::~MessageTracker() = default;
void MessageTracker::Open(const QString &, const QString &) {}
bool MessageTracker::isOpen() const { return false; }
void MessageTracker::Close() {}
QByteArray MessageTracker::StandardMsgID(const QByteArray &rawId) { return rawId.isEmpty() ? QByteArray("0") : rawId; }
QByteArray MessageTracker::MakeMessageID(const QByteArray &) { return QByteArray("#ERR"); }
bool MessageTracker::AddMessageID(const QByteArray &, OleDate &, const QByteArray &) { return false; }
bool MessageTracker::CheckMessageID(const QByteArray &, OleDate &, const QByteArray &) { return false; }
void MessageTracker::DeleteMessageID(const QByteArray &, const QByteArray &) {}
