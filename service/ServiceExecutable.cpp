/*
 * Keeps the service copy of the program current: finds it, compares its digest with the running
 * program's and replaces it when they differ. It also tells from the file name whether the program
 * runs as that copy, and whether a folder is fit to hold it.
 */
#include "service/ServiceExecutable.h"
#include "common/AtomicFile.h"
#include "common/Product.h"
#include "common/ProgramFiles.h"
#include "logging/clsLogFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool IsServiceMode(const QString &executablePath)
{
    // completeBaseName cuts at the last dot only: "TWService.bin" matches, "TWService.old.bin"
    // does not.
    return QFileInfo(executablePath).completeBaseName() == kServiceCopyName;
}

QString GetFileMD5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// Checks the folder itself, then each parent up to "/", and returns the first problem found. A
// folder that cannot be examined counts as a problem too.
QString FolderSafetyProblem(const QString &folder)
{
    const uid_t self = ::geteuid();
    const QString start = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString at = start;
    for (;;) {
        struct stat info {};
        if (::stat(QFile::encodeName(at).constData(), &info) != 0)
            return at + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        if (info.st_uid != 0 && info.st_uid != self)
            return at + QStringLiteral(" belongs to another user");
        // The sticky exception is for parents only. A /tmp with mode 1777 passes as the parent of
        // /tmp/x, but is refused as the folder itself, where others could still add files.
        const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // A sticky folder (/tmp) lets nobody rename or remove what is not theirs.
        if (othersWrite && !((info.st_mode & S_ISVTX) && at != start))
            return at + QStringLiteral(" can be written by other users");
        if (at == QLatin1String("/"))
            return {};
        at = QFileInfo(at).path();
    }
}

QString ExistingServiceCopy(const QString &programFile, const QString &dataPath)
{
    const QString besideProgram = QFileInfo(programFile).path() + u'/' + kServiceCopyName;
    if (QFileInfo::exists(besideProgram))
        return besideProgram;
    const QString inDataFolder = dataPath + u'/' + kServiceCopyName;
    return QFileInfo::exists(inDataFolder) ? inDataFolder : QString();
}

void UpdateServiceExecutable(const QString &programFile, const QString &dataPath)
{
    // Only refreshes: where no copy exists, none is made.
    const QString copy = ExistingServiceCopy(programFile, dataPath);
    if (copy.isEmpty())
        return;
    // Two empty digests are equal as well, so when neither file yields one the copy is left alone.
    if (GetFileMD5(programFile) == GetFileMD5(copy))
        return;
    const ErrorRecord failure = CopyFileAtomically(programFile, copy, kServiceCopyPermissions);
    if (failure.isSet())
        AppLog().AddErrorLog(failure, QStringLiteral("Failed to update service to latest version"));
    else
        AppLog().AddLog(QStringLiteral("Service updated to version ") + ProductVersion(), 0);
}
