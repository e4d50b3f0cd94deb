#include "engine/CollectionScheduler.h"
#include "common/Clock.h"
#include "engine/AccountStore.h"
#include "engine/PopSession.h"
#include "engine/TimeFrame.h"

#include <QScopeGuard>

namespace {
// One run of a collection routine: BatchRunning and the routine's entry
// counter are set until it returns.
class BatchRun {
public:
    BatchRun(bool &batchRunning, qint16 &entries) : m_batchRunning(batchRunning), m_entries(entries)
    {
        m_batchRunning = true;
        ++m_entries;
    }
    ~BatchRun()
    {
        m_entries = 0;
        m_batchRunning = false;
    }
    BatchRun(const BatchRun &) = delete;
    BatchRun &operator=(const BatchRun &) = delete;

private:
    bool &m_batchRunning;
    qint16 &m_entries;
};
}

CollectionScheduler::CollectionScheduler(AccountStore &accounts, const bool &quitRequested, const Clock &clock,
                                         const QString &dataFolder)
    : m_accounts(accounts), m_quitRequested(quitRequested), m_clock(clock), m_lock(dataFolder)
{
}

bool CollectionScheduler::TransferPOPMessages(const std::shared_ptr<AccountRecord> &acc, IStatusPanel *statuscontrol)
{
    if (m_quitRequested)
        return true;
    // A copy, so that the session object outlives a replacement made inside its waits.
    const std::shared_ptr<IPopSession> session = m_session;
    if (!session)
        return true;
    if (!m_lock.tryTake())
        return false;
    m_sessionRunning = true;
    const AccountStore::Hold hold(m_accounts);
    const auto done = qScopeGuard([this] {
        m_sessionRunning = false;
        m_lock.release();
    });
    session->TransferPOPMessages(acc, statuscontrol);
    return true;
}

void CollectionScheduler::TransferAllPOP(IStatusPanel *statuscontrol)
{
    if (m_transferAllEntries > 0 || m_sessionRunning)
        return;
    const BatchRun run(m_batchRunning, m_transferAllEntries);

    // The accounts as the pass began: one deleted during an earlier session
    // of this pass is skipped, and renumbering moves no account past its turn.
    const AccountList pass = m_accounts.records();
    for (const auto &acc : pass) {
        if (!m_accounts.listed(acc))
            continue;
        const OleDate start = m_clock.LocalNow();
        OleDate cutoff = start.addDays(-GetTimeSpan(acc->checkInterval, acc->checkTimeFrame));
        if (acc->checkTimeFrame == 0 || acc->checkInterval == 0) {
            cutoff = start;
            acc->LastChecked = start;
        }
        if ((acc->LastChecked.isNull() || acc->LastChecked < cutoff) && TransferPOPMessages(acc, statuscontrol))
            acc->LastChecked = m_clock.LocalNow();
        if (m_quitRequested)
            break;
    }
}

void CollectionScheduler::TransferActivePOP(IStatusPanel *statuscontrol)
{
    if (m_sessionRunning || m_transferActiveEntries > 0)
        return;
    const BatchRun run(m_batchRunning, m_transferActiveEntries);

    const std::shared_ptr<AccountRecord> acc = m_accounts.record(m_accounts.currentNumber());
    if (!acc)
        return;
    if (TransferPOPMessages(acc, statuscontrol))
        acc->LastChecked = m_clock.LocalNow();
}
