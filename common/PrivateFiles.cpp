/*
 * Sets the private mode on a descriptor or a path and returns a failed call's errno as an
 * ErrorRecord.
 */
#include "common/PrivateFiles.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>

ErrorRecord MakeOpenFilePrivate(int fd)
{
    if (::fchmod(fd, kPrivateFileMode) != 0)
        return ErrorFromErrno(errno);
    return {};
}

ErrorRecord MakeFilePrivate(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT ? ErrorRecord() : ErrorFromErrno(errno);
    // The mask takes in the set-id and sticky bits, so 04600 is reset too, while an exact 0600
    // needs no chmod.
    if ((info.st_mode & 07777) == kPrivateFileMode)
        return {};
    if (::chmod(name.constData(), kPrivateFileMode) != 0)
        return ErrorFromErrno(errno);
    return {};
}
