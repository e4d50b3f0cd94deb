#include "popserver/POPCommand.h"

#include <QChar>
#include <QCryptographicHash>
#include <QHash>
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

bool AllPrintable(const QByteArray &bytes) { return std::all_of(bytes.cbegin(), bytes.cend(), Printable); }

// As the archive writes them: printable ASCII, no blanks, lower-case ".eml".
bool IsArchiveName(const QByteArray &name) { return name.size() > 4 && name.endsWith(".eml") && AllPrintable(name); }
}

QList<QByteArray> UniqueIds(const QList<QByteArray> &fileNames)
{
    constexpr qsizetype kMaxId = 70; // RFC 1939
    enum class Kind { Archive, Other, Outside };
    QList<QByteArray> ids;
    QList<Kind> kinds;
    ids.reserve(fileNames.size());
    kinds.reserve(fileNames.size());
    QHash<QByteArray, int> uses;
    for (const QByteArray &name : fileNames) {
        ids.append(UniqueIdFromFileName(name));
        kinds.append(IsArchiveName(name) ? Kind::Archive : !ids.last().isEmpty() && AllPrintable(ids.last()) ? Kind::Other : Kind::Outside);
        if (kinds.last() != Kind::Outside)
            ++uses[ids.last()];
    }
    const auto keepsPlainId = [&](qsizetype i) {
        return kinds.at(i) == Kind::Archive || (kinds.at(i) == Kind::Other && uses.value(ids.at(i)) == 1);
    };
    QSet<QByteArray> taken;
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (keepsPlainId(i))
            taken.insert(ids.at(i));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (keepsPlainId(i))
            continue;
        QByteArray base = ids.at(i);
        for (char &c : base)
            if (!Printable(c))
                c = '_';
        QByteArray id;
        for (int round = 0; id.isEmpty() || taken.contains(id); ++round) {
            // A short digest first; the whole one, and then one of the name and
            // a round number, only where another file's id took it already.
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
