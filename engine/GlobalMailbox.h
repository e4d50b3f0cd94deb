#pragma once
#include "engine/AccountRecord.h"

#include <QByteArray>
#include <QByteArrayView>

class SmtpClient;

// The address's host (after its last "@") is the mail domain or one of its
// subdomains; letter case does not count. No "@", no match.
bool MatchesMailDomain(QByteArrayView address, QByteArrayView domain);

// A global mailbox collects the mail of a whole domain: each message goes to
// every distinct To and Cc address of the domain (or of a subdomain), and to
// the failsafe address when none matches or the matching ones refused it for
// good.
class GlobalMailbox {
public:
    explicit GlobalMailbox(SmtpClient &smtp) : m_smtp(smtp) {}

    // True when at least one copy was accepted. `strFailCode` holds the fail
    // code of the last delivery to a matching address before the first
    // success (empty after a success); failsafe deliveries never change it.
    // `Sender` carries an alternate sender over to every later copy and back
    // to the caller.
    bool ForwardGlobalMailbox(const AccountRecord &src, const QByteArray &Msg, QByteArray domain,
                              const QByteArray &failsafe, QByteArray &Sender, const SMTPSettings &smtp,
                              const QByteArray &uID, QByteArray &strFailCode);

private:
    SmtpClient &m_smtp;
};
