#include "engine/MessageIds.h"
#include "common/TextLines.h"

#include <QCryptographicHash>

namespace {
QByteArrayView WithoutStatusLine(QByteArrayView text)
{
    if (!text.startsWith("+OK"))
        return text;
    const qsizetype end = text.indexOf("\r\n");
    return end < 0 ? QByteArrayView() : text.sliced(end + 2);
}
}

QByteArray StandardMsgID(QByteArrayView rawId)
{
    if (rawId.isEmpty())
        return "0";
    QByteArray out;
    out.reserve(rawId.size() * 4);
    for (qsizetype i = 0; i < rawId.size(); ++i) {
        if (i > 0)
            out.append('x');
        out.append(QByteArray::number(static_cast<unsigned char>(rawId.at(i))));
    }
    return out;
}

QByteArray MessageIdFromHeader(QByteArrayView messageIdValue) { return StandardMsgID(TrimBlanks(messageIdValue)); }

MadeMessageId MadeMessageID(QByteArrayView text, qint32 listedSize, const std::optional<DateAndSender> &dated)
{
    // The text itself tells apart messages that share a date and a sender,
    // and keeps one id for a message whose date would be the clock's.
    const QByteArray digest = QCryptographicHash::hash(WithoutStatusLine(text), QCryptographicHash::Sha256).toHex()
                              + ' ' + QByteArray::number(listedSize);
    if (!dated)
        return {digest, {}};
    const QByteArray earlier = dated->received.format(QStringLiteral("ddmmyyyyhhmmss")).toLatin1() + dated->from;
    return {earlier + ' ' + digest, earlier};
}
