#pragma once
#include <QByteArray>
#include <QHash>
#include <QtGlobal>

// Reading the replies of a POP3 server and building the traces of a session.
// Pure functions: no I/O, no state.

// The message count a LIST reply ends with: the number that starts its last
// listed line (not the count on the "+OK" line). 0 when that is no number.
qint32 ListTotal(const QByteArray &listReply);

// One line of a LIST reply, "n size". `number` is 0 for the closing "." and
// for a line whose first field is no number, so that the line is skipped;
// `size` is 0 when the second field cannot be read.
struct ListLine {
    qint32 number = 0;
    qint32 size = 0;
    bool end = false; // the closing "." line
};
ListLine ParseListLine(const QByteArray &line);

// The raw id in a "+OK n id" reply to UIDL n: everything after the blank that
// follows the message number, the reply's CR LF included.
QByteArray UidlRawId(const QByteArray &uidlReply);

// The raw ids of a reply to UIDL without an argument, by message number: each
// listed line's text after the number and its blank, with a CR LF, which is
// what UIDL n gives for the same message. A line without a number and a blank
// lists nothing.
QHash<qint32, QByteArray> UidlListing(const QByteArray &listing);

// "POP->: PASS " followed by one "*" per character of the password.
QByteArray MaskedPassTrace(const QByteArray &password);
