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

    // A stop: a message whose first DATA has not begun is left undelivered
    // (the wait under way ends now, and no later delivery of it starts); one
    // whose first DATA has begun goes on to all its recipients, each wait
    // with its usual limit. Never undone.
    void Stop();
    // Where a message begins: the deliveries that follow, one per recipient,
    // are of this message.
    void beginMessage() { m_dataBegun = false; }
    // The message under way was stopped before any of its data went.
    bool abandoned() const { return m_stopped && !m_dataBegun; }

private:
    clsWinsock &m_socket;
    const EngineSettings &m_settings;
    QString m_dataFolder;
    bool m_stopped = false;
    bool m_dataBegun = false;
};
