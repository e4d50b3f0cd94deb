#pragma once
#include <QByteArrayList>
#include <QString>
#include <QTemporaryDir>

// Points XDG_CONFIG_HOME, and with it the per-user settings store, at a fresh
// temporary folder for as long as the object lives, so that tests never read
// or write the real ~/.config/Orvane/Tidewell.conf.
class IsolatedSettings {
public:
    IsolatedSettings();
    ~IsolatedSettings();
    QString folder() const { return m_dir.path(); }
    QString file() const; // <folder>/Orvane/Tidewell.conf

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_wasSet;
};

// The lines of a log file, split at CR LF.
QByteArrayList ReadLogLines(const QString &path);

// The text of a log file line without its "dd/mm/yyyy hh:mm:ss   " stamp.
QByteArrayList LogTexts(const QByteArrayList &lines);
