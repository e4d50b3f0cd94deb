#pragma once
#include "engine/clsPOP.h"
#include "logging/LogSinks.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <sys/resource.h>

// support/LogCapture.h has a class of the same name: this one lives in its own
// namespace so that a test linking both object files gets the right one.
inline namespace engine_fixtures {

// Collects the log's on-screen rows (without their time) while it lives.
class LogCapture : public IActivityList {
public:
    LogCapture();
    ~LogCapture() override;
    int count() const override { return int(m_rows.size()); }
    void removeLast() override { m_rows.removeLast(); }
    void insertTop(const QString &row) override;

    QStringList rows() const { return m_rows; } // oldest first
    int countOf(const QString &text) const { return int(m_rows.count(text)); }
    bool anyStartsWith(const QString &prefix) const;
    void clear() { m_rows.clear(); }

private:
    QStringList m_rows;
};

} // namespace engine_fixtures

// A settable clock for the scheduler.
class TestClock {
public:
    OleDate value = OleDate::fromParts(2024, 5, 10, 12, 0, 0);
    void advanceSeconds(double seconds) { value = value.addDays(seconds / 86400.0); }
    std::function<OleDate()> function()
    {
        return [this] { return value; };
    }
};

// A POP3 session stand-in: records each call and runs `during` inside it, the
// way control-panel events run inside a real session's network waits.
class RecordingSession : public IPopSession {
public:
    struct Call {
        QByteArray friendlyName;
        IStatusPanel *status = nullptr;
    };
    void TransferPOPMessages(clsPOP &engine, const AccountHandle &acc, IStatusPanel *statuscontrol) override;

    std::vector<Call> calls;
    std::function<void(clsPOP &, const AccountHandle &)> during;
    QByteArrayList names() const;
};

// A fresh data folder and program folder per test; the log and the settings
// store are kept inside it.
class EngineTestFolders {
public:
    EngineTestFolders();
    QString dataPath() const { return m_root.path() + QStringLiteral("/data"); }
    QString programFolder() const { return m_root.path() + QStringLiteral("/program"); }
    QString settingsFile() const { return dataPath() + QStringLiteral("/POPTransfer.ini"); }
    clsPOP::Environment environment(TestClock *clock = nullptr) const;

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
