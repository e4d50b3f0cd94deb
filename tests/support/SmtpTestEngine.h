#pragma once
#include "engine/clsPOP.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <memory>

// An engine for delivery tests: a private data folder with archiving on (the
// default folder, <data>/Messages), the EHLO domain tidewell.example.test, no
// accounts, and an SMTP socket wrapper that owns its socket. Create the
// test's log capture first.
class SmtpTestEngine {
public:
    SmtpTestEngine();
    ~SmtpTestEngine();
    clsPOP &engine() { return *m_engine; }

    // An account whose own SMTP settings name 127.0.0.1 and `port`, without
    // authentication; `port` is the text the settings file would hold.
    static AccountRecord account(const QByteArray &port);
    static AccountRecord account(quint16 port) { return account(QByteArray::number(port)); }

    // The archive folder's files (names) and one file's bytes.
    QStringList archiveFiles() const;
    QByteArray archived(const QString &name) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<clsPOP> m_engine;
};
