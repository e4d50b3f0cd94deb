#pragma once
#include "engine/AccountRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The engine-wide settings held in the settings file's global block.
struct EngineSettings {
    QByteArray DefaultSMTPServer;
    qint32 DefaultSMTPPort = 0;
    QByteArray DefaultSMTPHELO;
    bool DefaultSMTPAuthRequired = false;
    QByteArray DefaultSMTPUsername;
    QByteArray DefaultSMTPPassword; // clear in memory
    qint32 DefaultSendLimit = 0;    // bytes; below 1 means no limit
    bool DebugSaveMessages = false;
    QByteArray DebugSaveMessageFolder;
    bool DebugSaveMessageSubfolders = false;
    qint32 STunnelLocalPort = 0;
};

inline constexpr char kSettingsFileName[] = "POPTransfer.ini";
inline constexpr qint16 kSettingsFormatVersion = 10;
// Local stunnel port of files written before the port was a setting.
inline constexpr qint32 kLegacyStunnelPort = 61873;
// Line 9 of a global-mailbox account: this marker, then the mail domain.
inline constexpr char kGlobalMailboxMarker[] = "**^!GLOBALMAILBOX!^**:";
// XOR key of the password scrambling. Changing it makes every stored password unreadable.
inline constexpr unsigned char kScrambleKey = 0xA7;

// Scrambles a password for the file and unscrambles a line of it (the same
// routine both ways): "<CR>" and "<LF>" become CR and LF, each byte is XORed
// with kScrambleKey, and a resulting CR or LF is spelt "<CR>" or "<LF>" so
// that the result fits on one line.
QByteArray ScrambleText(const QByteArray &text);

// Values "Name", "Port" and "Helo" of the legacy "SMTP Server" store, for
// files of versions 1 to 3; an empty text stands for a missing value.
using LegacyValueReader = std::function<QByteArray(const QString &name)>;

// What a reading found wrong with the file: the first line that could not be
// read as it stands (0: the file was read whole), and values read otherwise
// than they stand.
struct SettingsReadReport {
    qsizetype damagedLine = 0;
    QStringList corrections;
    bool damaged() const { return damagedLine > 0 || !corrections.isEmpty(); }
};

// Reads the bytes of a settings file of any version from 1 to 10. Global
// settings the file does not give keep their value in `settings`; a file
// whose first line cannot be read, or names an unknown version, gives no
// accounts and changes nothing. Line ends may be CR LF, LF or CR alone.
// Schedule values outside their range (a negative period, an unknown time
// frame) are read as "never". `report` says what was not read as it stands.
std::vector<AccountRecord> ReadSettingsText(const QByteArray &bytes, EngineSettings &settings,
                                            const LegacyValueReader &legacy, SettingsReadReport *report = nullptr);

// The whole file in the current version. Accounts without a friendly name and
// without a POP3 server are left out; the others keep their list position in
// their "[n]" header.
QByteArray WriteSettingsText(const EngineSettings &settings, const AccountList &accounts);
