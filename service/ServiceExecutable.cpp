#include "service/ServiceExecutable.h"
#include "common/Product.h"
#include "logging/clsLogFile.h"
#include "service/UnitFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kCopyChunk = 1 << 20;

ErrorRecord fileError(const QFileDevice &file, const QString &what)
{
    const int number = errno != 0 ? errno : EIO;
    const QString reason = file.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(number))
                                                        : file.errorString();
    return {number, what + QStringLiteral(": ") + reason};
}

ErrorRecord errnoError(int number, const QString &what)
{
    return {number, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(number))};
}

// `in` is read whole before anything is renamed, so a failed read leaves the
// target as it was.
ErrorRecord ReplaceFileFrom(QIODevice &in, const QString &sourceName, const QString &target,
                            QFileDevice::Permissions permissions)
{
    errno = 0;
    QTemporaryFile out(target + QStringLiteral(".new-XXXXXX"));
    if (!out.open())
        return fileError(out, target);
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0)
            return {errno != 0 ? errno : EIO, sourceName + QStringLiteral(": ") + in.errorString()};
        if (got == 0)
            break;
        if (out.write(buffer.constData(), got) != got)
            return fileError(out, target);
    }
    if (!out.flush() || ::fsync(out.handle()) != 0)
        return fileError(out, target);
    if (!out.setPermissions(permissions))
        return fileError(out, target);
    if (std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return errnoError(errno, target);
    out.setAutoRemove(false);
    return {};
}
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

ErrorRecord ReplaceFileWith(const QString &source, const QString &target, QFileDevice::Permissions permissions)
{
    errno = 0;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fileError(in, source);
    return ReplaceFileFrom(in, source, target, permissions);
}

ErrorRecord WriteFileReplacing(const QString &target, const QByteArray &contents, QFileDevice::Permissions permissions)
{
    QBuffer in;
    in.setData(contents);
    in.open(QIODevice::ReadOnly);
    return ReplaceFileFrom(in, QStringLiteral("contents"), target, permissions);
}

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
    const QString copy = ExistingServiceCopy(programFile, dataPath);
    if (copy.isEmpty())
        return;
    if (GetFileMD5(programFile) == GetFileMD5(copy))
        return;
    const ErrorRecord failure = ReplaceFileWith(programFile, copy, kServiceCopyPermissions);
    if (failure.isSet())
        AppLog().AddErrorLog(failure, QStringLiteral("Failed to update service to latest version"));
    else
        AppLog().AddLog(QStringLiteral("Service updated to version ") + ProductVersion(), 0);
}
