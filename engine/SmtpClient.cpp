#include "engine/SmtpClient.h"
#include "common/Cp1252.h"
#include "engine/Archive.h"
#include "engine/MessageIds.h"
#include "engine/ReplyText.h"
#include "engine/SmtpText.h"
#include "logging/PeerText.h"
#include "logging/clsLogFile.h"
#include "net/clsWinsock.h"

#include <new>

namespace {

constexpr qint32 kOutOfMemory = 7;

// The step passed: its whole reply came and begins with `code`, and the
// connection did not fail with it. A reply cut short is no answer, even
// when what came begins with the code.
bool Passed(const SocketReply &reply, const QByteArray &shown, QByteArrayView code)
{
    return reply.ok() && reply.error == 0 && shown.startsWith(code);
}

// A server's reply in the protocol trace: one "SMTP<-: " line per reply line.
void TraceReply(const QByteArray &reply)
{
    if (!AppLog().Logs(4))
        return;
    for (const QByteArray &line : PeerLines(reply))
        AppLog().AddLog("SMTP<-: " + line, 4);
}

// One SMTP dialogue on a connected socket wrapper: each command is logged,
// sent and its reply logged; the step under way and its reply are kept for
// the failure line.
class SmtpDialogue {
public:
    explicit SmtpDialogue(clsWinsock &sock) : m_sock(sock) {}

    // Sends `line` and CR LF. The log shows "SMTP->: " & line, or `trace`
    // where the line carries a credential.
    SmtpDialogue &command(const char *step, const QByteArray &line, const SendTrace &trace = {})
    {
        m_step = step;
        // Trace texts are made only at a level that logs them.
        SendTrace shown = trace;
        if (shown.text.isEmpty() && AppLog().Logs(4))
            shown = {"SMTP->: " + PeerText(line), 4}; // addresses come from the message
        m_last = m_sock.SendData(line + "\r\n", true, "\r\n", -1, shown);
        m_reply = ReplyText(m_last);
        TraceReply(m_reply);
        return *this;
    }

    // Each challenge must name what it asks for; the log never shows a credential.
    bool authLogin(const QByteArray &username, const QByteArray &password)
    {
        if (!command("AUTH", "AUTH LOGIN").passed("334") || !ChallengeAsksFor(m_reply, "username"))
            return false;
        command("AUTH Username", EncodeAuthAnswer(username), {"SMTP->: Send Username", 0});
        if (!ChallengeAsksFor(m_reply, "password"))
            return false;
        return command("AUTH Password", EncodeAuthAnswer(password), {"SMTP->: Send Password", 0}).passed("235");
    }

    bool replyIs(QByteArrayView code) const { return m_reply.startsWith(code); }
    bool passed(QByteArrayView code) const { return Passed(m_last, m_reply, code); }
    const QByteArray &reply() const { return m_reply; }

    // A step did not pass: no QUIT, the connection just closes.
    bool fail(QByteArray &failCode)
    {
        AppLog().AddLog("SMTP failed: " + m_step + " - " + PeerText(m_reply), 0);
        failCode = m_reply;
        m_sock.Disconnect();
        return false;
    }

private:
    clsWinsock &m_sock;
    QByteArray m_step;
    SocketReply m_last;
    QByteArray m_reply; // as the log shows it
};

// The socket's reply wait set to the end-of-data one while it lives.
class DataEndDeadline {
public:
    explicit DataEndDeadline(clsWinsock &socket) : m_socket(socket), m_usual(socket.deadlines())
    {
        WinsockDeadlines longer = m_usual;
        longer.replyMs = m_usual.dataEndReplyMs;
        m_socket.setDeadlines(longer);
    }
    ~DataEndDeadline() { m_socket.setDeadlines(m_usual); }
    DataEndDeadline(const DataEndDeadline &) = delete;
    DataEndDeadline &operator=(const DataEndDeadline &) = delete;

private:
    clsWinsock &m_socket;
    const WinsockDeadlines m_usual;
};

} // namespace

SmtpClient::SmtpClient(clsWinsock &socket, const EngineSettings &settings, QString dataFolder)
    : m_socket(socket), m_settings(settings), m_dataFolder(std::move(dataFolder))
{
}

void SmtpClient::Stop()
{
    m_stopped = true;
    if (!m_dataBegun)
        m_socket.Kill();
}

bool SmtpClient::SendMail(const AccountRecord &src, QByteArray Msg, const QByteArray &recipient, QByteArray &Sender,
                          const SMTPSettings &smtp, const QByteArray &uID, QByteArray *strFailCode)
{
    QByteArray unused;
    QByteArray &failCode = strFailCode ? *strFailCode : unused;
    failCode.clear();
    if (abandoned())
        return false;
    const SmtpCallSettings s = ResolveSmtpSettings(m_settings, smtp);
    bool result = false;
    try {
        if (!uID.isEmpty())
            SaveMailMessage(m_settings, src, Msg, ArchiveFileName(StandardMsgID(uID)), kArchiveSaveFolder,
                            m_dataFolder);

        if (!m_socket.Link(Cp1252ToUnicode(s.server), s.port))
            return false;
        const SocketReply greeting = m_socket.Connect();
        if (!greeting.ok()) {
            AppLog().AddLog("Could not connect to " + s.server + ':' + QByteArray::number(s.port), 0);
            return false;
        }
        TraceReply(greeting.text);

        SmtpDialogue dialogue(m_socket);
        if (!dialogue.command("HELO", "EHLO " + s.helo).passed("250"))
            return dialogue.fail(failCode);
        if (!s.username.isEmpty() && !dialogue.authLogin(s.username, s.password))
            return dialogue.fail(failCode);
        if (!dialogue.command("MAIL FROM", "MAIL FROM:<" + Sender + '>').replyIs("250")
            && !s.alternateSender.isEmpty()) {
            Sender = s.alternateSender;
            dialogue.command("MAIL FROM", "MAIL FROM:<" + Sender + '>');
        }
        if (!dialogue.passed("250"))
            return dialogue.fail(failCode);
        if (!dialogue.command("RCPT TO", "RCPT TO:<" + recipient + '>').passed("250"))
            return dialogue.fail(failCode);
        // The last point where a stop leaves the message whole for next time.
        if (abandoned()) {
            m_socket.Disconnect();
            return false;
        }
        m_dataBegun = true;
        if (!dialogue.command("DATA", "DATA").passed("354"))
            return dialogue.fail(failCode);

        AppLog().AddLog("SMTP->: Sending data, size " + QByteArray::number(Msg.size()) + " bytes", 0);
        DotStuffer data(Msg);
        const SocketReply queued = [&] {
            // Only the wait for the reply to the final "." is the long one.
            const DataEndDeadline longer(m_socket);
            return m_socket.SendData(data, true, "\r\n", -1);
        }();
        const QByteArray reply = ReplyText(queued);
        TraceReply(reply);
        // A connection that ends right after a whole "250" reply has still
        // delivered the message.
        if (queued.ok() && reply.startsWith("250")) {
            result = true;
            AppLog().AddLog(QByteArray("SMTP: Send successful"), 4);
        } else {
            AppLog().AddLog(QByteArray("SMTP: Send FAILED"), 4);
            failCode = reply;
        }
        dialogue.command("QUIT", "QUIT");
        m_socket.Disconnect();
    } catch (const std::bad_alloc &) {
        AppLog().AddErrorLog(ErrorRecord{kOutOfMemory, QStringLiteral("Out of memory")}, QStringLiteral("SMTP: "));
        m_socket.Disconnect();
    }
    return result;
}
