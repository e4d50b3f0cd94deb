#pragma once
#include <QByteArray>
#include <QString>

// The local POP3 server's settings, group "POP Server" of the settings store.
struct POPServerSettings {
    bool Enabled = false;
    QString ListenAddress = QStringLiteral("127.0.0.1");
    quint16 Port = 110;
    QString Domain;        // named in the greeting
    QString DefaultDomain; // named in the greeting's time stamp
    QString User;          // empty: no server
    QString PasswordHash;  // see PasswordHash.h; empty: no server
    QString MaildropRoot;  // holds one maildrop folder per user
    int IdleTimeout = 60;  // seconds
    bool ShowSessions = true;
};

inline constexpr char kPOPServerSection[] = "POP Server";

// The settings as stored; a value that is missing or out of range keeps its
// default. Domains default to the computer name, the maildrop root to
// `defaultMaildropRoot`.
POPServerSettings ReadPOPServerSettings(const QString &defaultMaildropRoot);

// The archive folder, where the maildrops are by default: the archive folder
// setting, or the data folder's "Messages" when that is empty.
QString DefaultMaildropRoot(const QByteArray &archiveFolderSetting, const QString &dataPath);

// Stores the password's hash; false when the store could not be written.
bool StorePOPServerPassword(const QByteArray &password);
// The stored password hash as it is now (empty when none is stored).
QString ReadPOPServerPasswordHash();
// Any setting of the server is stored.
bool POPServerSettingsStored();
// The file of the settings store.
QString POPServerSettingsFile();
