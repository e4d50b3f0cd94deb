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

// A schedule period outside its range, read as "never" (no period, no time
// frame): it made an account log in on every pass.
struct PeriodCorrection {
    int account = 0;     // the account's place among the blocks of the file, from 1
    bool check = true;   // the check period; otherwise the delete period
    qint16 interval = 0; // as the file gave them
    qint16 timeFrame = 0;
    QString text() const;
};

// An account block whose lines are not where the layout puts them: lines were
// added or lost inside it (its next header is not where it is due), the file
// ends inside it, or its last line, a yes/no the program never leaves empty,
// is one of the empty lines after the file's last line (a last block that
// lost a line took one in). Its values would come from the wrong lines (a
// recipient read empty makes an account delete without relaying), so it is
// not loaded.
struct AccountLeftOut {
    enum class Why { LinesMoved, FileEndsInside, LastLineEmpty };
    int account = 0;         // its place among the blocks of the file, from 1
    qsizetype firstLine = 0; // its header line
    Why why = Why::LinesMoved;
    QString text() const;
};

// A yes/no line that says neither "true" nor "false" (letter case aside):
// read as no, like any line but "true", and said, since "yes" or "true " with
// a trailing blank looks like yes to whoever wrote it.
struct UnclearYesNo {
    qsizetype line = 0; // from 1
    QByteArray text;    // empty unless inPlace
    // Its block's lines stand where the layout puts them and the block is
    // whole; otherwise the line may hold any other value (a password), and
    // only its number is said.
    bool inPlace = true;
};

// What a reading found wrong with the file.
struct SettingsReadReport {
    // The first line outside the accounts left out that could not be read as
    // it stands (line 1, the global block, a number that cannot be converted,
    // a line where no line or header is due); 0: none.
    qsizetype damagedLine = 0;
    std::vector<AccountLeftOut> leftOut;
    std::vector<PeriodCorrection> corrections; // of loaded accounts only
    // Of the loaded accounts and of the global block, up to where reading of
    // the global block stopped; texts only of blocks in place. No damage.
    std::vector<UnclearYesNo> unclearYesNo;
    // Every line read where the layout puts it: no account left out or cut off.
    bool readWhole() const { return damagedLine == 0 && leftOut.empty(); }
    bool damaged() const { return !readWhole() || !corrections.empty(); }
};

// Reads the bytes of a settings file of any version from 1 to 10. Global
// settings the file does not give keep their value in `settings`; so do those
// after a line that could not be read in a global block out of place (lines
// added or lost in it, or the file ending inside it). A first
// line that cannot be read, or names an unknown version, is damage: what
// stands under it is read as the current version, as many accounts as stand
// there. Line ends may be CR LF, LF or CR alone; a UTF-8 byte-order mark
// before the first line is skipped (the text stays Windows-1252), and empty
// lines after the last block are ignored. An account header "[n]" is
// known by its number, blanks around it ignored. An empty per-account SMTP
// port leaves the port empty, as the program writes it before the account is
// applied. Schedule values outside their range (a negative period, an
// unknown time frame) are read as "never". `report` says what was not read
// as it stands.
std::vector<AccountRecord> ReadSettingsText(const QByteArray &bytes, EngineSettings &settings,
                                            const LegacyValueReader &legacy, SettingsReadReport *report = nullptr);

// The whole file in the current version. Accounts without a friendly name and
// without a POP3 server are left out; the others keep their list position in
// their "[n]" header.
QByteArray WriteSettingsText(const EngineSettings &settings, const AccountList &accounts);
