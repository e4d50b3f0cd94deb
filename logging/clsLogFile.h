#pragma once
#include "common/Clock.h"
#include "common/ErrorRecord.h"
#include "common/OleDate.h"
#include "logging/LogSinks.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// The program's one log: filters lines by level and master switch, mirrors
// them to the bound activity list and status panel, and appends them to a
// size-rotated file whose rotated copies are purged by total size.
class clsLogFile {
public:
    // Reads the four settings from the store's "Logging" section; the stamps
    // come from `clock`.
    explicit clsLogFile(const Clock &clock = Clock::System());

    qint16 LogDetailLevel() const { return m_level; }
    void setLogDetailLevel(qint16 level);
    qint32 MaxFileSize() const { return m_maxFileSize; }
    void setMaxFileSize(qint32 bytes);
    qint32 MaxTotalFileSize() const { return m_maxTotalFileSize; }
    void setMaxTotalFileSize(qint32 bytes);
    bool LoggingEnabled() const { return m_enabled; }
    // Whether a line of `level` would be logged: a caller may skip building it.
    bool Logs(qint16 level) const { return m_enabled && level <= m_level; }
    void setLoggingEnabled(bool enabled);

    // Binding replaces an earlier binding; a null pointer leaves it as it was.
    void ListBoxControl(IActivityList *list);
    void panelControl(IStatusPanel *panel);
    // Called by a mirror that is going away, so that the log never holds a
    // dangling one.
    void unbind(const void *mirror);

    void setPath(const QString &folder); // nothing is created or verified
    QString path() const { return m_path; }
    QString FileName() const { return m_fileName; }
    QString FullFilename() const;

    // Nothing thrown by a mirror or the file system gets past these; a missing
    // folder or an unwritable file loses the file line only.
    void AddLog(const QString &logText, qint16 LogLevel = 0);
    void AddLog(const QByteArray &logText, qint16 LogLevel = 0); // 8-bit protocol text
    // Logs "<prefix>: <description>(<number>)" at level 0; the ": " is left
    // out when the prefix is empty or ends in a blank. The record passed as a
    // modifiable value is the caller's pending failure and is cleared in every
    // case, also when logging is off.
    void AddErrorLog(const ErrorRecord &error, const QString &startWith = QString());
    void AddErrorLog(ErrorRecord &error, const QString &startWith = QString());

    // Rotated-file helpers, public for their tests.
    static int CompareLogFileStamps(const QString &a, const QString &b);
    static qint16 GetStampPart(const QString &stamp, int field);
    void PurgeOldLogs();

private:
    QString stamp(const QString &pattern) const;
    void rotateIfDue();
    void appendLine(const QString &text);

    bool m_enabled = true;
    qint16 m_level = 0;
    qint32 m_maxFileSize = 1048576;
    qint32 m_maxTotalFileSize = 52428800;
    QString m_path;
    QString m_fileName;
    QByteArray m_liveFile; // FullFilename() as the file system spells it
    IActivityList *m_list = nullptr;
    IStatusPanel *m_panel = nullptr;
    const Clock &m_clock;
    // The stamps of the clock's current second, by pattern.
    mutable std::optional<qint64> m_stampSecond;
    mutable OleDate m_stampTime;
    mutable std::vector<std::pair<QString, QString>> m_stamps;
};

// Created on first use; lives until the program ends.
clsLogFile &AppLog();
