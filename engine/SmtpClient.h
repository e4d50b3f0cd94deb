#pragma once
#include "engine/AccountRecord.h"
#include "engine/SettingsFile.h"

#include <QByteArray>
#include <QString>

class clsWinsock;

// SendMail: one message to one recipient over one SMTP connection of the
// engine's SMTP socket wrapper. EHLO, AUTH LOGIN when a user name is in force,
// MAIL FROM (once more with the account's alternate sender when refused),
// RCPT TO, DATA, the dot-stuffed message, QUIT. Every command and reply is
// traced at level 4, credentials never.
class SmtpClient {
public:
    // `settings` are the engine's, read at every call: the control panel may
    // change them between two deliveries. The archive's default folder is in
    // `dataFolder`.
    SmtpClient(clsWinsock &socket, const EngineSettings &settings, QString dataFolder);

    // Writes the archive copy first when archiving is on (named after `uID`).
    // True when the server took the message. `Sender` may come back as the
    // account's alternate sender; `strFailCode` (when given) receives the
    // refused step's reply, empty when no connection was made.
    bool SendMail(const AccountRecord &src, QByteArray Msg, const QByteArray &recipient, QByteArray &Sender,
                  const SMTPSettings &smtp, const QByteArray &uID = QByteArray(), QByteArray *strFailCode = nullptr);

private:
    clsWinsock &m_socket;
    const EngineSettings &m_settings;
    QString m_dataFolder;
};
