#include "popserver/POPCommand.h"

#include <QChar>
#include <QCryptographicHash>
#include <QSet>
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
bool Printable(char c) { return c >= 0x21 && c <= 0x7E; }

// A name that is its own id, as the archive writes them: printable ASCII,
// no blanks, lower-case ".eml".
bool IsArchiveName(const QByteArray &name)
{
    return name.size() > 4 && name.endsWith(".eml") && std::all_of(name.cbegin(), name.cend(), Printable);
}
}

QList<QByteArray> UniqueIds(const QList<QByteArray> &fileNames)
{
    constexpr qsizetype kMaxId = 70; // RFC 1939
    // A name that is its own id keeps it; every other name gets the digest
    // form from its own bytes alone, so that no file that arrives or goes
    // later can take its id or hand it another.
    QList<QByteArray> ids;
    QList<bool> own;
    ids.reserve(fileNames.size());
    own.reserve(fileNames.size());
    QSet<QByteArray> taken;
    for (const QByteArray &name : fileNames) {
        own.append(IsArchiveName(name));
        ids.append(own.last() ? name.chopped(4) : QByteArray());
        if (own.last())
            taken.insert(ids.last());
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (own.at(i))
            continue;
        QByteArray base = UniqueIdFromFileName(fileNames.at(i));
        for (char &c : base)
            if (!Printable(c))
                c = '_';
        QByteArray id;
        for (int round = 0; id.isEmpty() || taken.contains(id); ++round) {
            // A short digest first; the whole one, and then one of the name and
            // a round number, only where a file named as that id holds it.
            const QByteArray digest = QCryptographicHash::hash(round < 2 ? fileNames.at(i) : fileNames.at(i) + QByteArray::number(round),
                                                               QCryptographicHash::Sha1)
                                          .toHex();
            const QByteArray tail = round == 0 ? digest.left(8) : digest;
            id = base.left(kMaxId - 1 - tail.size()) + '-' + tail;
        }
        taken.insert(id);
        ids[i] = id;
    }
    return ids;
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
