#include "engine/Archive.h"
#include "common/Cp1252.h"
#include "common/FileRoutines.h"
#include "common/PrivateFiles.h"
#include "logging/clsLogFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <unistd.h>

namespace {
constexpr qsizetype kMaxFileNameBytes = 255;
const QByteArray kArchiveSuffix(".eml");

// Archive files in the making: ".archive-<pid>-<hex>", short (ids already
// fill 255-byte names) and never ending in ".eml", so nothing serves them.
const QString kTemporaryPrefix = QStringLiteral(".archive-");

QString TemporaryName()
{
    return kTemporaryPrefix + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
           + QString::number(QRandomGenerator::global()->generate(), 16);
}

// A folder whose files cannot be removed (one under `chattr +a`) keeps the
// temporaries: archiving goes on there, and it is said once per folder.
void TemporaryNotRemoved(const QString &folder, int error)
{
    static QSet<QString> told;
    if (error == 0 || told.contains(folder))
        return;
    told.insert(folder);
    AppLog().AddLog(QStringLiteral("Archive: cannot remove temporary files in ") + folder + QStringLiteral(": ")
                        + ErrorFromErrno(error).description,
                    0);
}

// Removes the temporaries that have not changed for a day: a writer killed
// midway left them. A younger one may be a live writer's that this process
// cannot see (in another pid namespace or on another machine). The folder
// is read at this process's first write into it, then at most once a
// minute, so that a large archive is not read whole for every message.
void RemoveLeftovers(const QString &folder)
{
    static const QRegularExpression temporary(QStringLiteral("^\\.archive-\\d+-[0-9a-f]+$"));
    static QHash<QString, qint64> lastLook;
    const qint64 now = SweepClockNow();
    const auto it = lastLook.constFind(folder);
    if (it != lastLook.cend() && now >= *it && now - *it < 60)
        return;
    lastLook.insert(folder, now);
    TemporaryNotRemoved(folder, RemoveLeftoverFiles(folder, temporary));
}

ErrorRecord WriteWhole(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ErrorFromErrno(n < 0 ? errno : EIO);
        done += n;
    }
    return {};
}
}

QString ArchiveFileName(QByteArrayView normalisedId)
{
    if (normalisedId.size() + kArchiveSuffix.size() <= kMaxFileNameBytes)
        return QString::fromLatin1(normalisedId.toByteArray() + kArchiveSuffix);
    const QByteArray digest = QCryptographicHash::hash(normalisedId, QCryptographicHash::Sha256).toHex();
    const qsizetype keep = kMaxFileNameBytes - kArchiveSuffix.size() - digest.size() - 1;
    return QString::fromLatin1(normalisedId.first(keep).toByteArray() + '-' + digest + kArchiveSuffix);
}

QString ArchiveSubfolderName(const AccountRecord &account)
{
    const QByteArray raw = account.FriendlyName.isEmpty()
                               ? account.POPAddress + '-' + account.POPusername
                               : account.FriendlyName;
    QString name = Cp1252ToUnicode(raw);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(u'\0'), QLatin1Char('_'));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.fill(QLatin1Char('_'));
    return name;
}

QString ArchiveFolder(const EngineSettings &settings, const AccountRecord &account, const QString &saveFolder,
                      const QString &dataPath)
{
    QString folder = Cp1252ToUnicode(settings.DebugSaveMessageFolder);
    if (folder.isEmpty()) {
        folder = dataPath;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        folder += saveFolder;
    }
    if (settings.DebugSaveMessageSubfolders) {
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        folder += ArchiveSubfolderName(account);
    }
    return folder;
}

void SaveMailMessage(const EngineSettings &settings, const AccountRecord &src, const QByteArray &msg,
                     const QString &fileName, const QString &saveFolder, const QString &dataPath)
{
    if (!settings.DebugSaveMessages)
        return;
    const QString folder = ArchiveFolder(settings, src, saveFolder, dataPath);
    if (!QFileInfo(folder).isDir())
        CreateFolderPath(folder);
    if (!QFileInfo(folder).isDir()) {
        AppLog().AddLog(QStringLiteral("Couldn't create path to save messages: ") + folder, 0);
        return;
    }

    const QString target = folder + QLatin1Char('/') + fileName;
    if (QFileInfo::exists(target)) {
        AppLog().AddLog(fileName + QStringLiteral(" already exists in message store"), 0);
        return;
    }
    RemoveLeftovers(folder);

    // Written whole under a name of this process's own, then moved into
    // place: a copy cut off by a kill or a full disk never stands under the
    // message's name, where it would keep every later, complete one out.
    QFile file(folder + QLatin1Char('/') + TemporaryName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        AppLog().AddErrorLog(ErrorRecord{qint32(file.error()), file.errorString()},
                             QStringLiteral("Couldn't create message file ") + fileName);
        return;
    }
    MakeOpenFilePrivate(file.handle());
    // A write cut short (a disk filling up) leaves no error in QFile, and
    // close() clears the one a failed write left: the system's reason is
    // taken at the write itself.
    ErrorRecord failure = WriteWhole(file.handle(), msg);
    if (!failure.isSet() && ::fdatasync(file.handle()) != 0)
        failure = ErrorFromErrno(errno);
    file.close();
    if (!failure.isSet() && file.error() != QFileDevice::NoError)
        failure = ErrorRecord{qint32(file.error()), file.errorString()};
    MoveResult moved{-1, 0};
    if (!failure.isSet()) {
        moved = MoveNoReplace(file.fileName(), target);
        if (moved.error == EEXIST)
            AppLog().AddLog(fileName + QStringLiteral(" already exists in message store"), 0); // another copy's
        else if (moved.error != 0)
            failure = ErrorFromErrno(moved.error);
    }
    if (failure.isSet())
        AppLog().AddErrorLog(failure, QStringLiteral("Create message file error (") + fileName + QLatin1Char(')'));
    TemporaryNotRemoved(folder, moved.error != 0 ? RemoveFile(file.fileName()) : moved.sourceError);
}
