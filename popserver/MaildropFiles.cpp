#include "popserver/MaildropFiles.h"

#include <QFile>
#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A count is kept only for a file modified and changed this far back: a file
// rewritten within one tick of the file system's clock keeps its times.
constexpr qint64 kSettledNs = 2'000'000'000;

bool IsRegularFile(int folderFd, const dirent &entry)
{
    if (entry.d_type == DT_REG)
        return true;
    if (entry.d_type != DT_UNKNOWN)
        return false; // a symbolic link among them: it may lead out of the folder
    struct stat info {};
    return ::fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

bool HasEmlExtension(const char *name)
{
    const size_t length = std::strlen(name);
    return length >= 4 && name[length - 4] == '.' && (name[length - 3] | 0x20) == 'e' && (name[length - 2] | 0x20) == 'm'
           && (name[length - 1] | 0x20) == 'l';
}

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The folder itself may be a link the user chose; what is in it is not followed.
int OpenFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QList<QByteArray> ListFolder(int folderFd)
{
    QList<QByteArray> names;
    // fdopendir takes the descriptor over; the caller keeps its own.
    Descriptor own(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    DIR *dir = own.get() < 0 ? nullptr : ::fdopendir(own.get());
    if (!dir)
        return names;
    own.release();
    while (const dirent *entry = ::readdir(dir))
        if (HasEmlExtension(entry->d_name) && IsRegularFile(::dirfd(dir), *entry))
            names.append(QByteArray(entry->d_name));
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A name of a file in the folder itself.
bool IsPlainName(const QByteArray &name) { return !name.isEmpty() && !name.contains('/') && !name.contains('\0'); }

// The file `name` of the folder, opened for reading when it is a regular
// file there: never through a symbolic link, and never blocking on a FIFO
// that took a listed file's place.
int OpenMessage(int folderFd, const QByteArray &name, struct stat *info)
{
    if (!IsPlainName(name))
        return -1;
    Descriptor fd(::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), info) != 0 || !S_ISREG(info->st_mode))
        return -1;
    return fd.release();
}

qint64 Nanoseconds(const timespec &t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileIdentity IdentityOf(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino), Nanoseconds(info.st_ctim)};
}

// A descriptor of ours as a device that closes it.
std::unique_ptr<QIODevice> FileOf(int fd)
{
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

qint64 WallClockNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}
}

qint64 MessageOctets(QIODevice &file)
{
    // Every LF that has no CR before it goes out as CR LF, and a last line
    // without its line end gets one.
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 octets = 0;
    char last = '\n';
    bool prevCr = false;
    for (;;) {
        const qint64 n = file.read(buffer.data(), kChunk);
        if (n <= 0)
            break;
        const char *data = buffer.constData();
        octets += n;
        for (const char *at = data, *end = data + n; at < end;) {
            const char *lf = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            if (!lf)
                break;
            if (!(lf > data ? lf[-1] == '\r' : prevCr))
                ++octets;
            at = lf + 1;
        }
        prevCr = data[n - 1] == '\r';
        last = data[n - 1];
    }
    return last == '\n' ? octets : octets + 2;
}

QList<MaildropEntry> IMaildropFiles::load(const QString &folder, qsizetype limit)
{
    QList<MaildropEntry> entries;
    for (const QByteArray &name : list(folder)) {
        if (entries.size() >= limit)
            break;
        if (const std::unique_ptr<QIODevice> file = open(folder, name))
            entries.append({name, MessageOctets(*file), FileIdentity()});
    }
    return entries;
}

FileSystemMaildrop::FileSystemMaildrop(std::function<qint64()> nowNs) : m_nowNs(nowNs ? std::move(nowNs) : WallClockNs) {}

QList<QByteArray> FileSystemMaildrop::list(const QString &folder)
{
    const Descriptor folderFd(OpenFolder(folder));
    return folderFd.get() < 0 ? QList<QByteArray>() : ListFolder(folderFd.get());
}

IMaildropFiles::Opened IMaildropFiles::openListed(const QString &folder, const QByteArray &name, const FileIdentity &)
{
    return {open(folder, name), false};
}

std::unique_ptr<QIODevice> FileSystemMaildrop::open(const QString &folder, const QByteArray &name)
{
    const Descriptor folderFd(OpenFolder(folder));
    struct stat info {};
    const int fd = folderFd.get() < 0 ? -1 : OpenMessage(folderFd.get(), name, &info);
    return fd < 0 ? nullptr : FileOf(fd);
}

// The name is looked up once, and the file that lookup gave is the one
// checked and read: a file renamed over the listed one after the check is
// never read in its place.
IMaildropFiles::Opened FileSystemMaildrop::openListed(const QString &folder, const QByteArray &name, const FileIdentity &listed)
{
    const Descriptor folderFd(OpenFolder(folder));
    struct stat info {};
    const int fd = folderFd.get() < 0 ? -1 : OpenMessage(folderFd.get(), name, &info);
    if (fd < 0)
        return {};
    if (IdentityOf(info) != listed) {
        ::close(fd);
        return {nullptr, true};
    }
    return {FileOf(fd), false};
}

// Only the file that was listed goes: one that another writer moved or wrote
// under the name since was never served, and stays. A file that is gone
// already (another session took it) counts as removed. A file put in place
// between the check and the unlink is not caught; only a lock that every
// writer of the folder takes could close that window.
bool FileSystemMaildrop::remove(const QString &folder, const QByteArray &name, const FileIdentity &listed)
{
    const Descriptor folderFd(OpenFolder(folder));
    if (folderFd.get() < 0 || !IsPlainName(name))
        return false;
    struct stat info {};
    if (::fstatat(folderFd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (IdentityOf(info) != listed)
        return false;
    return ::unlinkat(folderFd.get(), name.constData(), 0) == 0 || errno == ENOENT;
}

QList<MaildropEntry> FileSystemMaildrop::load(const QString &folder, qsizetype limit)
{
    QList<MaildropEntry> entries;
    const Descriptor folderFd(OpenFolder(folder));
    if (folderFd.get() < 0) {
        m_counted.remove(folder);
        return entries;
    }
    const qint64 settled = m_nowNs() - kSettledNs;
    const QHash<QByteArray, Counted> before = m_counted.take(folder);
    QHash<QByteArray, Counted> counted;
    for (const QByteArray &name : ListFolder(folderFd.get())) {
        if (entries.size() >= limit)
            break;
        struct stat info {};
        const int fd = OpenMessage(folderFd.get(), name, &info);
        if (fd < 0)
            continue;
        const Descriptor message(fd);
        Counted count{IdentityOf(info), qint64(info.st_size), Nanoseconds(info.st_mtim), 0};
        const auto known = before.constFind(name);
        if (known != before.cend() && known->sameFile(count)) {
            count.octets = known->octets;
        } else {
            QFile file;
            if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
                continue;
            count.octets = MessageOctets(file);
        }
        entries.append({name, count.octets, count.file});
        if (std::max(count.modifiedNs, count.file.changedNs) < settled)
            counted.insert(name, count);
    }
    if (!counted.isEmpty())
        m_counted.insert(folder, std::move(counted));
    return entries;
}
