#include "engine/PopSession.h"
#include "common/Cp1252.h"
#include "common/TextLines.h"
#include "engine/GlobalMailbox.h"
#include "engine/MailDates.h"
#include "engine/MessageIdReader.h"
#include "engine/MessageIds.h"
#include "engine/MessageTracker.h"
#include "engine/MessageValidity.h"
#include "engine/PopReplies.h"
#include "engine/ReplyText.h"
#include "engine/SmtpText.h"
#include "engine/SmtpClient.h"
#include "engine/SslTunnel.h"
#include "engine/TimeFrame.h"
#include "logging/PeerText.h"
#include "logging/clsLogFile.h"
#include "mail/ClassMailHeaderReader.h"
#include "net/clsWinsock.h"

#include <QSet>
#include <algorithm>
#include <optional>
#include <vector>

namespace {
const QByteArray kLineEnd = "\r\n";
const QByteArray kListEnd = "\r\n.\r\n";
const QString kDeleteDateFormat = QStringLiteral("dd/mm/yy hh:nn:ss");

void Log(const QByteArray &text, qint16 level) { AppLog().AddLog(text, level); }

// A server's reply in the protocol trace: one "POP<-: " line per reply line.
void TraceReply(const QByteArray &reply)
{
    if (!AppLog().Logs(4))
        return;
    for (const QByteArray &line : PeerLines(reply))
        Log("POP<-: " + line, 4);
}
}

// One session: the stages run in order (connect, log in, list, the message
// loop, close), each ending the session early when the server or the
// connection fails. Every listed message goes through its own stages (size,
// identify, deliver, delete decision), and each says whether the loop goes
// on. The account is held by its handle for the whole session; each message
// works on a copy of its settings, so an edit made inside a network wait
// applies from the next message on.
class PopSession::Run {
public:
    Run(const Parts &parts, const AccountHandle &acc, IStatusPanel *status)
        : m_parts(parts), m_sock(parts.socket), m_tracker(parts.tracker), m_ids(parts.ids), m_acc(acc), m_status(status)
    {
    }

    void execute()
    {
        m_logPrefix = "POP: " + (m_acc->FriendlyName.isEmpty() ? m_acc->POPAddress + " - " + m_acc->POPusername
                                                                  : m_acc->FriendlyName);
        if (m_parts.quitRequested)
            return;
        // The account's ids are its own: another mailbox may list the same UIDL.
        m_account = TrackedAccount{m_acc->POPAddress, m_acc->POPusername};
        // A database that failed at start (a full disk, a file another
        // process was still making) is tried again at every session.
        m_tracker.Reopen();
        m_sizeLimit = m_parts.settings.DefaultSendLimit;
        AppLog().panelControl(m_status);

        if (!connectToServer() || !logIn())
            return;
        m_deleteSpan = GetTimeSpan(m_acc->deleteInterval, m_acc->deleteTimeFrame);
        if (listMailbox()) {
            if (m_total > 0)
                runMessageLoop();
            else if (listsNothing())
                forgetCommittedDeletes();
        }
        closeSession();
    }

private:
    // Whether the message loop goes on after a message.
    enum class Next { Message, EndLoop };

    // The listed message under way.
    struct Message {
        qsizetype position = 0; // its place in the listing, as the log shows it
        qint32 number = 0;
        qint32 listedSize = 0;   // 0 when the listing gives none
        QByteArray rawId;
        // A made id's form of earlier versions, under which their records are.
        QByteArray earlierId;
        bool byTop = false; // rawId is made over the TOP reply
        // The id made over the whole text, from the RETR that identified or
        // relays it; "" until then.
        QByteArray wholeId;
        // The whole message, fetched for its id when the server gives
        // neither UIDL nor TOP.
        std::optional<RetrReply> probe;
    };

    bool connectToServer()
    {
        bool linked = false;
        if (m_acc->POPSSL) {
            const qint32 port = m_parts.settings.STunnelLocalPort;
            Log(m_logPrefix + " starting SSL, using local port " + QByteArray::number(port), 0);
            m_tunnelStarted = true;
            if (!m_parts.tunnel.StartSSL(*m_acc, port)) {
                Log(m_logPrefix + " SSL tunnel did not start (" + m_parts.tunnel.failure().toUtf8() + ")", 0);
                endEarly();
                return false;
            }
            Log(m_logPrefix + " opening connection to " + m_acc->POPAddress, 0);
            linked = m_sock.Link(QStringLiteral("127.0.0.1"), port);
        } else {
            Log(m_logPrefix + " opening connection to " + m_acc->POPAddress, 0);
            linked = m_sock.Link(Cp1252ToUnicode(m_acc->POPAddress), m_acc->POPPort);
        }
        const SocketReply greeting = linked ? m_sock.Connect() : SocketReply{SocketOutcome::Refused, {}};
        if (!greeting.ok()) {
            endEarly();
            return false;
        }
        TraceReply(greeting.text);
        return true;
    }

    // One command: its trace, the command, the whole reply and the reply's
    // trace, which the LIST reply goes without; a reply of message text (TOP)
    // shows its status line alone. A command that carries the password is
    // traced as `trace` instead.
    enum class Reply { OneLine, MultiLine, MultiLineUntraced, MessageText };
    struct Answer {
        SocketReply reply;
        QByteArray text; // the reply as the log shows it
        bool accepted() const { return text.startsWith("+OK"); }
    };

    Answer command(const QByteArray &line, Reply kind, const QByteArray &trace = {})
    {
        Log(trace.isEmpty() ? "POP->: " + line : trace, 4);
        Answer answer;
        answer.reply = m_sock.POPCommand(line + kLineEnd, true, kind == Reply::OneLine ? kLineEnd : kListEnd);
        answer.text = ReplyText(answer.reply);
        if (kind == Reply::MessageText)
            TraceReply(answer.text.left(answer.text.indexOf(kLineEnd)));
        else if (kind != Reply::MultiLineUntraced)
            TraceReply(answer.text);
        return answer;
    }

    bool logIn()
    {
        const QByteArray user = m_acc->POPusername;
        const QByteArray password = m_acc->POPpassword;
        const Answer userReply = command("USER " + user, Reply::OneLine);
        if (!userReply.accepted()) {
            m_sock.Disconnect();
            Log(m_logPrefix + " INVALID USER (" + PeerText(userReply.text) + ")", 0);
            endEarly();
            return false;
        }
        const Answer passReply = command("PASS " + password, Reply::OneLine, MaskedPassTrace(password));
        if (!passReply.accepted()) {
            m_sock.Disconnect();
            Log(m_logPrefix + " - " + PeerText(passReply.text), 0);
            endEarly();
            return false;
        }
        return true;
    }

    // A connection, greeting or login that failed: no QUIT. The tunnel goes
    // first, so that its error lines do not stay in the emptied status.
    void endEarly()
    {
        stopTunnel(true);
        if (m_status)
            m_status->setText(QString());
    }

    bool listMailbox()
    {
        const Answer list = command("LIST", Reply::MultiLineUntraced);
        if (!list.accepted() || replyFailed(list)) {
            Log(m_logPrefix + " error = " + PeerText(list.text), 0);
            return false;
        }
        m_listLines = MessageLines(list.text);
        m_total = ListTotal(list.text);
        Log("Total messages=" + QByteArray::number(m_total), 0);
        return true;
    }

    // The listing names no message at all (its count alone is no proof).
    bool listsNothing() const
    {
        for (qsizetype index = 1; index < m_listLines.size(); ++index) {
            const ListLine listed = ParseListLine(m_listLines.at(index));
            if (listed.end)
                return true;
            if (!m_listLines.at(index).trimmed().isEmpty())
                return false;
        }
        return true;
    }

    void runMessageLoop()
    {
        m_top = true;
        if (!listIds() || !completeIds())
            return;
        setAsideRepeatedIds();
        if (!identifyByTop())
            return;
        // Line 1 is the status line; the closing "." line ends the listing.
        for (qsizetype index = 1; index < m_listLines.size(); ++index) {
            if (m_parts.quitRequested)
                return;
            const ListLine listed = ParseListLine(m_listLines.at(index));
            if (listed.end)
                break;
            m_message = Message{index, listed.number, listed.size, {}, {}, false, {}, {}};
            if (handleMessage() == Next::EndLoop)
                return;
        }
        if (m_everyIdKnown)
            forgetCommittedDeletes();
    }

    // After a pass that identified every listed message: a row marked for
    // deletion that no listed message has is one whose delete the server
    // committed, though its "+OK" to QUIT never came.
    void forgetCommittedDeletes()
    {
        if (!m_tracker.isOpen())
            return;
        const int removed = m_tracker.RemoveMarkedUnlisted(m_account, m_listedIds);
        if (removed > 0)
            Log(m_logPrefix + " " + QByteArray::number(removed)
                    + " ids of messages deleted without a confirmed QUIT forgotten: no longer listed",
                0);
    }

    // An id one of the listed messages has, in any of its forms.
    void noteListed(const QByteArray &rawId)
    {
        if (!rawId.isEmpty())
            m_listedIds.insert(StandardMsgID(rawId));
    }

    // All raw ids in one round trip, so that a message relayed before costs
    // none. A server that refuses the listing is asked message by message.
    bool listIds()
    {
        const Answer uidl = command("UIDL", Reply::MultiLine);
        if (replyFailed(uidl))
            return false;
        if (uidl.accepted())
            m_givenIds = UidlListing(uidl.text);
        return true;
    }

    // Every message the listing left out (all of them when it was refused) is
    // asked for its own id before the first is handled, so that an id is
    // known to be repeated before any message is taken for another. The same
    // commands as when each message asked for its own: none for a message
    // that is skipped, none after the first refusal.
    bool completeIds()
    {
        return askEachWithoutId("UIDL", {}, Reply::OneLine, [this](const ListLine &listed, const Answer &uidl) {
            if (!uidl.accepted())
                return false;
            if (const QByteArray rawId = UidlRawId(uidl.text); !rawId.isEmpty())
                m_givenIds.insert(listed.number, rawId);
            return true;
        });
    }

    // Sends "VERB n TAIL" for each listed message that is not skipped and has
    // no id from the listing yet, in listing order, until `take` finds the
    // command refused. False when a stop or a failed reply ended the round.
    template <typename Take>
    bool askEachWithoutId(const QByteArray &verb, const QByteArray &tail, Reply kind, Take take)
    {
        for (qsizetype index = 1; index < m_listLines.size(); ++index) {
            if (m_parts.quitRequested)
                return false;
            const ListLine listed = ParseListLine(m_listLines.at(index));
            if (listed.end)
                break;
            if (tooBig(listed.size) || listed.number <= 0 || m_givenIds.contains(listed.number))
                continue;
            const Answer answer = command(verb + ' ' + QByteArray::number(listed.number) + tail, kind);
            if (replyFailed(answer))
                return false;
            if (!take(listed, answer))
                break;
        }
        return true;
    }

    // An id given to more than one message, by the listing or one message at
    // a time, identifies none of them: each is identified as on a server
    // without UIDL. A message relayed under that id while it was given once
    // may go once more; none is taken for another and deleted unrelayed.
    void setAsideRepeatedIds()
    {
        QHash<QByteArray, qint32> firstWith;
        QSet<qint32> shared; // numbers of messages given another's id
        QByteArrayList repeated;
        for (auto it = m_givenIds.cbegin(); it != m_givenIds.cend(); ++it) {
            const auto first = firstWith.constFind(it.value());
            if (first == firstWith.cend()) {
                firstWith.insert(it.value(), it.key());
                continue;
            }
            shared.insert(it.key());
            if (!shared.contains(first.value())) {
                shared.insert(first.value());
                repeated << it.value();
            }
        }
        if (repeated.isEmpty())
            return;
        for (const qint32 number : std::as_const(shared))
            m_givenIds.remove(number);
        std::sort(repeated.begin(), repeated.end());
        QByteArrayList shown;
        for (const QByteArray &rawId : std::as_const(repeated))
            shown << PeerText(rawId);
        Log(m_logPrefix + " UIDL gives one id to more than one message, identified by their content instead: "
                + shown.join(", "),
            0);
    }

    // Every message without an id of the server's is asked for its TOP before
    // the first is handled, so that two messages with one made id (a report
    // mailed twice, one Message-ID and Date, equal size) are known before
    // either is taken for the other: neither is identified by it, nor by
    // its earlier form; both by their whole text, as on a server without
    // TOP. None is asked for a skipped message, none after a refusal.
    bool identifyByTop()
    {
        struct Made {
            qint32 number;
            QByteArray id;
            QByteArray earlierForm;
        };
        std::vector<Made> made;
        if (m_top && !askEachWithoutId("TOP", " 50", Reply::MessageText, [&](const ListLine &listed, const Answer &top) {
                if (!top.accepted()) {
                    m_top = false;
                    return false;
                }
                Made one{listed.number, {}, {}};
                one.id = m_ids.MakeMessageID(top.text, listed.size, &one.earlierForm);
                made.push_back(std::move(one));
                return true;
            }))
            return false;
        QHash<QByteArray, int> holders;
        QHash<QByteArray, int> earlierHolders;
        for (const Made &one : made) {
            ++holders[one.id];
            if (!one.earlierForm.isEmpty())
                ++earlierHolders[one.earlierForm];
        }
        QByteArrayList twins;
        for (const Made &one : made) {
            if (holders.value(one.id) > 1) {
                m_byWholeText.insert(one.number);
                twins << QByteArray::number(one.number);
                noteListed(one.id);
                continue;
            }
            const bool earlierShared = earlierHolders.value(one.earlierForm) > 1;
            m_topIds.insert(one.number, {one.id, earlierShared ? QByteArray() : one.earlierForm});
        }
        if (!twins.isEmpty())
            Log(m_logPrefix + " TOP gives one content id to more than one message, identified by their whole text "
                              "instead: "
                    + twins.join(", "),
                0);
        return true;
    }

    bool tooBig(qint32 size) const { return m_sizeLimit >= 1 && size >= 1 && size > m_sizeLimit; }

    Next handleMessage()
    {
        const qint32 size = m_message.listedSize;
        if (tooBig(size)) {
            Log(messagePrefix() + " Message skipped, too big at " + QByteArray::number(size), 0);
            // Its id is known only when the server listed it.
            if (const QByteArray given = m_givenIds.value(m_message.number); !given.isEmpty())
                noteListed(given);
            else
                m_everyIdKnown = false;
            return Next::Message;
        }
        if (m_message.number <= 0) {
            m_everyIdKnown = false;
            return Next::Message;
        }
        if (identify() == Next::EndLoop)
            return Next::EndLoop;
        return deliver(AccountRecord(*m_acc));
    }

    // The message's raw id: the one UIDL gave it, else the made id over its
    // TOP reply (identifyByTop), else one over the whole message (the probe
    // RETR). A server that refuses TOP once is not asked again in this
    // session.
    Next identify()
    {
        const qint32 number = m_message.number;
        m_message.rawId = m_givenIds.value(number);
        if (const auto top = m_topIds.constFind(number); m_message.rawId.isEmpty() && top != m_topIds.cend()) {
            m_message.rawId = top->id;
            m_message.earlierId = top->earlierForm;
            m_message.byTop = true;
        }
        if (m_message.rawId.isEmpty()) {
            Log("POP->: RETR " + QByteArray::number(number), 4);
            m_message.probe = m_sock.POPRetr(number, m_message.listedSize);
            Log("POP<-: message data", 4);
            if (retrFailed(*m_message.probe))
                return Next::EndLoop;
            if (m_message.probe->kind == RetrReply::Refusal)
                m_everyIdKnown = false;
            m_message.rawId = m_ids.MakeMessageID(m_message.probe->text, m_message.listedSize, &m_message.earlierId);
            m_message.wholeId = m_message.rawId;
            // Twins share the earlier form (date and sender) too.
            if (m_byWholeText.contains(number))
                m_message.earlierId.clear();
        }
        noteListed(m_message.rawId);
        noteListed(m_message.earlierId);
        return Next::Message;
    }

    // Relays the message unless it was relayed before, then decides on its
    // deletion. A message that was not delivered stays on the server as it is.
    Next deliver(const AccountRecord &acc)
    {
        if (m_message.probe && m_message.probe->kind == RetrReply::Refusal) {
            retrRefused(m_message.probe->text);
            return Next::Message;
        }
        if (acc.ForwardTo.isEmpty()) {
            Log(messagePrefix() + " no recipient", 0);
            return deleteDecision(acc);
        }
        OleDate stored;
        switch (lookUp(stored)) {
        case MessageTracker::IdLookup::Failed:
            return Next::EndLoop;
        case MessageTracker::IdLookup::Found:
            return deleteDecision(acc);
        case MessageTracker::IdLookup::Pending:
            Log(messagePrefix() + " was being relayed, but never recorded as relayed; relaying it again", 0);
            break;
        case MessageTracker::IdLookup::Missing:
            break;
        }

        Log("POP->: RETR " + QByteArray::number(m_message.number), 4);
        RetrReply message = m_sock.POPRetr(m_message.number, m_message.listedSize);
        if (retrFailed(message))
            return Next::EndLoop;
        if (message.kind == RetrReply::Refusal) {
            retrRefused(message.text);
            return Next::Message;
        }
        if (m_message.byTop) {
            const auto known = findWholeText(message.text);
            if (!known)
                return Next::EndLoop;
            if (*known)
                return deleteDecision(acc);
        }
        switch (relay(acc, std::move(message.text))) {
        case Relay::NotRelayed:
            return Next::Message;
        case Relay::Unrecorded:
            return Next::EndLoop;
        case Relay::Recorded:
            break;
        }
        return deleteDecision(acc);
    }

    // A message identified by its TOP reply that has no row under that id
    // may have been relayed in a session whose server refused TOP, under the
    // id made over its whole text: true when that id has a row, which then
    // gets its TOP form too. Nothing when the database failed.
    std::optional<bool> findWholeText(const QByteArray &text)
    {
        m_message.wholeId = m_ids.MakeMessageIDOnce(text, m_message.listedSize);
        noteListed(m_message.wholeId);
        OleDate stored;
        switch (m_tracker.Lookup(m_account, StandardMsgID(m_message.wholeId), stored, m_message.listedSize)) {
        case MessageTracker::IdLookup::Failed:
            Log(m_logPrefix + " tracking database cannot be read; collection stopped", 0);
            return std::nullopt;
        case MessageTracker::IdLookup::Pending:
        case MessageTracker::IdLookup::Missing:
            return false;
        case MessageTracker::IdLookup::Found:
            break;
        }
        ErrorRecord error;
        if (!m_tracker.AddForm(m_account, StandardMsgID(m_message.rawId), StandardMsgID(m_message.wholeId), stored,
                               error)) {
            cannotWrite(error);
            return std::nullopt;
        }
        return true;
    }

    // A message that could not be recorded, before or after its relay, is
    // neither deleted nor followed by another. One whose relay was made but
    // not recorded keeps its pending row and goes once more next time.
    enum class Relay { Recorded, NotRelayed, Unrecorded };

    Relay relay(const AccountRecord &acc, QByteArray message)
    {
        if (acc.POPCheckValidity) {
            QString summary;
            message = CheckMessageValidity(std::move(message), summary);
            AppLog().AddLog(Cp1252ToUnicode(messagePrefix()) + QLatin1Char(' ') + summary, 0);
        }
        m_reader.Mail(message);
        QByteArray sender = m_reader.from();
        if (sender.isEmpty() || !sender.contains('@') || !FitsSmtpCommand(sender)) {
            Log("Couldn't parse sender: " + PeerText(sender), 0);
            sender = acc.DefaultSendFrom;
        }
        Log(messagePrefix() + " forwarding (from " + PeerText(sender) + ")", 0);

        // Its row first: what could not be recorded is not relayed.
        ErrorRecord pending;
        if (!m_tracker.Reserve(m_account, StandardMsgID(m_message.rawId), pending)) {
            cannotWrite(pending);
            return Relay::Unrecorded;
        }
        QByteArray failCode;
        m_parts.smtp.beginMessage();
        const bool relayed =
            acc.GlobalForward
                ? m_parts.globalMailbox.ForwardGlobalMailbox(acc, message, acc.ForwardTo, acc.GlobalFailsafe, sender,
                                                             acc.SMTPSettings, m_message.rawId, failCode)
                : m_parts.smtp.SendMail(acc, message, acc.ForwardTo, sender, acc.SMTPSettings, m_message.rawId,
                                        &failCode);
        if (relayed) {
            Log(m_logPrefix + " adding message id to database", 4);
            OleDate received = m_ids.GetMailReceivedDate(message);
            ErrorRecord error;
            const QByteArray whole = m_message.byTop ? StandardMsgID(m_message.wholeId) : QByteArray();
            if (m_tracker.Record(m_account, StandardMsgID(m_message.rawId), received, error, whole)
                == MessageTracker::IdRecord::Failed) {
                AppLog().AddErrorLog(error, QStringLiteral("TransferPOPMessages (AddMessageID)"));
                return Relay::Unrecorded;
            }
            return Relay::Recorded;
        }
        if (m_parts.smtp.abandoned()) {
            // Stopped before its data: nothing of it went, so it is no more
            // pending than before, and comes next time.
            m_tracker.Remove(m_account, StandardMsgID(m_message.rawId));
            Log(messagePrefix() + " stopped before its data was sent, left on the server", 0);
            return Relay::NotRelayed;
        }
        // Permanent refusals too: a refused message is never deleted unseen.
        // The log shows an empty fail code as one blank.
        Log(messagePrefix() + " FORWARDING FAILED" + (failCode.isEmpty() ? QByteArray(" ") : PeerText(failCode)), 0);
        return Relay::NotRelayed;
    }

    Next deleteDecision(const AccountRecord &acc)
    {
        const OleDate now = GetGMTTime(m_parts.clock);
        const OleDate cutoff = m_deleteSpan == 0 ? now : now.addDays(-m_deleteSpan);
        Log(messagePrefix() + " checking for delete", 0);
        OleDate received;
        bool hasRow = false;
        switch (lookUp(received)) {
        case MessageTracker::IdLookup::Failed:
            return Next::EndLoop;
        case MessageTracker::IdLookup::Pending:
        case MessageTracker::IdLookup::Missing:
            received = GetGMTTime(m_parts.clock);
            break;
        case MessageTracker::IdLookup::Found:
            hasRow = true;
            break;
        }
        const OleDate stored = received;
        if (acc.deleteTimeFrame != 0 && acc.deleteInterval == 0)
            received = OleDate();
        if (acc.deleteTimeFrame == 0 || cutoff < received) {
            if (acc.deleteTimeFrame != 0)
                AppLog().AddLog(QStringLiteral("Not deleting: DeleteBeforeDate=") + cutoff.format(kDeleteDateFormat)
                                    + QStringLiteral(", received date = ") + received.format(kDeleteDateFormat),
                                4);
            return Next::Message;
        }
        // After a stop no POP3 reply is awaited: the message, recorded,
        // is deleted next time.
        if (m_parts.quitRequested)
            return Next::EndLoop;
        // A row the database cannot change now could not be removed after
        // QUIT either: the message stays on the server until it can.
        ErrorRecord error;
        if (hasRow
            && !m_tracker.MarkDeleting(m_account, StandardMsgID(m_message.rawId), stored, error, m_message.listedSize))
            return cannotWrite(error);
        const Answer dele = command("DELE " + QByteArray::number(m_message.number), Reply::OneLine);
        if (replyFailed(dele) || !dele.accepted())
            return Next::EndLoop;
        // DELE only marks the message: its id is kept until QUIT commits.
        m_marked.append(m_message.rawId);
        Log(messagePrefix() + " deleted", 0);
        return Next::Message;
    }

    // Whether the message's id has a row; `date` receives its stored date. A
    // database that cannot answer ends the loop: nothing is relayed or
    // deleted blind.
    MessageTracker::IdLookup lookUp(OleDate &date)
    {
        const qint32 size = m_message.listedSize;
        MessageTracker::IdLookup found = m_tracker.Lookup(m_account, StandardMsgID(m_message.rawId), date, size);
        if (found == MessageTracker::IdLookup::Missing && !m_message.earlierId.isEmpty()) {
            // Recorded by an earlier version: the row keeps its id.
            found = m_tracker.Lookup(m_account, StandardMsgID(m_message.earlierId), date, size);
            if (found == MessageTracker::IdLookup::Found)
                m_message.rawId = m_message.earlierId;
        }
        if (found == MessageTracker::IdLookup::Failed)
            Log(m_logPrefix + " tracking database cannot be read; collection stopped", 0);
        return found;
    }

    // One line for the session, which then ends: nothing more is relayed or
    // deleted until the database takes rows again.
    Next cannotWrite(const ErrorRecord &error)
    {
        Log(m_logPrefix + " tracking database cannot be written (" + error.description.toUtf8()
                + "); nothing relayed or deleted",
            0);
        return Next::EndLoop;
    }

    void closeSession()
    {
        Log(m_logPrefix + " closing connection", 0);
        const bool failedBefore = m_stalled || m_sock.LastSocketError() != 0;
        // After a stall the server may never answer; QUIT is still sent.
        const SocketReply quit = m_sock.POPCommand("QUIT" + kLineEnd, !m_stalled, kLineEnd);
        const bool committed = !m_stalled && quit.ok() && quit.error == 0 && quit.text.startsWith("+OK");
        m_sock.Disconnect();
        // A server that closes right after its "+OK" to QUIT ended well.
        stopTunnel(failedBefore || (quit.error != 0 && !quit.text.startsWith("+OK")));
        // The server removes the marked messages only at a QUIT it answered
        // "+OK"; without one they are still there, and so must their ids be.
        if (committed) {
            for (const QByteArray &rawId : std::as_const(m_marked))
                m_tracker.Remove(m_account, StandardMsgID(rawId));
        }
    }

    // stunnel's own lines are news only when the session failed.
    void stopTunnel(bool sessionFailed)
    {
        if (m_tunnelStarted)
            m_parts.tunnel.StopSSL(sessionFailed);
        m_tunnelStarted = false;
    }

    // A socket error, or a reply that did not come in time: a late reply would
    // be taken for the answer to the next command.
    bool replyFailed(const Answer &answer)
    {
        if (answer.reply.error != 0)
            return true;
        if (answer.reply.outcome != SocketOutcome::TimedOut)
            return false;
        m_stalled = true;
        Log(m_logPrefix + " no reply from the server in time", 0);
        return true;
    }

    // A RETR that stopped before its end: the message is left on the server
    // untouched, since the rest of it would be lost.
    bool retrFailed(const RetrReply &reply)
    {
        if (!reply.failed())
            return false;
        Log(messagePrefix() + " message incomplete, left on the server", 0);
        return true;
    }

    void retrRefused(const QByteArray &refusal) { Log(messagePrefix() + " RETR refused: " + PeerText(refusal), 0); }

    QByteArray messagePrefix() const
    {
        return m_logPrefix + " (" + QByteArray::number(m_total) + ") - " + QByteArray::number(m_message.position);
    }

    const Parts &m_parts;
    clsWinsock &m_sock;
    MessageTracker &m_tracker;
    MessageIdReader &m_ids;
    const AccountHandle m_acc;
    IStatusPanel *const m_status;
    TrackedAccount m_account; // whose rows the session reads and writes

    QByteArray m_logPrefix;
    qint32 m_sizeLimit = 0;
    double m_deleteSpan = 0;
    bool m_tunnelStarted = false;
    bool m_stalled = false;

    QByteArrayList m_listLines;
    qint32 m_total = 0;
    QHash<qint32, QByteArray> m_givenIds; // raw ids by message number, each given once
    bool m_top = true; // the server answers TOP
    struct TopId {
        QByteArray id;
        QByteArray earlierForm; // "" when another listed message shares it
    };
    QHash<qint32, TopId> m_topIds; // made over the TOP reply, held by one message each
    QSet<qint32> m_byWholeText;    // messages whose TOP gives another's made id
    QSet<QByteArray> m_listedIds;  // normalised ids of every form the listed messages have
    bool m_everyIdKnown = true;    // no listed message left unidentified
    Message m_message;
    QByteArrayList m_marked; // raw ids of the messages DELE marked
    ClassMailHeaderReader m_reader;
};

void PopSession::TransferPOPMessages(const AccountHandle &acc, IStatusPanel *statuscontrol)
{
    if (!acc)
        return;
    Run(m_parts, acc, statuscontrol).execute();
}
