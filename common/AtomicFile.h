#pragma once
#include "common/ErrorRecord.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <chrono>
#include <utility>

// Readable and writable by its owner alone: for files that hold credentials.
inline constexpr QFileDevice::Permissions kOwnerReadWrite =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Replaces (or, without overwrite, only creates) `path` with `bytes` through a
// temporary file in the same folder, synced, given `permissions` and renamed
// into place, so that a crash or a full disk leaves either the old file or
// the new one, and a program still running from the old file keeps it. A
// failure gives the system's number and description.
ErrorRecord WriteFileAtomically(const QString &path, const QByteArray &bytes, bool overwrite = true,
                                QFileDevice::Permissions permissions = kOwnerReadWrite);

// The same with the bytes of the file `source`, read a piece at a time so
// that a large program needs no more memory than one piece. The source is
// read to its end before anything is renamed. A failure's description begins
// with the file it concerns, the source or the target.
ErrorRecord CopyFileAtomically(const QString &source, const QString &target, QFileDevice::Permissions permissions);

// The file that replacing `path` must replace so that `path` keeps its name:
// `path`, or, where it is a symbolic link, the file its links lead to, which
// need not exist. Each link is followed as the kernel follows it: a relative
// one from the real folder of the link itself, so a `..` climbs from where
// the link really is, also when a folder on the way is a link. The link
// stays, and the new file is made in the target's folder. Gives `path` for a
// chain of links that does not end.
QString WriteTarget(const QString &path);

// Why a file of `mode` (from stat) is not opened: "Is a directory" for a
// folder, else what it is, such as "a FIFO (named pipe), not a regular file".
ErrorRecord NotRegularFile(unsigned mode);

// Opens `path` for reading when it is a regular file: looked at first, opened
// without waiting (a FIFO or a device must never block or become a terminal)
// and checked to be that same regular file once open. -1 and `error` (ENOENT
// when there is no file) otherwise.
int OpenRegularFile(const QString &path, ErrorRecord &error);

// Reads the whole file open as `fd` from its start (whatever its offset);
// the failure, if any.
ErrorRecord readAllFrom(int fd, QByteArray &out);

// A regular file opened for reading and locked (flock, exclusive) for as long
// as this lives. The lock is taken on the file that is at the path once it is
// granted, not on one a writer renamed away while this waited, so a writer
// that takes it, compares and renames its new file into place excludes every
// other such writer. Another program's lock is waited for `wait` at most.
// `error`: ENOENT when there is no file, EWOULDBLOCK when the wait ran out,
// or why the file was not opened (NotRegularFile for one that is not regular).
class LockedFile {
public:
    LockedFile(const QString &path, std::chrono::milliseconds wait);
    ~LockedFile();
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    int fd = -1;
    ErrorRecord error;

private:
    void close();
};

// Writes `bytes` beside `path` as `path` + `kind` + a time stamp
// (yyyyMMdd-HHmmss, then -2, -3... where that name is taken), under a name no
// file has, never over one; gives the name and the failure.
std::pair<QString, ErrorRecord> writeBeside(const QString &path, const QString &kind, const QByteArray &bytes);
