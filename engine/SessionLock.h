#pragma once
#include <QString>
#include <memory>

class QLockFile;

// One POP3 session at a time per data folder, across processes. The desktop
// program and its service copy share the folder: at start-up the desktop copy
// asks the service to stop without waiting for it, and the service may still
// be finishing a session; two sessions would both find a message not yet
// recorded and both relay it. The lock is a file in the data folder held for
// the length of a session; one left by a process that died is taken over.
class SessionLock {
public:
    explicit SessionLock(const QString &dataFolder);
    ~SessionLock();
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

    // Takes the lock without waiting. False while another session holds it;
    // the first refusal after the lock was last had is logged. A lock file
    // that cannot be made at all does not stop a session.
    bool tryTake();
    void release();

    static constexpr char kFileName[] = "Tidewell.lock";

private:
    std::unique_ptr<QLockFile> m_file;
    bool m_held = false;
    bool m_waitLogged = false;
};
