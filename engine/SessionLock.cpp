/*
 * Keeps a QLockFile and its own m_held flag in step, so repeated takes and releases change nothing
 * and the destructor frees what is held.
 */
#include "engine/SessionLock.h"
#include "common/PrivateFiles.h"
#include "logging/clsLogFile.h"

#include <QDir>
#include <QLockFile>

SessionLock::SessionLock(const QString &dataFolder)
    : m_file(std::make_unique<QLockFile>(QDir(dataFolder).filePath(QLatin1String(kFileName))))
{
    // A session may run for many minutes: only a holder that is gone makes
    // the lock stale, never its age.
    m_file->setStaleLockTime(0);
}

SessionLock::~SessionLock() { release(); }

bool SessionLock::tryTake()
{
    if (m_held)
        return true;
    if (m_file->tryLock(0)) {
        m_held = true;
        m_waitLogged = false;
        MakeFilePrivate(m_file->fileName());
        return true;
    }
    // Only LockFailedError means another holder; after other errors the session runs without a
    // lock, and m_held stays false.
    if (m_file->error() != QLockFile::LockFailedError)
        return true;
    // Three refusals in a row log once; the next successful lock rearms the message.
    if (!m_waitLogged) {
        m_waitLogged = true;
        AppLog().AddLog(QStringLiteral("Another Tidewell process is collecting mail from this data folder; "
                                       "waiting until it has finished"),
                        0);
    }
    return false;
}

void SessionLock::release()
{
    if (!m_held)
        return;
    m_file->unlock();
    m_held = false;
}
