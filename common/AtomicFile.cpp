/*
 * Writes files so that a reader of the name meets complete contents, and opens or locks existing
 * ones with a check that the name still means the same file. Both atomic writers hand a fill
 * function to replaceThrough, which owns the temporary file from creation to rename or removal. A
 * rename onto a symbolic link replaces the link itself, so a caller that wants to keep the link
 * resolves the name through WriteTarget first. LockedFile builds on OpenRegularFile, and its
 * descriptor can be read with readAllFrom. Failures travel as ErrorRecord values built mostly from
 * errno, which is therefore read before another call can change it.
 */
#include "common/AtomicFile.h"
#include "common/FileRoutines.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qsizetype kCopyPiece = 1 << 20;

// One write may accept only part of the bytes, so the loop advances by what was taken. On false,
// errno still holds the cause for the caller.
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

// Qt's owner and user flags both map to the owner's bits, so kOwnerReadWrite gives 0600.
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
    // mkostemp overwrites the six X characters in this buffer, so afterwards it holds the real
    // name used for the rename or the unlink.
    QByteArray temp = target + ".new-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // created 0600
    if (fd < 0)
        return ErrorFromErrno(errno);

    // The data is synced and the mode set before the rename. Until then the file is under its
    // temporary name with owner-only access, so wider permissions never apply to half-written
    // contents.
    int error = fill(fd);
    if (error == 0 && (::fsync(fd) != 0 || ::fchmod(fd, modeOf(permissions)) != 0))
        error = errno;
    // A close can report a late write error, which counts as a failure here, but it does not hide
    // an earlier one.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && overwrite) {
        if (::rename(temp.constData(), target.constData()) == 0)
            SyncFolderOf(path);
        else
            error = errno;
    } else if (error == 0) {
        // Without overwrite an existing target must survive; writeBeside relies on EEXIST coming
        // back from here to try another name.
        error = MoveNoReplace(QFile::decodeName(temp), path).error;
    }
    if (error != 0) {
        ::unlink(temp.constData());
        return ErrorFromErrno(error);
    }
    return {};
}

// A record with no error passes through untouched, so callers can wrap a result without testing it
// first.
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
    // Cleared so that an old value is not reported for this open. EIO stands in when the open
    // fails without setting errno.
    errno = 0;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return naming(source, ErrorRecord{errno != 0 ? errno : EIO, in.errorString()});
    // replaceThrough hands back only an error made from a number. The read failure is kept apart
    // so that the result can name the source and keep Qt's description; its non-zero number still
    // makes replaceThrough discard the temporary file.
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

namespace {
// `path` with its folder's real path, links and `..` resolved by the kernel;
// as it is where that folder cannot be resolved (it is not there).
QByteArray inRealFolder(const QByteArray &path)
{
    // "/a" has its slash at 0 and uses "/", and "a" has none and uses ".". In both cases the part
    // after the slash is "a".
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    char *real = ::realpath(folder.constData(), nullptr);
    if (!real)
        return path;
    QByteArray out(real);
    ::free(real);
    // The real path of the root already ends in a slash; others need one before the name is added.
    if (!out.endsWith('/'))
        out += '/';
    return out + path.mid(slash + 1);
}
}

QString WriteTarget(const QString &path)
{
    // The kernel's own limit on links followed in one lookup.
    constexpr int kMostLinks = 40;
    QByteArray at = QFile::encodeName(path);
    // Up to forty links are followed, and the last pass only checks that the fortieth led to
    // something that is not a link.
    for (int i = 0; i <= kMostLinks; ++i) {
        struct stat info{};
        // A missing file ends the chain too. When the first name is no link, the caller's own
        // spelling is returned.
        if (::lstat(at.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return i == 0 ? path : QFile::decodeName(at);
        QByteArray text(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(at.constData(), text.data(), size_t(text.size()));
        // readlink cuts a long text without an error, so a full buffer may be incomplete and is
        // not used. It adds no terminator either, hence the truncate.
        if (n < 0 || n >= text.size())
            return path;
        text.truncate(n);
        // A relative link is read from the folder the link really is in, not
        // from the name it was reached by: a `..` in it climbs from there.
        const QByteArray linkAt = inRealFolder(at);
        // With a real folder /etc, the link /etc/app.conf holding "../data/app.conf" gives
        // "/etc/../data/app.conf", which the next step turns into "/data/app.conf" if /data is a
        // real folder.
        at = text.startsWith('/') ? text : linkAt.left(linkAt.lastIndexOf('/') + 1) + text;
        at = inRealFolder(at);
    }
    return path;
}

ErrorRecord NotRegularFile(unsigned mode)
{
    const char *kind = "not a regular file";
    // The mask drops the permission bits, leaving only the file type to compare.
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return ErrorFromErrno(EISDIR);
    case S_IFIFO:
        kind = "a FIFO (named pipe), not a regular file";
        break;
    case S_IFCHR:
        kind = "a character device, not a regular file";
        break;
    case S_IFBLK:
        kind = "a block device, not a regular file";
        break;
    case S_IFSOCK:
        kind = "a socket, not a regular file";
        break;
    default:
        break;
    }
    return ErrorRecord{EINVAL, QString::fromLatin1(kind)};
}

int OpenRegularFile(const QString &path, ErrorRecord &error)
{
    error.clear();
    const QByteArray name = QFile::encodeName(path);
    // stat follows links, so a link to a regular file is accepted.
    struct stat before{};
    if (::stat(name.constData(), &before) != 0) {
        error = ErrorFromErrno(errno);
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        error = NotRegularFile(before.st_mode);
        return -1;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = ErrorFromErrno(errno);
        return -1;
    }
    // Something else may have been put under the name since it was looked at.
    struct stat opened{};
    // Device and inode together identify a file. A different pair means the name was given to
    // another file between the stat and the open, even if that one is regular too.
    if (::fstat(fd, &opened) != 0) {
        error = ErrorFromErrno(errno);
    } else if (!S_ISREG(opened.st_mode)) {
        error = NotRegularFile(opened.st_mode);
    } else if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
        error = ErrorRecord{EAGAIN, QStringLiteral("replaced while it was opened")};
    }
    if (error.isSet()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// pread carries its own position, so the descriptor's offset neither matters nor moves. After a
// failure, out holds what was read up to then.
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

LockedFile::LockedFile(const QString &path, std::chrono::milliseconds wait)
{
    using Steady = std::chrono::steady_clock;
    // Often enough that a lock let go is taken at once to the eye, rarely
    // enough to cost nothing while another program holds it.
    constexpr auto kRetry = std::chrono::milliseconds(50);
    // Set once, so reopening a replaced file does not extend the total wait. A wait of zero still
    // makes one attempt at the lock.
    const Steady::time_point deadline = Steady::now() + wait;
    const QByteArray name = QFile::encodeName(path);
    for (;;) {
        fd = OpenRegularFile(path, error);
        if (fd < 0)
            return;
        // A file system without locks still gets the comparison.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
            if (errno == EINTR)
                continue;
            const Steady::time_point now = Steady::now();
            if (now >= deadline) {
                error = ErrorFromErrno(EWOULDBLOCK);
                close();
                return;
            }
            // With 20 ms left the pause is 20 ms, not 50. It stays far below a second, so tv_nsec
            // alone can hold it.
            const auto pause = std::min<Steady::duration>(kRetry, deadline - now);
            struct timespec ts{};
            ts.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count());
            ::nanosleep(&ts, nullptr);
        }
        struct stat held{}, now{};
        if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &now) != 0) {
            error = ErrorFromErrno(errno);
            close();
            return;
        }
        // If the name now leads to another file, the lock is on the replaced one and excludes
        // nobody. It is let go and the new file is opened and locked instead.
        if (held.st_dev == now.st_dev && held.st_ino == now.st_ino)
            return;
        close();
    }
}

LockedFile::~LockedFile() { close(); }

void LockedFile::close()
{
    // Closing the descriptor also gives up the lock. Resetting it to -1 lets the destructor run
    // after an earlier close without closing a number that may have been reused.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::pair<QString, ErrorRecord> writeBeside(const QString &path, const QString &kind, const QByteArray &bytes)
{
    // The stamp is taken once, so later tries differ only in their suffix: base, base-2, base-3.
    const QString base = path + kind + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 2;; ++n) {
        // Only EEXIST leads to another try. Success or another error is returned with the name it
        // belongs to.
        const ErrorRecord error = WriteFileAtomically(name, bytes, false);
        if (error.number != EEXIST)
            return {name, error};
        name = base + QLatin1Char('-') + QString::number(n);
    }
}
