#include "popserver/MaildropFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QStringList FileSystemMaildrop::list(const QString &folder)
{
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.eml")});
    dir.setFilter(QDir::Files | QDir::Hidden);
    dir.setSorting(QDir::Name);
    return dir.entryList();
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
