#include "popserver/MaildropFiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {
bool IsRegularFile(int folderFd, const dirent &entry)
{
    if (entry.d_type == DT_REG)
        return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
        return false;
    struct stat info {};
    return ::fstatat(folderFd, entry.d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

bool HasEmlExtension(const char *name)
{
    const size_t length = std::strlen(name);
    return length >= 4 && name[length - 4] == '.' && (name[length - 3] | 0x20) == 'e' && (name[length - 2] | 0x20) == 'm'
           && (name[length - 1] | 0x20) == 'l';
}
}

// Read straight from the folder: a maildrop of many thousand files is listed
// without building a file-information object for each one.
QStringList FileSystemMaildrop::list(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        if (HasEmlExtension(entry->d_name) && IsRegularFile(::dirfd(dir), *entry))
            names.append(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<QIODevice> FileSystemMaildrop::open(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;
    return file;
}

// A file that is gone already (another session took it) counts as removed.
bool FileSystemMaildrop::remove(const QString &path) { return QFile::remove(path) || !QFileInfo::exists(path); }
