#include "popserver/POPCommand.h"

#include <QChar>
#include <QCryptographicHash>
#include <algorithm>
#include <limits>

CommandLine SplitCommandLine(const QByteArray &line)
{
    const qsizetype blank = line.indexOf(' ');
    CommandLine result;
    if (blank < 0) {
        result.command = line;
        return result;
    }
    result.command = line.left(blank);
    result.argument = line.mid(blank + 1);
    if (result.command.isEmpty() && !result.argument.isEmpty())
        std::swap(result.command, result.argument);
    return result;
}

std::optional<int> MessageNumber(const QByteArray &argument)
{
    if (argument.isEmpty() || argument.size() > 5)
        return std::nullopt;
    int value = 0;
    for (char c : argument) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 32767)
        return std::nullopt;
    return value;
}

TopArguments SplitTopArgument(const QByteArray &argument)
{
    const qsizetype blank = argument.indexOf(' ');
    if (blank < 0)
        return {argument, argument};
    return {argument.left(blank), argument.mid(blank + 1)};
}

std::optional<qint32> LineCount(const QByteArray &text)
{
    qsizetype at = 0;
    const bool negative = text.startsWith('-');
    if (negative)
        at = 1;
    if (at >= text.size() || text.size() - at > 10)
        return std::nullopt;
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const char c = text.at(at);
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

QByteArray UniqueIdFromFileName(const QByteArray &fileName)
{
    QByteArray id = fileName;
    id.replace(' ', '0');
    if (id.size() >= 4 && id.right(4).toLower() == ".eml")
        id.chop(4);
    return id;
}

namespace {
constexpr qsizetype kMaxId = 70; // RFC 1939
constexpr qsizetype kDigestDigits = 16; // 64 bits

bool Printable(char c) { return c >= 0x21 && c <= 0x7E; }
bool LowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Ends in "-" and `digits` lower-case hex digits: the form a made id takes.
bool HasDigestTail(const QByteArray &id, qsizetype digits)
{
    return id.size() > digits && id.at(id.size() - digits - 1) == '-'
           && std::all_of(id.cend() - digits, id.cend(), LowerHex);
}

// A name that is its own id: as the archive writes them (printable ASCII,
// no blanks, lower-case ".eml"), short enough, and not named as a made id
// of this version or an earlier one, which clients may hold for another file.
bool IsOwnId(const QByteArray &name)
{
    if (name.size() <= 4 || name.size() - 4 > kMaxId || !name.endsWith(".eml")
        || !std::all_of(name.cbegin(), name.cend(), Printable))
        return false;
    const QByteArray id = name.chopped(4);
    return !HasDigestTail(id, 8) && !HasDigestTail(id, kDigestDigits) && !HasDigestTail(id, 40);
}
}

QByteArray UniqueId(const QByteArray &fileName)
{
    if (IsOwnId(fileName))
        return fileName.chopped(4);
    // Every made id ends in the digest tail that no own id has, and the
    // digest covers the whole name: two names share one only by a collision.
    QByteArray base = UniqueIdFromFileName(fileName);
    for (char &c : base)
        if (!Printable(c))
            c = '_';
    const QByteArray digest = QCryptographicHash::hash(fileName, QCryptographicHash::Sha256).toHex().left(kDigestDigits);
    return base.left(kMaxId - 1 - kDigestDigits) + '-' + digest;
}

std::optional<QString> MaildropFolder(const QString &root, const QString &user)
{
    if (user.isEmpty() || user == QLatin1String(".") || user == QLatin1String("..")
        || user.contains(QLatin1Char('/')) || user.contains(QChar(u'\0')))
        return std::nullopt;
    QString folder = root;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + user;
}

QString FormatElapsed(qint64 milliseconds)
{
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600 % 24, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
