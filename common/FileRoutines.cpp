#include "common/FileRoutines.h"
#include "common/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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

int MoveNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    return 0;
}

bool ProcessRunning(qint64 pid)
{
    if (pid <= 0 || pid != qint64(pid_t(pid)))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

void RemoveFilesOfDeadProcesses(const QString &folder, const QRegularExpression &pattern)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return;
    QStringList dead;
    while (const dirent *entry = ::readdir(dir)) {
        const QRegularExpressionMatch match = pattern.match(QFile::decodeName(entry->d_name));
        bool number = false;
        const qint64 pid = match.hasMatch() ? match.captured(1).toLongLong(&number) : 0;
        if (number && !ProcessRunning(pid))
            dead << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    for (const QString &name : std::as_const(dead))
        QFile::remove(folder + QLatin1Char('/') + name);
}
