/*
 * Makes and looks up message ids, reading headers and dates through one kept header reader.
 * MakeMessageID and MakeMessageIDOnce both go through made; the first also remembers its last
 * result. The date work is left to the free GetMailReceivedDate, which gets a callback into the
 * tracker for messages without date text.
 */
#include "engine/MessageIdReader.h"
#include "engine/MailDates.h"
#include "engine/MessageIds.h"
#include "engine/MessageTracker.h"

MessageIdReader::MessageIdReader(const MessageTracker &tracker, const Clock &clock)
    : m_tracker(tracker), m_clock(clock)
{
}

QByteArray MessageIdReader::IdOf(const QByteArray &messageText, const QByteArray &rawId)
{
    if (!rawId.isEmpty())
        return StandardMsgID(rawId);
    return MessageIdFromHeader(ReadHeader(messageText, "Message-ID:"));
}

QByteArray MessageIdReader::ReadHeader(const QByteArray &messageText, const QByteArray &name)
{
    return m_headers.ReadHeader(messageText, name);
}

OleDate MessageIdReader::GetMailReceivedDate(const QByteArray &messageText)
{
    return ::GetMailReceivedDate(
        messageText, m_headers,
        [this](const QByteArray &message, OleDate &stored) {
            // Any look-up result but Found counts as no stored date, so the clock's time is used.
            return m_tracker.LookupAnyAccount(IdOf(message, QByteArray()), stored) == MessageTracker::IdLookup::Found;
        },
        m_clock);
}

MadeMessageId MessageIdReader::made(const QByteArray &messageText, qint32 listedSize)
{
    std::optional<DateAndSender> dated;
    // Without date text the received date could be the clock's and change from call to call, so it
    // is left out of the id.
    if (!MessageDateText(messageText, m_headers).isEmpty()) {
        const QByteArray from = ReadHeader(messageText, "From:");
        dated = DateAndSender{GetMailReceivedDate(messageText), from};
    }
    return MadeMessageID(messageText, listedSize, dated);
}

QByteArray MessageIdReader::MakeMessageIDOnce(const QByteArray &messageText, qint32 listedSize)
{
    const QByteArray id = made(messageText, listedSize).id;
    return id.isEmpty() ? QByteArray("#ERR") : id;
}

QByteArray MessageIdReader::MakeMessageID(const QByteArray &messageText, qint32 listedSize, QByteArray *earlierForm)
{
    // Text and size both go into the id, so both must match for the remembered one to serve.
    if (messageText != m_lastMade.text || listedSize != m_lastMade.size) {
        const MadeMessageId one = made(messageText, listedSize);
        m_lastMade = {messageText, listedSize, one.id, one.earlierForm};
    }
    if (earlierForm)
        *earlierForm = m_lastMade.earlierForm;
    return m_lastMade.id.isEmpty() ? QByteArray("#ERR") : m_lastMade.id;
}
