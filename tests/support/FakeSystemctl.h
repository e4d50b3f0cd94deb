#pragma once
#include "service/SystemctlRunner.h"

#include <QStringList>
#include <QTemporaryDir>

// A systemctl stand-in: a small shell script that records each call's
// arguments and answers from a scripted state. Like systemd it loads the unit
// on daemon-reload when its file is in the unit folder, and start and stop
// change the state. Per command (the first word that is not an option) it
// can be made to fail or to hang.
class FakeSystemctl {
public:
    FakeSystemctl();

    // Every path in it points into this fake's folder; systemd counts as running.
    SystemdSetup setup(UnitScope scope = UnitScope::System) const;
    QString folder() const { return m_dir.path(); }
    QString binFolder() const { return m_dir.filePath(QStringLiteral("bin")); } // holds "systemctl"
    QString unitFolder() const { return m_dir.filePath(QStringLiteral("units")); }
    QString unitFile() const { return unitFolder() + QStringLiteral("/tidewell.service"); }

    void setState(const QString &loadState, const QString &activeState);
    QString activeState() const;
    // The command exits with `code` after writing `message` to standard error.
    void fail(const QString &command, int code, const QString &message = QString());
    // The command never ends; the pid of the child it waits for is recorded.
    void hang(const QString &command);
    qint64 hungChild() const;
    void stopSystemd(); // the runtime folder goes: systemd no longer manages the machine

    QStringList calls() const; // arguments of each call, joined by blanks
    void clearCalls();

private:
    void write(const QString &name, const QByteArray &contents) const;
    QTemporaryDir m_dir;
};

// True when the process is gone or only waits to be reaped.
bool ProcessEnded(qint64 pid);
