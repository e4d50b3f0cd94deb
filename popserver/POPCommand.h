#pragma once
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>
#include <optional>

// Small pure readers of what a POP3 client sends, and of the names the
// maildrop serves. No I/O here.

// A command line split at its first blank: the command before it, the
// argument after it. A line that begins with a blank has its argument taken
// as the command. Nothing else is trimmed.
struct CommandLine {
    QByteArray command;
    QByteArray argument;
};
CommandLine SplitCommandLine(const QByteArray &line);

// A message number argument: plain decimal digits naming 0 to 32767. Anything
// else names no message.
std::optional<int> MessageNumber(const QByteArray &argument);

// TOP's argument split at its first blank into the message number and the
// line count; an argument without a blank serves as both.
struct TopArguments {
    QByteArray message;
    QByteArray lines;
};
TopArguments SplitTopArgument(const QByteArray &argument);

// TOP's line count: a whole decimal number, optionally negative.
std::optional<qint32> LineCount(const QByteArray &text);

// A message's plain unique id: its file name with each blank made "0" and
// a final ".eml" (any letter case) removed.
QByteArray UniqueIdFromFileName(const QByteArray &fileName);

// A message's unique id, from its file name alone: 1 to 70 octets of 0x21 to
// 0x7E, and no other name gives it short of a 64-bit digest collision.
// A name is its own id when it is printable ASCII without blanks, ends in
// lower-case ".eml" (as the archive writes them) and its plain id is at most
// 70 long and has no digest tail of this or an earlier version ("-" and 8,
// 16 or 40 lower-case hex digits at its end): it keeps its plain id. Every
// other name gets its plain id with octets outside 0x21-0x7E made "_", cut
// to 53 octets, then "-" and 16 hex digits of a SHA-256 of its bytes.
QByteArray UniqueId(const QByteArray &fileName);

// The maildrop folder of a user: the root and the user name as one folder
// below it. A name that is empty, "." or "..", or holds "/" or NUL, names
// no folder: no user name reaches outside the root.
std::optional<QString> MaildropFolder(const QString &root, const QString &user);

// A span of milliseconds as "hh:mm:ss"; the hours wrap after 24.
QString FormatElapsed(qint64 milliseconds);
