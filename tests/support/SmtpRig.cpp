/*
 * Sets up the data folder, socket and settings for SMTP delivery tests, and reads the archived
 * messages back from the Messages folder under that data folder.
 */
#include "support/SmtpRig.h"

#include <QDir>
#include <QFile>

SmtpRig::SmtpRig()
{
    QDir().mkpath(dataFolder());
    m_socket.Init();
    settings.DebugSaveMessages = true;
    settings.DefaultSMTPHELO = "tidewell.example.test";
}

AccountRecord SmtpRig::account(const QByteArray &port)
{
    AccountRecord a;
    a.FriendlyName = "Test";
    // With the default switched off, the server and port below are the account's own.
    a.SMTPSettings.SMTPUseDefault = false;
    a.SMTPSettings.SMTPServer = "127.0.0.1";
    a.SMTPSettings.SMTPPort = port;
    return a;
}

QStringList SmtpRig::archiveFiles() const
{
    return QDir(dataFolder() + QStringLiteral("/Messages")).entryList(QDir::Files, QDir::Name);
}

QByteArray SmtpRig::archived(const QString &name) const
{
    QFile file(dataFolder() + QStringLiteral("/Messages/") + name);
    // The marker tells a file that cannot be opened from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
