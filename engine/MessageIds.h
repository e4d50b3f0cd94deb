#pragma once
#include "common/OleDate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Message ids as the tracking database and the archive know them. Pure
// functions: no I/O, no state.

// The normalised id: the decimal byte values of a raw id joined by "x"; "0"
// for "". The one form in which an id is stored, looked up and used as an
// archive file name.
QByteArray StandardMsgID(QByteArrayView rawId);

// The normalised id of a message that has no raw id: its Message-ID header's
// value without leading and trailing blanks; "0" without the header.
QByteArray MessageIdFromHeader(QByteArrayView messageIdValue);

// What a dated message's made id starts with: its received date in GMT and
// its From header's value as the header reader gives it.
struct DateAndSender {
    OleDate received;
    QByteArray from;
};

struct MadeMessageId {
    QByteArray id;
    // The id earlier versions made for a dated message (date and From
    // alone), under which their records are; "" for an undated one.
    QByteArray earlierForm;
};

// The id of a message whose server gives no UIDL, made from the text fetched
// to identify it (a TOP reply or the whole message) and its listed size: the
// received date as "ddmmyyyyhhmmss" followed by the From value, a blank and
// the message's digest; the digest alone for a message without a Date or
// Received header (`dated` empty). The digest is a SHA-256 of the text after
// any "+OK" status line, a blank and the size: the server's status line may
// differ between sessions, the message does not.
MadeMessageId MadeMessageID(QByteArrayView text, qint32 listedSize, const std::optional<DateAndSender> &dated);
