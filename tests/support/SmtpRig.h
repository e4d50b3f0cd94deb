#pragma once
#include "engine/GlobalMailbox.h"
#include "engine/SettingsFile.h"
#include "engine/SmtpClient.h"
#include "net/clsWinsock.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

// The SMTP client and the global mailbox as the engine makes them, for
// delivery tests: a private data folder with archiving on (the default
// folder, <data>/Messages), the EHLO domain tidewell.example.test, and an SMTP
// socket wrapper that owns its socket. Create the test's log capture first.
class SmtpRig {
public:
    SmtpRig();

    EngineSettings settings;
    SmtpClient &smtp() { return m_smtp; }
    clsWinsock &socket() { return m_socket; }
    GlobalMailbox &globalMailbox() { return m_globalMailbox; }

    // An account whose own SMTP settings name 127.0.0.1 and `port`, without
    // authentication; `port` is the text the settings file would hold.
    static AccountRecord account(const QByteArray &port);
    static AccountRecord account(quint16 port) { return account(QByteArray::number(port)); }

    // The archive folder's files (names) and one file's bytes.
    QStringList archiveFiles() const;
    QByteArray archived(const QString &name) const;

    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }

private:
    QTemporaryDir m_dir;
    clsWinsock m_socket;
    SmtpClient m_smtp{m_socket, settings, dataFolder()};
    GlobalMailbox m_globalMailbox{m_smtp};
};
