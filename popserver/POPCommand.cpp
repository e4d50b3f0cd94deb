#include "popserver/POPCommand.h"

#include <QChar>
#include <QCryptographicHash>
#include <QHash>
#include <QSet>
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

QByteArray UniqueIdFromFileName(const QString &fileName)
{
    QString id = fileName;
    id.replace(QLatin1Char(' '), QLatin1Char('0'));
    if (id.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive))
        id.chop(4);
    return id.toUtf8();
}

QList<QByteArray> UniqueIds(const QStringList &fileNames)
{
    constexpr qsizetype kMaxId = 70; // RFC 1939
    QList<QByteArray> ids;
    ids.reserve(fileNames.size());
    QHash<QByteArray, int> uses;
    for (const QString &name : fileNames) {
        ids.append(UniqueIdFromFileName(name));
        ++uses[ids.last()];
    }
    QSet<QByteArray> taken;
    for (const QByteArray &id : std::as_const(ids))
        if (uses.value(id) == 1)
            taken.insert(id);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (uses.value(ids.at(i)) == 1)
            continue;
        QByteArray base = ids.at(i);
        for (char &c : base)
            if (c < 0x21 || c > 0x7E)
                c = '_';
        const QByteArray digest = QCryptographicHash::hash(fileNames.at(i).toUtf8(), QCryptographicHash::Sha1).toHex();
        QByteArray id;
        for (qsizetype length : {qsizetype(8), digest.size()}) {
            id = base.left(kMaxId - 1 - length) + '-' + digest.left(length);
            if (!taken.contains(id))
                break;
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
