#include "common/AtomicFile.h"
#include "common/FileRoutines.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <functional>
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
