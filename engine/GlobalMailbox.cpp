/*
 * Forwards a message collected for a whole domain to the addresses it names there, one SMTP
 * delivery per address. The To and Cc values are joined, split at line ends and filtered by
 * domain, and each address left gets its own copy. What those deliveries report then decides
 * whether one more copy goes to the failsafe address.
 */
#include "engine/GlobalMailbox.h"
#include "common/TextLines.h"
#include "engine/SmtpClient.h"
#include "engine/SmtpText.h"
#include "logging/PeerText.h"
#include "logging/clsLogFile.h"
#include "mail/ClassMailHeaderReader.h"

#include <QSet>

bool MatchesMailDomain(QByteArrayView address, QByteArrayView domain)
{
    const qsizetype at = address.lastIndexOf('@');
    if (at < 0)
        return false;
    const QByteArray host = address.sliced(at + 1).toByteArray().toLower();
    const QByteArray lowerDomain = domain.toByteArray().toLower();
    // The dot keeps the match to whole labels: for "b.c", "a.b.c" matches and "ab.c" does not.
    return host == lowerDomain || host.endsWith('.' + lowerDomain);
}

bool GlobalMailbox::ForwardGlobalMailbox(const AccountRecord &src, const QByteArray &Msg, QByteArray domain,
                                         const QByteArray &failsafe, QByteArray &Sender, const SMTPSettings &smtp,
                                         const QByteArray &uID, QByteArray &strFailCode)
{
    strFailCode.clear();
    bool found = false;
    bool sent = false;
    ClassMailHeaderReader reader;
    reader.Mail(Msg);
    domain = domain.toLower();
    const QByteArray recipientText = reader.MailTo() + "\r\n" + reader.cc();

    QSet<QByteArray> handled;
    // An empty To or Cc list leaves one empty entry.
    for (const QByteArray &entry : SplitAt(recipientText, "\r\n")) {
        const QByteArray address = entry.toLower();
        if (!MatchesMailDomain(address, domain) || !FitsSmtpCommand(address))
            continue;
        found = true;
        if (m_smtp.abandoned())
            return false; // stopped before any copy's data: none goes
        // Addresses are compared in lower case and entered whether or not their delivery
        // succeeded, so one named in both To and Cc is tried once.
        if (handled.contains(address))
            continue;
        AppLog().AddLog("Global mailbox: forwarding message to " + PeerText(address), 0);
        // One copy per address. Until one is accepted the fail code follows
        // the deliveries; after that it keeps the success.
        if (!sent) {
            sent = m_smtp.SendMail(src, Msg, address, Sender, smtp, uID, &strFailCode);
        } else {
            QByteArray ignored;
            m_smtp.SendMail(src, Msg, address, Sender, smtp, uID, &ignored);
        }
        handled.insert(address);
    }

    const auto useFailsafe = [&](const char *why) {
        AppLog().AddLog(QByteArray(why), 0);
        AppLog().AddLog("Recipients found: " + PeerText(QByteArray(recipientText).replace("\r\n", "; ")), 4);
        QByteArray ignored;
        sent = m_smtp.SendMail(src, Msg, failsafe, Sender, smtp, uID, &ignored);
    };
    if (m_smtp.abandoned())
        return false;
    // Codes beginning with 5 are permanent SMTP refusals. After 550 and then 451 the last code is
    // 451, so the failsafe is not used and the call returns false.
    if (!found)
        useFailsafe("No valid recipient found for global mailbox, using failsafe");
    else if (!sent && strFailCode.startsWith('5'))
        useFailsafe("Recipient permanently rejected, using failsafe");
    return sent;
}
