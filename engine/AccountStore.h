#pragma once
#include "common/ErrorRecord.h"
#include "engine/AccountRecord.h"
#include "engine/SettingsFile.h"

#include <QString>
#include <chrono>
#include <optional>

// How long a save waits for another program's lock on the settings file.
inline constexpr std::chrono::seconds kSettingsLockWait{5};

// The POP3 accounts with the current one, and the engine-wide settings, as the
// settings file holds them. Accounts are numbered 1 to accountCount in list order;
// the current number is 0 when there are none.
//
// A running POP3 session holds the list (Hold): it cannot grow then, and a
// deletion takes effect in the numbering at once while the session keeps its
// own record through its handle.
class AccountStore {
public:
    // Reads the settings file: from `dataFolder`, or once copied there from
    // `programFolder` where older installations kept it. `legacyValue` gives
    // the SMTP values of files of version 3 or older.
    AccountStore(QString programFolder, QString dataFolder, LegacyValueReader legacyValue);

    EngineSettings &settings() { return m_settings; }
    const EngineSettings &settings() const { return m_settings; }

    qint16 accountCount() const { return qint16(m_accounts.size()); }
    // The current account's number, 0 without one.
    qint16 currentNumber() const { return m_current; }
    void setCurrentNumber(qint16 value); // outside 1 to accountCount: ignored
    // The current account; null without one.
    AccountRecord *current();
    const AccountRecord *current() const;
    // Account `number` (1 to accountCount); null outside that range.
    std::shared_ptr<AccountRecord> record(qint16 number) const;
    const AccountList &records() const { return m_accounts; }
    // The account is still in the list (not deleted since `acc` was taken).
    bool listed(const AccountHandle &acc) const;

    // Appends an account (POP3 port 110, the default SMTP settings) and makes
    // it current; False while the list is held (or full).
    bool addAccount();
    // Removes the current account; the next one, or the new last one, becomes
    // current. Never waits for a session that holds the list, but says once
    // that it would have to.
    void removeCurrent();

    // Holds the list for as long as it lives.
    class Hold {
    public:
        explicit Hold(AccountStore &store) : m_store(store) { ++m_store.m_holds; }
        ~Hold() { --m_store.m_holds; }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        AccountStore &m_store;
    };

    // Full path of the settings file; works it out (and migrates an old file
    // from the program's folder) on first use.
    QString settingsFileName();
    // Replaces the account list from the settings file.
    void readSettingsFile();
    // The last reading found the file and read every line of it.
    bool readWhole() const { return m_readWhole; }
    // Writes the settings file, unless the settings are those last read or
    // written (what was read counts in the program's own form, whether the
    // file was whole, damaged or missing: a missing one is not made) or the
    // file holds them already. It is replaced only while it still
    // holds what was last read or written (compared under a lock held until
    // the new file is in place); otherwise, or when its damaged copy could not
    // be kept, the settings go beside it as POPTransfer.ini.unsaved-<stamp>
    // and the log names both. A file its owner made read-only (no owner write
    // permission) is never written, also by root: the settings go beside it.
    // Where the path is a symbolic link, the file it leads to is written and
    // the copies go beside that file; the link stays. A file that is no longer
    // a regular one, is locked by another program for longer than
    // kSettingsLockWait, or cannot be written is left as it is, and the
    // settings go beside it, else into the data folder.
    void writeSettingsFile();

    // Why the settings file, which exists, could not be read at start; not
    // set otherwise. The file is then never written.
    const ErrorRecord &settingsUnreadable() const { return m_unreadable; }

private:
    // The file the settings path leads to: itself, or its link's target.
    QString targetFileName();
    void keepDamagedFile(const QByteArray &bytes, const SettingsReadReport &report);
    void saveBeside(const QByteArray &bytes, const QString &why);

    QString m_programFolder;
    QString m_dataFolder;
    LegacyValueReader m_legacyValue;
    EngineSettings m_settings;
    AccountList m_accounts;
    qint16 m_current = 0;
    int m_holds = 0;
    bool m_readWhole = false;
    QString m_iniFilename;
    ErrorRecord m_unreadable;
    // The file as this program last read or wrote it; none: there was no file.
    std::optional<QByteArray> m_fileBytes;
    // The bytes last written, to the file or beside it, or read (for a file
    // read as it stands, the program's own text of what was read).
    std::optional<QByteArray> m_lastSaved;
    // The damaged file could not be kept: it is never replaced in this run.
    bool m_keepFile = false;
};
