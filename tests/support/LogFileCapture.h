#pragma once
#include "support/IsolatedSettings.h"

#include <QStringList>
#include <QTemporaryDir>

// Points the program's log at a fresh folder at the given level and reads back
// the texts it wrote, without their time stamps. Also isolates the settings store,
// so a test never touches the user's own log settings.
class LogFileCapture {
public:
    explicit LogFileCapture(qint16 level = 4);
    ~LogFileCapture();
    QStringList lines() const;
    bool contains(const QString &text) const { return lines().contains(text); }
    int count(const QString &text) const { return int(lines().count(text)); }
    bool anyStartsWith(const QString &prefix) const;
    void clear() const;
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    IsolatedSettings m_settings;
    QString m_previousPath;
};
