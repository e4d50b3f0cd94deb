#include "common/AtomicFile.h"
#include "common/FileRoutines.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qsizetype kCopyPiece = 1 << 20;

bool writeAll(int fd, const char *p, qsizetype left)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

mode_t modeOf(QFileDevice::Permissions p)
{
    mode_t mode = 0;
    if (p & (QFileDevice::ReadOwner | QFileDevice::ReadUser))
        mode |= S_IRUSR;
    if (p & (QFileDevice::WriteOwner | QFileDevice::WriteUser))
        mode |= S_IWUSR;
    if (p & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        mode |= S_IXUSR;
    if (p & QFileDevice::ReadGroup)
        mode |= S_IRGRP;
    if (p & QFileDevice::WriteGroup)
        mode |= S_IWGRP;
    if (p & QFileDevice::ExeGroup)
        mode |= S_IXGRP;
    if (p & QFileDevice::ReadOther)
        mode |= S_IROTH;
    if (p & QFileDevice::WriteOther)
        mode |= S_IWOTH;
    if (p & QFileDevice::ExeOther)
        mode |= S_IXOTH;
    return mode;
}

// Fills the temporary file through `fill`, which returns 0 or the errno of
// its failure; then syncs, sets the mode and moves it into place.
ErrorRecord replaceThrough(const QString &path, bool overwrite, QFileDevice::Permissions permissions,
                           const std::function<int(int fd)> &fill)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".new-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // created 0600
    if (fd < 0)
        return ErrorFromErrno(errno);

    int error = fill(fd);
    if (error == 0 && (::fsync(fd) != 0 || ::fchmod(fd, modeOf(permissions)) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && overwrite) {
        if (::rename(temp.constData(), target.constData()) == 0)
            SyncFolderOf(path);
        else
            error = errno;
    } else if (error == 0) {
        error = MoveNoReplace(QFile::decodeName(temp), path).error;
    }
    if (error != 0) {
        ::unlink(temp.constData());
        return ErrorFromErrno(error);
    }
    return {};
}

ErrorRecord naming(const QString &file, ErrorRecord failure)
{
    if (failure.isSet())
        failure.description = file + QStringLiteral(": ") + failure.description;
    return failure;
}
}

ErrorRecord WriteFileAtomically(const QString &path, const QByteArray &bytes, bool overwrite,
                                QFileDevice::Permissions permissions)
{
    return replaceThrough(path, overwrite, permissions, [&bytes](int fd) {
        return writeAll(fd, bytes.constData(), bytes.size()) ? 0 : errno;
    });
}

ErrorRecord CopyFileAtomically(const QString &source, const QString &target, QFileDevice::Permissions permissions)
{
    errno = 0;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return naming(source, ErrorRecord{errno != 0 ? errno : EIO, in.errorString()});
    ErrorRecord readFailure;
    ErrorRecord failure = replaceThrough(target, true, permissions, [&](int fd) {
        QByteArray piece(kCopyPiece, Qt::Uninitialized);
        for (;;) {
            const qint64 got = in.read(piece.data(), piece.size());
            if (got < 0) {
                readFailure = naming(source, ErrorRecord{errno != 0 ? errno : EIO, in.errorString()});
                return readFailure.number;
            }
            if (got == 0)
                return 0;
            if (!writeAll(fd, piece.constData(), got))
                return errno;
        }
    });
    return readFailure.isSet() ? readFailure : naming(target, failure);
}

QString WriteTarget(const QString &path)
{
    // The kernel's own limit on links followed in one lookup.
    constexpr int kMostLinks = 40;
    QString at = path;
    for (int i = 0; i < kMostLinks; ++i) {
        const QFileInfo info(at);
        if (!info.isSymLink())
            return at;
        at = info.symLinkTarget(); // absolute, read from the link's folder
    }
    return path;
}

ErrorRecord readAllFrom(int fd, QByteArray &out)
{
    out.clear();
    char piece[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, piece, sizeof piece, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ErrorFromErrno(errno);
        if (n == 0)
            return {};
        out.append(piece, n);
        at += n;
    }
}

LockedFile::LockedFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    for (;;) {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return;
        }
        // A file system without locks still gets the comparison.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat held{}, now{};
        if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &now) != 0) {
            error = errno;
            close();
            return;
        }
        if (held.st_dev == now.st_dev && held.st_ino == now.st_ino)
            return;
        close();
    }
}

LockedFile::~LockedFile() { close(); }

void LockedFile::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::pair<QString, ErrorRecord> writeBeside(const QString &path, const QString &kind, const QByteArray &bytes)
{
    const QString base = path + kind + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 2;; ++n) {
        const ErrorRecord error = WriteFileAtomically(name, bytes, false);
        if (error.number != EEXIST)
            return {name, error};
        name = base + QLatin1Char('-') + QString::number(n);
    }
}
