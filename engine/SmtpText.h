#pragma once
#include "engine/AccountRecord.h"
#include "engine/SettingsFile.h"
#include "net/SendSource.h"

#include <QByteArray>
#include <QByteArrayView>

// Pure pieces of the SMTP client: the settings one delivery uses, SMTP
// transparency, and the AUTH LOGIN exchange. No I/O here.

// What one SendMail call uses, from the engine's defaults or the account's own.
struct SmtpCallSettings {
    QByteArray server;
    qint32 port = 0;
    QByteArray helo;     // always the engine's
    QByteArray username; // empty: no AUTH LOGIN
    QByteArray password;
    QByteArray alternateSender; // empty with the defaults
};

// An account's port text that is not a number gives port 0; a user name only
// when the chosen side requires authentication.
SmtpCallSettings ResolveSmtpSettings(const EngineSettings &engine, const SMTPSettings &account);

// The message data as it goes out after DATA: every line that begins with "."
// gets one more (the first line too), then CR LF "." CR LF ends it. Made piece
// by piece from the message, so a large message is never held twice.
class DotStuffer : public ISendSource {
public:
    explicit DotStuffer(QByteArrayView text); // `text` must outlive the stuffer
    qsizetype size() const override { return m_size; }
    QByteArrayView next(qsizetype length) override;

private:
    QByteArrayView m_text;
    qsizetype m_size = 0;
    qsizetype m_position = 0;  // next byte of the text to copy
    qsizetype m_nextDot = -1;  // index of the next line-start "." still to stuff, -1 none
    bool m_dotOwed = false;    // the extra "." for the line at m_position is due
    qsizetype m_markSent = 0;  // bytes of the end mark handed out
    QByteArray m_piece;
};

// The whole of what DotStuffer hands out, at once.
QByteArray DotStuffMessage(QByteArrayView text);

// An AUTH LOGIN challenge: the text after the reply code, blanks trimmed, CR
// LF removed, Base64-decoded; empty when it is not valid Base64.
QByteArray DecodeChallenge(QByteArrayView reply);
// The decoded challenge names `word`, in any letter case.
bool ChallengeAsksFor(QByteArrayView reply, QByteArrayView word);
// A user name or password as one Base64 line without its CR LF: a server
// reads exactly one line per challenge, however long the value.
QByteArray EncodeAuthAnswer(const QByteArray &credential);

// Whether an address read from a message's headers may go into MAIL FROM or
// RCPT TO: one holding a control byte (a bare CR, a line feed, NUL) could end
// the command early at some servers and smuggle another in.
bool FitsSmtpCommand(QByteArrayView address);
