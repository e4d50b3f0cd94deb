#include "common/FileRoutines.h"
#include "common/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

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
