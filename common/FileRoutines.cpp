#include "common/FileRoutines.h"
#include "common/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

ErrorRecord CreateFolderPath(const QString &path)
{
    if (QFileInfo(path).isDir())
        return {};
    for (int level = 1;; ++level) {
        const QString partial = GetPathToLevel(path, qint16(qMin(level, 32767)));
        if (!partial.isEmpty() && !QFileInfo(partial).isDir()) {
            const QByteArray name = QFile::encodeName(partial);
            if (::mkdir(name.constData(), kPrivateFolderMode) != 0)
                return ErrorFromErrno(errno == EEXIST ? ENOTDIR : errno); // a file stands in the way
            ::chmod(name.constData(), kPrivateFolderMode); // whatever the umask
        }
        if (partial == path || level >= 32767)
            return {};
    }
}

QString GetPathToLevel(const QString &path, qint16 level)
{
    qsizetype pos = -1;
    for (int k = 0; k <= level; ++k) {
        pos = path.indexOf(QLatin1Char('/'), pos + 1);
        if (pos < 0 || pos > 32767)
            return path;
    }
    return path.left(pos);
}

QString GetFileNameFromPath(const QString &path)
{
    QString name = path;
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString GetFolderFromPath(const QString &path)
{
    if (path.endsWith(QLatin1Char('/')) || !path.contains(QLatin1Char('/')) || QFileInfo(path).isDir())
        return path;
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {
FileCallFaults g_faults;

// Runs `call` unless a test made it fail: 0, else the errno.
template <typename Call>
int systemCall(int fault, Call call)
{
    if (fault != 0)
        return fault;
    return call() == 0 ? 0 : errno;
}

// Answers of a file system that lacks the call (FUSE mounts and append-only
// folders give EPERM), so that the next way is tried.
bool lacksCall(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}
}

ScopedFileCallFaults::ScopedFileCallFaults(const FileCallFaults &faults) : m_before(g_faults) { g_faults = faults; }

ScopedFileCallFaults::~ScopedFileCallFaults() { g_faults = m_before; }

MoveResult MoveNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    MoveResult result;
    result.error = systemCall(g_faults.renameNoReplace, [&] {
        return ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    });
    if (lacksCall(result.error)) {
        // A second name refuses an existing target as well (FUSE mounts and
        // older kernels lack the flag).
        result.error = systemCall(g_faults.link, [&] { return ::link(source.constData(), target.constData()); });
        if (result.error == 0)
            result.sourceError = RemoveFile(from);
    }
    if (lacksCall(result.error)) {
        // Neither (rclone or s3fs mounts): the name is checked, then renamed.
        // A file that another process puts there in between is replaced;
        // such mounts leave no other way to put a file in place whole, so
        // that narrow window is accepted.
        struct stat info {};
        if (::lstat(target.constData(), &info) == 0)
            result.error = EEXIST;
        else if (errno != ENOENT)
            result.error = errno;
        else
            result.error = systemCall(g_faults.rename, [&] { return ::rename(source.constData(), target.constData()); });
    }
    if (result.error == 0)
        SyncFolderOf(to);
    return result;
}

int RemoveFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return systemCall(g_faults.unlink, [&] { return ::unlink(name.constData()); });
}

void SyncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {
qint64 g_sweepClockShift = 0;
}

qint64 SweepClockNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) + g_sweepClockShift;
}

ScopedSweepClockShift::ScopedSweepClockShift(qint64 seconds) : m_before(g_sweepClockShift)
{
    g_sweepClockShift += seconds;
}

ScopedSweepClockShift::~ScopedSweepClockShift() { g_sweepClockShift = m_before; }

int RemoveLeftoverFiles(const QString &folder, const QRegularExpression &pattern)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return 0;
    const qint64 changedBefore = SweepClockNow() - kLeftoverAgeSeconds;
    QStringList stale;
    while (const dirent *entry = ::readdir(dir)) {
        if (!pattern.match(QFile::decodeName(entry->d_name)).hasMatch())
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && qint64(info.st_mtim.tv_sec) < changedBefore)
            stale << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    int failure = 0;
    for (const QString &name : std::as_const(stale)) {
        const int error = RemoveFile(folder + QLatin1Char('/') + name);
        if (failure == 0 && error != ENOENT)
            failure = error;
    }
    return failure;
}
