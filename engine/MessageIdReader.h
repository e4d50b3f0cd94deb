#pragma once
#include "common/Clock.h"
#include "common/OleDate.h"
#include "engine/MessageIds.h"
#include "engine/MessageText.h"

#include <QByteArray>

class MessageTracker;

// Reads ids and received dates out of messages as the engine does: one
// header reader kept for every look-up, the made id of the last text
// remembered, and the stored date of a message without a date header taken
// from the tracking database under its Message-ID.
class MessageIdReader {
public:
    MessageIdReader(const MessageTracker &tracker, const Clock &clock = Clock::System());

    // The normalised id of a raw id, or of the message's Message-ID header
    // for an empty one.
    QByteArray IdOf(const QByteArray &messageText, const QByteArray &rawId);

    // MadeMessageID over the message's own date and sender; the same text and
    // size asked again give the remembered id without reading it again.
    // "#ERR" when asked first for an empty text.
    QByteArray MakeMessageID(const QByteArray &messageText, qint32 listedSize = 0,
                             QByteArray *earlierForm = nullptr);
    // The same id for a message about to be relayed, whose text is not kept.
    QByteArray MakeMessageIDOnce(const QByteArray &messageText, qint32 listedSize);

    // The received date in GMT; for a message without a date header, its
    // stored date, else the present GMT time.
    OleDate GetMailReceivedDate(const QByteArray &messageText);
    QByteArray ReadHeader(const QByteArray &messageText, const QByteArray &name);

private:
    MadeMessageId made(const QByteArray &messageText, qint32 listedSize);
    const MessageTracker &m_tracker;
    const Clock &m_clock;
    HeaderLookup m_headers;
    struct Made {
        QByteArray text;
        qint32 size = 0;
        QByteArray id;
        QByteArray earlierForm;
    } m_lastMade;
};
