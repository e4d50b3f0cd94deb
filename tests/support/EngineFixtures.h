#pragma once
#include "support/LogCapture.h"
#include "engine/PopSession.h"
#include "engine/clsPOP.h"
#include "logging/LogSinks.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <sys/resource.h>

// A settable clock for the scheduler, in the system's time zone.
class TestClock : public Clock {
public:
    OleDate value = OleDate::fromParts(2024, 5, 10, 12, 0, 0);
    OleDate LocalNow() const override { return value; }
};

// A POP3 session stand-in for `engine`: records each call and runs `during`
// inside it, the way control-panel events run inside a real session's network
// waits.
class RecordingSession : public IPopSession {
public:
    explicit RecordingSession(clsPOP *engine) : m_engine(engine) {}

    struct Call {
        QByteArray friendlyName;
        IStatusPanel *status = nullptr;
    };
    void TransferPOPMessages(const AccountHandle &acc, IStatusPanel *statuscontrol) override;

    std::vector<Call> calls;
    std::function<void(clsPOP &, const AccountHandle &)> during;
    QByteArrayList names() const;

private:
    clsPOP *m_engine;
};

// A fresh data folder and program folder per test; the log and the settings
// store are kept inside it.
class EngineTestFolders {
public:
    EngineTestFolders();
    QString dataPath() const { return m_root.path() + QStringLiteral("/data"); }
    QString programFolder() const { return m_root.path() + QStringLiteral("/program"); }
    QString settingsFile() const { return dataPath() + QStringLiteral("/POPTransfer.ini"); }
    clsPOP::Environment environment(const Clock *clock = nullptr) const;

    QByteArray legacyName, legacyPort, legacyHelo; // the legacy "SMTP Server" values

private:
    QTemporaryDir m_root;
};

// Points the settings store at a private folder; call before the log is first used.
void UsePrivateSettingsStore();

// Limits the size of files this process writes, so that a write fails the
// way it does on a full disk (also for root).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();

private:
    rlimit m_old{};
};
