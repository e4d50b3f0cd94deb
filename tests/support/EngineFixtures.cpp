/*
 * Builds the surroundings for an engine test: a recording session, private folders with their own
 * log, a private settings store and a cap on file size.
 */
#include "support/EngineFixtures.h"
#include "logging/clsLogFile.h"

#include <QDir>
#include <csignal>

void RecordingSession::TransferPOPMessages(const AccountHandle &acc, IStatusPanel *statuscontrol)
{
    // Recorded before `during` runs, so a transfer started from inside it is listed after this
    // one.
    calls.push_back({acc->FriendlyName, statuscontrol});
    if (during)
        during(*m_engine, acc);
}

QByteArrayList RecordingSession::names() const
{
    QByteArrayList out;
    for (const Call &c : calls)
        out.append(c.friendlyName);
    return out;
}

EngineTestFolders::EngineTestFolders()
{
    QDir().mkpath(dataPath());
    QDir().mkpath(programFolder());
    AppLog().setPath(m_root.path());
}

clsPOP::Environment EngineTestFolders::environment(const Clock *clock) const
{
    clsPOP::Environment env;
    env.executableFolder = programFolder();
    env.dataFolder = dataPath();
    // The lambda reads the fields when called, so a test may set them after environment(), but
    // this object must outlive the engine's use of it.
    env.legacyValue = [this](const QString &name) {
        if (name == QLatin1String("Name"))
            return legacyName;
        if (name == QLatin1String("Port"))
            return legacyPort;
        if (name == QLatin1String("Helo"))
            return legacyHelo;
        return QByteArray();
    };
    env.clock = clock;
    return env;
}

void UsePrivateSettingsStore()
{
    // Static, so repeated calls share one folder that lasts until the process ends.
    static QTemporaryDir store;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(store.path()));
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of ending the process
    getrlimit(RLIMIT_FSIZE, &m_old);
    // Only the soft limit is lowered; the kept hard limit lets the destructor raise it again
    // without privileges.
    rlimit limited = m_old;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }
