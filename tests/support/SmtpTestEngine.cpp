/*
 * Builds a whole engine over a temporary data folder for delivery tests and reads its message
 * archive back. The data path is set through a global function and read again by archiveFiles()
 * and archived(), so these follow whatever path was set last.
 */
#include "SmtpTestEngine.h"
#include "common/DataPath.h"

#include <QDir>
#include <QFile>

SmtpTestEngine::SmtpTestEngine()
{
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    // The path is in place before the engine is constructed and initialised.
    SetDataPath(data);
    clsPOP::Environment env;
    env.executableFolder = m_dir.filePath(QStringLiteral("program"));
    // Every legacy lookup gets an empty answer, so no value comes in by that road.
    env.legacyValue = [](const QString &) { return QByteArray(); };
    m_engine = std::make_unique<clsPOP>(env);
    m_engine->Init(nullptr, nullptr);
    m_engine->setDebugSaveMessages(true);
    m_engine->setDefaultSMTPHELO("tidewell.example.test");
}

// Members go in reverse order, so the engine is destroyed while its data folder still exists.
SmtpTestEngine::~SmtpTestEngine() = default;

AccountRecord SmtpTestEngine::account(const QByteArray &port)
{
    AccountRecord a;
    a.FriendlyName = "Test";
    a.SMTPSettings.SMTPUseDefault = false;
    a.SMTPSettings.SMTPServer = "127.0.0.1";
    a.SMTPSettings.SMTPPort = port;
    return a;
}

QStringList SmtpTestEngine::archiveFiles() const
{
    return QDir(DataPath() + QStringLiteral("/Messages")).entryList(QDir::Files, QDir::Name);
}

QByteArray SmtpTestEngine::archived(const QString &name) const
{
    QFile file(DataPath() + QStringLiteral("/Messages/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
