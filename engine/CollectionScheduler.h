#pragma once
#include "engine/AccountRecord.h"
#include "engine/SessionLock.h"

#include <memory>

class AccountStore;
class Clock;
class IPopSession;
class IStatusPanel;

// When each account is collected, and one POP3 session at a time. A session
// runs the event loop while it waits on the network, so a timer tick, a
// Collect Now or an account edit can arrive inside it: the entry counters and
// SessionRunning refuse a second session, and the account list is held for
// exactly the length of each session. Another process on the same data folder
// is kept out by the session lock: an account whose session could not take it
// is not stamped, so the next tick tries it again.
class CollectionScheduler {
public:
    // `quitRequested` is the engine's quit flag: once set, no session starts
    // and a pass stops after its current account. `dataFolder` holds the
    // session lock.
    CollectionScheduler(AccountStore &accounts, const bool &quitRequested, const Clock &clock,
                        const QString &dataFolder);

    void setSession(std::shared_ptr<IPopSession> session) { m_session = std::move(session); }

    // One pass: a session for every account whose period has passed since
    // its last collection in this run (at once for one not yet collected).
    void TransferAllPOP(IStatusPanel *statuscontrol);
    // Collect Now: one session for the current account, due or not.
    void TransferActivePOP(IStatusPanel *statuscontrol);

    // A POP3 session or a collection run is in progress.
    bool Busy() const { return m_sessionRunning || m_batchRunning; }

private:
    // False when no session ran because another process holds the lock.
    bool TransferPOPMessages(const std::shared_ptr<AccountRecord> &acc, IStatusPanel *statuscontrol);

    AccountStore &m_accounts;
    const bool &m_quitRequested;
    const Clock &m_clock;
    std::shared_ptr<IPopSession> m_session;
    SessionLock m_lock;
    bool m_batchRunning = false;
    bool m_sessionRunning = false;
    qint16 m_transferActiveEntries = 0;
    qint16 m_transferAllEntries = 0;
};
