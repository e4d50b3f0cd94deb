/*
 * Mounts a tmpfs of a fixed size over a temporary folder and can use up its space with a filler
 * file, which release() deletes again. Callers check mounted() before fill(), as the filler would
 * otherwise go to the disk that holds the folder.
 */
#include "support/SmallTmpfs.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
const char kFiller[] = "/.filler";
}

SmallTmpfs::SmallTmpfs(qint64 bytes)
{
    const QByteArray target = QFile::encodeName(m_dir.path());
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = m_dir.isValid() && ::mount("tmpfs", target.constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallTmpfs::~SmallTmpfs()
{
    // The destructor body runs before m_dir removes the folder, so the mount is gone by then.
    // MNT_DETACH lets the unmount succeed even while a file in it is open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill()
{
    const QByteArray name = QFile::encodeName(m_dir.path() + QLatin1String(kFiller));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    bool full = false;
    for (;;) {
        // A short write counts as progress; only an error ends the loop, and only ENOSPC means
        // full.
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n < 0) {
            full = errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

void SmallTmpfs::release() { QFile::remove(m_dir.path() + QLatin1String(kFiller)); }
