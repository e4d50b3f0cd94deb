/*
 * Reads and writes the POP server's group of the settings store. ReadPOPServerSettings begins with
 * the defaults of the struct and replaces them with stored values that pass their range checks.
 * The password is stored only as the result of MakePasswordHash, under the same key from which the
 * hash is read back.
 */
#include "popserver/POPServerSettings.h"
#include "common/ComputerName.h"
#include "common/Cp1252.h"
#include "common/ProgramFiles.h"
#include "common/SettingsStore.h"
#include "popserver/PasswordHash.h"

#include <QFile>
#include <QSettings>

namespace {
const QString kSection = QLatin1String(kPOPServerSection);
}

POPServerSettings ReadPOPServerSettings(const QString &defaultMaildropRoot)
{
    POPServerSettings s;
    s.Enabled = RegReadBool(kSection, QStringLiteral("Enabled"), s.Enabled);
    s.ListenAddress = RegReadText(kSection, QStringLiteral("ListenAddress"), s.ListenAddress);
    // Read as 32 bits and checked before it is narrowed: 65546 cast straight to quint16 would
    // become port 10.
    const qint32 port = RegReadLong(kSection, QStringLiteral("Port"), s.Port);
    if (port >= 1 && port <= 65535)
        s.Port = quint16(port);
    s.Domain = RegReadText(kSection, QStringLiteral("Domain"), GetComputerName());
    s.DefaultDomain = RegReadText(kSection, QStringLiteral("DefaultDomain"), GetComputerName());
    s.User = RegReadValue(kSection, QStringLiteral("User"));
    s.PasswordHash = ReadPOPServerPasswordHash();
    s.MaildropRoot = RegReadText(kSection, QStringLiteral("MaildropRoot"), defaultMaildropRoot);
    const qint32 idle = RegReadLong(kSection, QStringLiteral("IdleTimeout"), s.IdleTimeout);
    // Accepts 1 to 3599 seconds; a stored 0 or 3600 leaves the default of 60.
    if (idle > 0 && idle < 3600)
        s.IdleTimeout = idle;
    s.ShowSessions = RegReadBool(kSection, QStringLiteral("ShowSessions"), s.ShowSessions);
    return s;
}

QString DefaultMaildropRoot(const QByteArray &archiveFolderSetting, const QString &dataPath)
{
    if (!archiveFolderSetting.isEmpty())
        return Cp1252ToUnicode(archiveFolderSetting);
    return dataPath + u'/' + kArchiveSaveFolder;
}

// False can also mean that the hash was written but the file's permissions could not be set.
bool StorePOPServerPassword(const QByteArray &password)
{
    if (!RegWriteValue(kSection, QStringLiteral("PasswordHash"), MakePasswordHash(password)))
        return false;
    // Only its owner reads even the hash.
    return QFile::setPermissions(SettingsStoreFile(), QFile::ReadOwner | QFile::WriteOwner);
}

QString ReadPOPServerPasswordHash() { return RegReadValue(kSection, QStringLiteral("PasswordHash")); }

bool POPServerSettingsStored()
{
    QSettings store(SettingsStoreFile(), QSettings::IniFormat);
    store.beginGroup(kSection);
    // Only the presence of a key counts, not its value: a stored "Enabled" that is false still
    // gives true.
    return !store.childKeys().isEmpty();
}

QString POPServerSettingsFile() { return SettingsStoreFile(); }
