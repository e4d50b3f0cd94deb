#pragma once
#include <QByteArray>
#include <QList>

// The reading rules of one message header, as pure functions over 8-bit text.
// Each pattern search gives the same matches as a global search with the
// pattern below, but runs in time linear in the text, so that hostile headers
// (megabyte lines, runs without a closing bracket) cannot stall a session.
namespace HeaderPatterns {

inline constexpr char kAnglePattern[] = "<(.*?)>";
inline constexpr char kEmailPattern[] =
    "[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*@"
    "((?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9]))?";
inline constexpr char kIPv4Pattern[] = "\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}";

// Lower case as the Windows-1252 code page has it (ASCII and the accented
// capitals), byte for byte.
QByteArray LowerCp1252(const QByteArray &text);

struct HeaderLine {
    bool isHeader = false; // a name was found: first blank right after the first colon
    QByteArray name;       // lower case, without the colon
    QByteArray value;      // from the blank after the colon; the whole line otherwise
};
HeaderLine SplitHeaderLine(const QByteArray &line);

// The first captured group of every match of kAnglePattern, case-insensitive.
QList<QByteArray> AngleBracketCaptures(const QByteArray &text);
// The whole text of every match of kEmailPattern, case-insensitive, as written.
QList<QByteArray> EmailAddressMatches(const QByteArray &text);
// The matches joined by CR LF and lower-cased.
QByteArray ExtractEmailAddresses(const QByteArray &text);
// Every match of kIPv4Pattern, in order.
QList<QByteArray> IPv4Matches(const QByteArray &text);

} // namespace HeaderPatterns
