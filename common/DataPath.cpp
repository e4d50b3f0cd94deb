/*
 * Picks the data folder from the environment and the effective user, keeps it in one process-wide
 * value and checks that it can be used. SetUpDataPath runs these steps in order. ChooseDataPath
 * reads nothing but its DataPathInputs, and DataPath is empty until a path is set.
 */
#include "common/DataPath.h"
#include "common/FileRoutines.h"
#include "common/Product.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {
QString &dataPathValue()
{
    static QString value;
    return value;
}

QString LocalPath(const QByteArray &bytes) { return QDir::cleanPath(QFile::decodeName(bytes)); }
}

const QString &DataPath() { return dataPathValue(); }

void SetDataPath(const QString &path) { dataPathValue() = path; }

DataPathInputs DataPathInputs::ofThisProcess()
{
    DataPathInputs inputs;
    inputs.effectiveUser = ::geteuid();
    inputs.variable = [](const char *name) { return qgetenv(name); };
    inputs.home = QFile::decodeName(qgetenv("HOME"));
    // An unset or empty HOME falls back on the password entry of the effective user.
    if (inputs.home.isEmpty()) {
        if (const passwd *entry = ::getpwuid(inputs.effectiveUser))
            inputs.home = QFile::decodeName(entry->pw_dir);
    }
    return inputs;
}

QString ChooseDataPath(const DataPathInputs &inputs)
{
    const QString product = QLatin1String(ProductName);
    const QByteArray over = inputs.variable("TIDEWELL_DATA_DIR");
    if (!over.isEmpty())
        return LocalPath(over);
    if (inputs.effectiveUser == 0)
        return QStringLiteral("/var/lib/") + product;
    const QByteArray xdg = inputs.variable("XDG_DATA_HOME");
    // A relative value is passed over; "/x/" is cleaned to "/x" before the product name is added.
    if (xdg.startsWith('/'))
        return LocalPath(xdg) + QLatin1Char('/') + product;
    return QDir::cleanPath(inputs.home + QStringLiteral("/.local/share/") + product);
}

QString DefaultDataPath() { return ChooseDataPath(DataPathInputs::ofThisProcess()); }

ErrorRecord PrepareDataFolder(const QString &path)
{
    const ErrorRecord made = CreateFolderPath(path);
    // The folder test decides, not the result of making it, which only supplies the reason.
    if (!QFileInfo(path).isDir())
        return made.isSet() ? made : ErrorFromErrno(ENOTDIR);
    // Making entries in a folder takes both write and search permission; AT_EACCESS tests them for
    // the effective user, not the real one.
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return ErrorFromErrno(errno);
    return {};
}

ErrorRecord SetUpDataPath(const DataPathInputs &inputs, QTextStream &err)
{
    // Set before the check, since the message below reads the path back.
    SetDataPath(ChooseDataPath(inputs));
    const ErrorRecord problem = PrepareDataFolder(DataPath());
    if (problem.isSet()) {
        err << ProductName << ": the data folder " << DataPath() << " cannot be used: " << problem.description
            << Qt::endl;
    }
    return problem;
}
