#include "engine/PopSession.h"
#include "common/Cp1252.h"
#include "common/TextLines.h"
#include "engine/MailDates.h"
#include "engine/MessageValidity.h"
#include "engine/PopReplies.h"
#include "engine/ReplyText.h"
#include "engine/SslTunnel.h"
#include "engine/TimeFrame.h"
#include "logging/clsLogFile.h"
#include "mail/ClassMailHeaderReader.h"

namespace {
const QByteArray kLineEnd = "\r\n";
const QByteArray kListEnd = "\r\n.\r\n";
const QString kDeleteDateFormat = QStringLiteral("dd/mm/yy hh:nn:ss");

void Log(const QByteArray &text, qint16 level) { AppLog().AddLog(text, level); }
}

// One session: the stages run in order, each ending the session early when
// the server or the connection fails. The account is held by its handle for
// the whole session; each message works on a copy of its settings, so an
// edit made inside a network wait applies from the next message on.
class PopSession::Run {
public:
    Run(clsPOP &engine, const AccountHandle &acc, IStatusPanel *status)
        : m_engine(engine), m_acc(acc), m_status(status), m_sock(POPSocket(engine)), m_tracker(Tracker(engine)),
          m_tunnel(Tunnel(engine))
    {
    }

    void execute()
    {
        m_logPrefix = "POP: " + (m_acc->FriendlyName.isEmpty() ? m_acc->POPAddress + " - " + m_acc->POPusername
                                                                  : m_acc->FriendlyName);
        if (m_engine.QuitRequested())
            return;
        m_sizeLimit = m_engine.DefaultSendLimit();
        AppLog().panelControl(m_status);

        if (!connectToServer() || !logIn())
            return;
        m_deleteSpan = GetTimeSpan(m_acc->deleteInterval, m_acc->deleteTimeFrame);
        if (listMailbox())
            runMessageLoop();
        closeSession();
    }

private:
    enum class Flow { GoOn, EndLoop };

    bool connectToServer()
    {
        bool linked = false;
        if (m_acc->POPSSL) {
            const qint32 port = m_engine.STunnelLocalPort();
            Log(m_logPrefix + " starting SSL, using local port " + QByteArray::number(port), 0);
            m_tunnelStarted = true;
            if (!m_tunnel.StartSSL(*m_acc, port)) {
                Log(m_logPrefix + " SSL tunnel did not start (" + m_tunnel.failure().toUtf8() + ")", 0);
                endEarly();
                return false;
            }
            Log(m_logPrefix + " opening connection to " + m_acc->POPAddress, 0);
            linked = m_sock.Link(QStringLiteral("127.0.0.1"), port);
        } else {
            linked = m_sock.Link(Cp1252ToUnicode(m_acc->POPAddress), m_acc->POPPort);
        }
        const SocketReply greeting = linked ? m_sock.Connect() : SocketReply{SocketOutcome::Refused, {}};
        if (!greeting.ok()) {
            endEarly();
            return false;
        }
        Log("POP<-: " + greeting.text, 4);
        return true;
    }

    bool logIn()
    {
        const QByteArray user = m_acc->POPusername;
        const QByteArray password = m_acc->POPpassword;
        Log("POP->: USER " + user, 4);
        QByteArray reply = ReplyText(m_sock.SendData("USER " + user + kLineEnd, true, kLineEnd, -1));
        Log("POP<-: " + reply, 4);
        if (!reply.startsWith("+OK")) {
            m_sock.Disconnect();
            Log(m_logPrefix + " INVALID USER (" + reply + ")", 0);
            endEarly();
            return false;
        }
        reply = ReplyText(
            m_sock.SendData("PASS " + password + kLineEnd, true, kLineEnd, -1, SendTrace{MaskedPassTrace(password), 4}));
        Log("POP<-: " + reply, 4);
        if (!reply.startsWith("+OK")) {
            m_sock.Disconnect();
            Log(m_logPrefix + " - " + reply, 0);
            endEarly();
            return false;
        }
        return true;
    }

    // A connection, greeting or login that failed: no QUIT. The tunnel goes
    // first, so that its error lines do not stay in the emptied status.
    void endEarly()
    {
        stopTunnel();
        if (m_status)
            m_status->setText(QString());
    }

    bool listMailbox()
    {
        Log("POP->: LIST", 4);
        const SocketReply list = m_sock.SendData("LIST" + kLineEnd, true, kListEnd, -1);
        m_listReply = ReplyText(list);
        if (!m_listReply.startsWith("+OK") || replyFailed(list)) {
            Log(m_logPrefix + " error = " + m_listReply, 0);
            return false;
        }
        m_listLines = MessageLines(m_listReply);
        m_total = ListTotal(m_listReply);
        Log("Total messages=" + QByteArray::number(m_total), 0);
        m_current = m_listReply;
        return m_total > 0;
    }

    void runMessageLoop()
    {
        m_uidl = true;
        m_top = true;
        for (qsizetype lineIndex = 2;; ++lineIndex) {
            if (m_engine.QuitRequested())
                break;
            const QByteArray line = lineIndex <= m_listLines.size() ? m_listLines.at(lineIndex - 1) : "#ERR";
            const ListLine listed = ParseListLine(line);
            m_position = lineIndex - 1;
            m_rawId.clear();
            m_msgNum = listed.number;
            m_listedSize = listed.size;

            Flow flow = Flow::GoOn;
            if (m_sizeLimit >= 1 && m_listedSize >= 1 && m_listedSize > m_sizeLimit) {
                Log(messagePrefix() + " Message skipped, too big at " + QByteArray::number(m_listedSize), 0);
            } else if (m_msgNum > 0) {
                flow = obtainRawId();
                if (flow == Flow::GoOn)
                    flow = deliver(AccountRecord(*m_acc));
            }
            if (flow == Flow::EndLoop || listed.end || line == "#ERR" || !m_current.startsWith("+OK"))
                break;
        }
    }

    // The message's raw id: its UIDL, else a made id over its TOP reply, else
    // over the whole message (the probe RETR).
    Flow obtainRawId()
    {
        const QByteArray n = QByteArray::number(m_msgNum);
        if (m_uidl) {
            Log("POP->: UIDL " + n, 4);
            const SocketReply uidl = m_sock.SendData("UIDL " + n + kLineEnd, true, kLineEnd, -1);
            m_current = ReplyText(uidl);
            Log("POP<-: " + m_current, 4);
            if (replyFailed(uidl))
                return Flow::EndLoop;
            if (m_current.startsWith("+OK"))
                m_rawId = UidlRawId(m_current);
            else
                m_uidl = false;
        }
        if (m_rawId.isEmpty() && m_top) {
            Log("POP->: TOP " + n + " 50", 4);
            const SocketReply top = m_sock.SendData("TOP " + n + " 50" + kLineEnd, true, kListEnd, -1);
            m_current = ReplyText(top);
            Log("POP<-: " + m_current, 4);
            if (replyFailed(top))
                return Flow::EndLoop;
            if (!m_current.startsWith("+OK"))
                m_top = false;
        }
        if (m_rawId.isEmpty() && !m_top) {
            Log("POP->: RETR " + n, 4);
            const RetrReply probe = m_sock.POPRetr(m_msgNum, m_listedSize);
            m_current = probe.text;
            Log("POP<-: message data", 4);
            if (retrFailed(probe))
                return Flow::EndLoop;
        }
        if (m_rawId.isEmpty())
            m_rawId = m_tracker.MakeMessageID(m_current);
        return Flow::GoOn;
    }

    // Relays the message unless it was relayed before, then decides on its
    // deletion. A message that was not delivered stays on the server as it is.
    Flow deliver(const AccountRecord &acc)
    {
        bool delivered = true;
        if (m_current.startsWith("-ERR")) {
            retrRefused();
            delivered = false;
        } else if (acc.ForwardTo.isEmpty()) {
            Log(messagePrefix() + " no recipient", 0);
        } else {
            OleDate stored;
            if (!m_tracker.CheckMessageID(m_current, stored, m_rawId)) {
                Log("POP->: RETR " + QByteArray::number(m_msgNum), 4);
                const RetrReply retr = m_sock.POPRetr(m_msgNum, m_listedSize);
                m_current = retr.text;
                if (retrFailed(retr))
                    return Flow::EndLoop;
                if (m_current.startsWith("-ERR")) {
                    retrRefused();
                    delivered = false;
                } else {
                    delivered = relay(acc, std::exchange(m_current, QByteArray()));
                }
            }
        }
        m_current = "+OK";
        return delivered ? deleteDecision(acc) : Flow::GoOn;
    }

    bool relay(const AccountRecord &acc, QByteArray message)
    {
        if (acc.POPCheckValidity) {
            QString summary;
            message = CheckMessageValidity(message, summary);
            AppLog().AddLog(Cp1252ToUnicode(messagePrefix()) + QLatin1Char(' ') + summary, 0);
        }
        m_reader.Mail(message);
        QByteArray sender = m_reader.from();
        if (sender.isEmpty() || !sender.contains('@')) {
            Log("Couldn't parse sender: " + sender, 0);
            sender = acc.DefaultSendFrom;
        }
        Log(messagePrefix() + " forwarding (from " + sender + ")", 0);

        QByteArray failCode;
        const bool relayed =
            acc.GlobalForward
                ? ForwardGlobalMailbox(m_engine, acc, message, acc.ForwardTo, acc.GlobalFailsafe, sender,
                                       acc.SMTPSettings, m_rawId, failCode)
                : m_engine.SendMail(acc, message, acc.ForwardTo, sender, acc.SMTPSettings, m_rawId, &failCode);
        if (relayed) {
            Log(m_logPrefix + " adding message id to database", 4);
            OleDate received = m_tracker.GetMailReceivedDate(message);
            m_tracker.AddMessageID(message, received, m_rawId);
            return true;
        }
        // Permanent refusals too: a refused message is never deleted unseen.
        if (failCode.isEmpty())
            failCode = " ";
        Log(messagePrefix() + " FORWARDING FAILED" + failCode, 0);
        return false;
    }

    Flow deleteDecision(const AccountRecord &acc)
    {
        const OleDate now = GetGMTTime(m_tracker.clock());
        const OleDate cutoff = m_deleteSpan == 0 ? now : now.addDays(-m_deleteSpan);
        Log(messagePrefix() + " checking for delete", 0);
        OleDate received;
        if (!m_tracker.CheckMessageID(m_current, received, m_rawId))
            received = GetGMTTime(m_tracker.clock());
        if (acc.deleteTimeFrame != 0 && acc.deleteInterval == 0)
            received = OleDate();
        if (acc.deleteTimeFrame == 0 || cutoff < received) {
            if (acc.deleteTimeFrame != 0)
                AppLog().AddLog(QStringLiteral("Not deleting: DeleteBeforeDate=") + cutoff.format(kDeleteDateFormat)
                                    + QStringLiteral(", received date = ") + received.format(kDeleteDateFormat),
                                4);
            return Flow::GoOn;
        }
        const QByteArray n = QByteArray::number(m_msgNum);
        Log("POP->: DELE " + n, 4);
        const SocketReply dele = m_sock.SendData("DELE " + n + kLineEnd, true, kLineEnd, -1);
        m_current = ReplyText(dele);
        Log("POP<-: " + m_current, 4);
        if (replyFailed(dele))
            return Flow::EndLoop;
        if (m_current.startsWith("+OK")) {
            m_tracker.DeleteMessageID(m_current, m_rawId);
            Log(messagePrefix() + " deleted", 0);
        }
        return Flow::GoOn;
    }

    void closeSession()
    {
        Log(m_logPrefix + " closing connection", 0);
        // After a stall the server may never answer; QUIT is still sent.
        m_sock.SendData("QUIT" + kLineEnd, !m_stalled, kLineEnd, -1);
        m_sock.Disconnect();
        stopTunnel();
    }

    void stopTunnel()
    {
        if (m_tunnelStarted)
            m_tunnel.StopSSL();
        m_tunnelStarted = false;
    }

    // A socket error, or a reply that did not come in time: a late reply would
    // be taken for the answer to the next command.
    bool replyFailed(const SocketReply &reply)
    {
        if (m_sock.LastSocketError() != 0)
            return true;
        if (reply.outcome != SocketOutcome::TimedOut)
            return false;
        m_stalled = true;
        Log(m_logPrefix + " no reply from the server in time", 0);
        return true;
    }

    // A RETR that stopped before its end: the message is left on the server
    // untouched, since the rest of it would be lost.
    bool retrFailed(const RetrReply &reply)
    {
        if (m_sock.LastSocketError() == 0 && reply.kind != RetrReply::Incomplete)
            return false;
        Log(messagePrefix() + " message incomplete, left on the server", 0);
        return true;
    }

    void retrRefused() { Log(messagePrefix() + " RETR refused: " + m_current, 0); }

    QByteArray messagePrefix() const
    {
        return m_logPrefix + " (" + QByteArray::number(m_total) + ") - " + QByteArray::number(m_position);
    }

    clsPOP &m_engine;
    const AccountHandle m_acc;
    IStatusPanel *const m_status;
    clsWinsock &m_sock;
    MessageTracker &m_tracker;
    SslTunnel &m_tunnel;

    QByteArray m_logPrefix;
    qint32 m_sizeLimit = 0;
    double m_deleteSpan = 0;
    bool m_tunnelStarted = false;
    bool m_stalled = false;

    QByteArray m_listReply;
    QByteArrayList m_listLines;
    qint32 m_total = 0;
    qsizetype m_position = 0;
    qint32 m_msgNum = 0;
    qint32 m_listedSize = 0;
    bool m_uidl = true;
    bool m_top = true;
    QByteArray m_rawId;
    QByteArray m_current;
    ClassMailHeaderReader m_reader;
};

void PopSession::TransferPOPMessages(clsPOP &engine, const AccountHandle &acc, IStatusPanel *statuscontrol)
{
    if (!acc)
        return;
    Run(engine, acc, statuscontrol).execute();
}
