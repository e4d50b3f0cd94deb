#include "engine/AccountStore.h"
#include "common/AtomicFile.h"
#include "common/Cp1252.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString joinPath(const QString &folder, const QString &name) { return folder + QLatin1Char('/') + name; }

// A copy beside `path` (`path` + `kind` + its stamp) that holds `bytes`, kept
// by an earlier start; empty for none. Only regular files are opened.
QString copyHolding(const QString &path, const QString &kind, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + kind;
    const QDir folder = info.absoluteDir();
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (!name.startsWith(prefix))
            continue;
        const QString copy = folder.filePath(name);
        const QByteArray encoded = QFile::encodeName(copy);
        struct stat seen{};
        if (::lstat(encoded.constData(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_size != bytes.size())
            continue;
        const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat opened{};
        QByteArray content;
        const bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && !readAllFrom(fd, content).isSet()
                          && content == bytes;
        ::close(fd);
        if (same)
            return copy;
    }
    return {};
}
}

AccountStore::AccountStore(QString programFolder, QString dataFolder, LegacyValueReader legacyValue)
    : m_programFolder(std::move(programFolder)), m_dataFolder(std::move(dataFolder)),
      m_legacyValue(std::move(legacyValue))
{
    readSettingsFile();
}

void AccountStore::setCurrentNumber(qint16 value)
{
    if (value >= 1 && value <= accountCount())
        m_current = value;
}

AccountRecord *AccountStore::current() { return record(m_current).get(); }

const AccountRecord *AccountStore::current() const { return record(m_current).get(); }

std::shared_ptr<AccountRecord> AccountStore::record(qint16 number) const
{
    return (number >= 1 && number <= accountCount()) ? m_accounts[size_t(number - 1)] : nullptr;
}

bool AccountStore::listed(const AccountHandle &acc) const
{
    return std::any_of(m_accounts.begin(), m_accounts.end(), [&](const auto &a) { return a == acc; });
}

bool AccountStore::addAccount()
{
    if (m_holds > 0 || accountCount() == std::numeric_limits<qint16>::max())
        return false;
    auto account = std::make_shared<AccountRecord>();
    account->POPPort = kDefaultPOPPort;
    account->SMTPSettings.SMTPUseDefault = true;
    m_accounts.push_back(std::move(account));
    m_current = accountCount();
    return true;
}

void AccountStore::removeCurrent()
{
    if (m_current < 1 || accountCount() < 1)
        return;
    if (accountCount() == 1) {
        m_accounts.clear();
        m_current = 0;
        return;
    }
    // A running session keeps its own handle on the record; the list lets go at once.
    m_accounts.erase(m_accounts.begin() + (m_current - 1));
    if (m_current > accountCount())
        m_current = accountCount();
    if (m_holds > 0)
        SetStatus(QStringLiteral("Waiting until accounts can be updated..."), true);
}

QString AccountStore::settingsFileName()
{
    if (!m_iniFilename.isEmpty())
        return m_iniFilename;
    const QString name = QLatin1String(kSettingsFileName);
    const QString target = joinPath(m_dataFolder, name);
    if (m_dataFolder != m_programFolder) {
        // Older installations kept the file beside the program: copy it over once.
        QFile old(joinPath(m_programFolder, name));
        if (old.exists() && !QFileInfo::exists(target)) {
            ErrorRecord error;
            if (old.open(QIODevice::ReadOnly))
                error = WriteFileAtomically(target, old.readAll(), false);
            else
                error = ErrorRecord{qint32(old.error()), old.errorString()};
            if (error.isSet())
                AppLog().AddErrorLog(error, QStringLiteral("POPIniFilename"));
        }
    }
    m_iniFilename = target;
    AppLog().AddLog(QStringLiteral("Settings file being used is: ") + target, 4);
    return target;
}

void AccountStore::readSettingsFile()
{
    m_accounts.clear();
    m_current = 0;
    m_unreadable.clear();
    m_readWhole = false;
    m_keepFile = false;
    m_fileBytes.reset();
    m_lastSaved.reset();
    // One that is there but cannot be read (its permissions, a folder in its
    // place) must not be taken for none: the next save would write an empty
    // file over it. Nor is anything but a regular file opened: a FIFO would
    // block the start, and a device must never be read or replaced.
    ErrorRecord failure;
    const int fd = OpenRegularFile(settingsFileName(), failure);
    if (fd < 0 && failure.number == ENOENT) {
        // Nothing to save until a setting changes: a close makes no file.
        m_lastSaved = WriteSettingsText(m_settings, m_accounts);
        return;
    }
    QByteArray bytes;
    m_unreadable = fd < 0 ? failure : readAllFrom(fd, bytes);
    if (fd >= 0)
        ::close(fd);
    if (m_unreadable.isSet())
        return;
    m_fileBytes = bytes;
    SettingsReadReport report;
    for (AccountRecord &record : ReadSettingsText(bytes, m_settings, m_legacyValue, &report))
        m_accounts.push_back(std::make_shared<AccountRecord>(std::move(record)));
    if (!m_accounts.empty())
        m_current = 1;
    m_readWhole = report.readWhole();
    for (const UnclearYesNo &line : report.unclearYesNo) {
        // A line of a block out of place may hold a password: its number alone.
        const QString where =
            QStringLiteral("Settings file ") + targetFileName() + QStringLiteral(", line ") + QString::number(line.line);
        AppLog().AddLog(line.inPlace ? where + QStringLiteral(": \"") + Cp1252ToUnicode(line.text)
                                           + QStringLiteral("\" is neither true nor false, read as no")
                                     : where + QStringLiteral(" is neither true nor false, read as no"),
                        0);
    }
    // The file is written again only once its settings change: its own line
    // ends, version or blank lines are nothing to save, a copy of the program
    // that changed nothing must not take a hand edit made meanwhile for a
    // conflict, and a damaged file stays as it is (its damage is said at each
    // start) until a change is saved.
    m_lastSaved = WriteSettingsText(m_settings, m_accounts);
    if (report.damaged())
        keepDamagedFile(bytes, report);
}

// A save writes the file from what could be read: the file as it was is
// kept beside it first, under a name no later start reuses, unless an earlier
// start kept these very bytes. Without that copy the file is not written over
// in this run.
void AccountStore::keepDamagedFile(const QByteArray &bytes, const SettingsReadReport &report)
{
    const QString path = targetFileName();
    const QString kind = QStringLiteral(".damaged-");
    const QString kept = copyHolding(path, kind, bytes);
    const auto [copy, error] = kept.isEmpty() ? writeBeside(path, kind, bytes) : std::pair(kept, ErrorRecord());

    QString line = QStringLiteral("Settings file ") + path + QStringLiteral(" not read as it stands");
    QStringList notes;
    if (report.damagedLine > 0)
        notes.append(QStringLiteral("reading stopped at line ") + QString::number(report.damagedLine));
    for (const AccountLeftOut &account : report.leftOut)
        notes.append(account.text());
    for (const PeriodCorrection &correction : report.corrections)
        notes.append(correction.text());
    line += QStringLiteral(": ") + notes.join(QStringLiteral("; "));
    if (error.isSet()) {
        m_keepFile = true;
        line += QStringLiteral("; the file as it was could not be kept as ") + copy + QStringLiteral(": ")
                + error.description + QStringLiteral(", so it is not written over");
    } else {
        line += QStringLiteral("; the file as it was is kept as ") + copy;
    }
    AppLog().AddLog(line, 0);
}

QString AccountStore::targetFileName() { return WriteTarget(settingsFileName()); }

void AccountStore::writeSettingsFile()
{
    if (m_unreadable.isSet())
        return; // left as it was found
    const QString path = settingsFileName();
    const QByteArray bytes = WriteSettingsText(m_settings, m_accounts);
    // Nothing new to save. Only a file removed meanwhile is made again, as
    // without it no settings would be left; where there was none, none is made.
    if (m_lastSaved == bytes && (!m_fileBytes || QFileInfo::exists(path)))
        return;
    if (m_keepFile) {
        saveBeside(bytes, QStringLiteral(" is not written over: the file as it was could not be kept"));
        return;
    }
    const QString target = targetFileName();
    // Its owner made it read-only: root, whom the mode does not stop, must
    // not replace it either.
    struct stat info{};
    if (::stat(QFile::encodeName(target).constData(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
        saveBeside(bytes, QStringLiteral(" is read-only, so it is not written"));
        return;
    }
    // What the file holds now is compared with what this program last read
    // or wrote, and the new file renamed into place, under one lock: a
    // second copy of the program (the service still stopping) or a hand edit
    // is never overwritten by settings read before it.
    // Another program's lock is waited for a few seconds only: a close must
    // end, and an Apply must not freeze the window.
    LockedFile file(target, kSettingsLockWait);
    std::optional<QByteArray> now;
    if (file.fd >= 0) {
        QByteArray content;
        if (const ErrorRecord error = readAllFrom(file.fd, content); error.isSet()) {
            saveBeside(bytes, QStringLiteral(" cannot be read to compare it before writing: ") + error.description);
            return;
        }
        now = content;
    } else if (file.error.number == EWOULDBLOCK) {
        saveBeside(bytes, QStringLiteral(" is still locked by another program after %1 seconds, so it is not written")
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(kSettingsLockWait).count()));
        return;
    } else if (file.error.number != ENOENT) {
        saveBeside(bytes, QStringLiteral(" cannot be read to compare it before writing: ") + file.error.description);
        return;
    }
    if (now && now != m_fileBytes) {
        // Another copy of the program saved these very settings: no conflict.
        if (*now == bytes) {
            m_fileBytes = now;
            m_lastSaved = bytes;
            return;
        }
        saveBeside(bytes, QStringLiteral(" has changed since this program read or wrote it"));
        return;
    }
    // Where there is no file, one made meanwhile is not written over.
    const ErrorRecord error = WriteFileAtomically(target, bytes, now.has_value());
    if (error.number == EEXIST && !now) {
        saveBeside(bytes, QStringLiteral(" has changed since this program read or wrote it"));
        return;
    }
    if (error.isSet()) {
        AppLog().AddErrorLog(ErrorRecord{error.number, target + QStringLiteral(": ") + error.description},
                             QStringLiteral("Write POP account to disk"));
        saveBeside(bytes, QStringLiteral(" could not be written"));
        return;
    }
    m_fileBytes = bytes;
    m_lastSaved = bytes;
}

void AccountStore::saveBeside(const QByteArray &bytes, const QString &why)
{
    const QString path = targetFileName();
    const auto [copy, error] = writeBeside(path, QStringLiteral(".unsaved-"), bytes);
    QString line = QStringLiteral("Settings file ") + path + why;
    if (!error.isSet()) {
        line += QStringLiteral("; this program's settings are saved as ") + copy;
        m_lastSaved = bytes;
        AppLog().AddLog(line, 0);
        return;
    }
    line += QStringLiteral("; this program's settings could not be saved as ") + copy + QStringLiteral(": ")
            + error.description;
    // The target's folder may be one this program cannot write (a link into
    // another's folder): its own data folder is the place left.
    const QString inDataFolder = joinPath(m_dataFolder, QLatin1String(kSettingsFileName));
    if (inDataFolder != path) {
        const auto [second, secondError] = writeBeside(inDataFolder, QStringLiteral(".unsaved-"), bytes);
        if (secondError.isSet()) {
            line += QStringLiteral(", nor as ") + second + QStringLiteral(": ") + secondError.description;
        } else {
            line += QStringLiteral(", so they are saved as ") + second;
            m_lastSaved = bytes;
        }
    }
    AppLog().AddLog(line, 0);
}
