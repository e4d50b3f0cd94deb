/*
 * Answers POP3 command lines: handleLine splits each one and passes it to the handler for the
 * present state. PASS takes two steps: its reply asks the caller to check the password, and the
 * caller brings the result to finishLogin, the one place that enters Transaction and loads the
 * maildrop. From then on the handlers look messages up by number in m_maildrop. DELE only marks a
 * message and RSET clears the marks; commitDeletions is called at QUIT in Transaction and nowhere
 * else.
 */
#include "popserver/POPDialogue.h"
#include "popserver/POPCommand.h"

namespace {
// Adds the line end itself, so it takes text without one. stat and dele return such bare text,
// while list and uidl return finished lines and must not pass through here.
POPReply Line(const QByteArray &text)
{
    POPReply reply;
    reply.text = text + "\r\n";
    return reply;
}

QByteArray Number(qint64 value) { return QByteArray::number(value); }

const QByteArray kNotExistOrMarked = "-ERR Message doesn't exist or is marked for deletion\r\n";
}

POPDialogue::POPDialogue(const QByteArray &user, const QString &maildropRoot, IMaildropFiles &files)
    : m_knownUser(user), m_root(maildropRoot), m_maildrop(files)
{
}

POPReply POPDialogue::handleLine(const QByteArray &line)
{
    const CommandLine split = SplitCommandLine(line);
    // Only the command is made upper case; the argument stays as sent, because user names and
    // passwords are compared with their letter case.
    const QByteArray command = split.command.toUpper();
    return m_state == State::Authorization ? authorization(command, split.argument)
                                           : transaction(command, split.argument);
}

POPReply POPDialogue::handleTooLongLine() { return Line("-ERR Line too long"); }

POPReply POPDialogue::authorization(const QByteArray &command, const QByteArray &argument)
{
    // No maildrop is loaded in this state, so this QUIT has no deletions to commit, unlike the one
    // in transaction.
    if (command == "QUIT") {
        POPReply reply = Line("+OK bye");
        reply.close = true;
        return reply;
    }
    if (command == "USER") {
        // A user whose name could leave the maildrop root is never known.
        if (argument != m_knownUser || !MaildropFolder(m_root, QString::fromUtf8(m_knownUser)))
            return Line("-ERR unknown user");
        m_user = argument;
        return Line("+OK password required for " + m_knownUser);
    }
    if (command == "PASS") {
        // PASS without an accepted USER skips the check but goes through finishLogin, so it gets
        // the same text and the same delayed flag as a wrong password.
        if (m_user.isEmpty())
            return finishLogin(false);
        POPReply reply;
        reply.checkPassword = true;
        reply.password = argument;
        return reply;
    }
    if (command == "APOP")
        return Line("-ERR APOP not supported");
    return Line("-ERR Unknown command");
}

POPReply POPDialogue::finishLogin(bool passwordMatches)
{
    const std::optional<QString> folder = MaildropFolder(m_root, QString::fromUtf8(m_user));
    if (!passwordMatches || m_user.isEmpty() || !folder) {
        // Forgetting the name makes the client send USER again before another password is checked.
        m_user.clear();
        POPReply reply = Line("-ERR invalid login - try again");
        reply.delayed = true;
        return reply;
    }
    m_state = State::Transaction;
    m_maildrop.load(*folder);
    return Line("+OK maildrop active");
}

POPReply POPDialogue::transaction(const QByteArray &command, const QByteArray &argument)
{
    if (command == "NOOP")
        return Line("+OK NOOP");
    if (command == "STAT")
        return Line(stat());
    if (command == "LIST") {
        POPReply reply;
        reply.text = list(argument);
        return reply;
    }
    if (command == "UIDL") {
        POPReply reply;
        reply.text = uidl(argument);
        return reply;
    }
    if (command == "RETR")
        return retrieve(argument, std::nullopt);
    if (command == "TOP") {
        // "TOP 5" has no blank, so 5 serves as both message number and line count.
        const TopArguments top = SplitTopArgument(argument);
        return retrieve(top.message, top.lines);
    }
    if (command == "DELE")
        return Line(dele(argument));
    if (command == "RSET") {
        m_maildrop.unmarkAll();
        return Line("+OK RSET");
    }
    if (command == "QUIT")
        return quit();
    return Line("-ERR bad command");
}

QByteArray POPDialogue::stat() const
{
    return "+OK " + Number(m_maildrop.liveCount()) + ' ' + Number(m_maildrop.liveSize());
}

// The number is echoed as the client wrote it: "LIST 007" looks up message 7 and answers "+OK 007"
// and its size. The lookup must come before the size is read, since message gives null for a
// number it does not know.
QByteArray POPDialogue::list(const QByteArray &argument) const
{
    if (!argument.isEmpty()) {
        const std::optional<int> number = MessageNumber(argument);
        if (!number || !m_maildrop.message(*number) || m_maildrop.marked(*number))
            return kNotExistOrMarked;
        return "+OK " + argument + ' ' + Number(m_maildrop.message(*number)->size) + "\r\n";
    }
    QByteArray text = "+OK\r\n";
    text.reserve(16 * m_maildrop.count() + 8);
    // Marked messages are skipped but the rest keep their numbers: with 2 of 3 marked, the list
    // names 1 and 3.
    for (int n = 1; n <= m_maildrop.count(); ++n)
        if (!m_maildrop.marked(n))
            text += Number(n) + ' ' + Number(m_maildrop.message(n)->size) + "\r\n";
    return text + ".\r\n";
}

QByteArray POPDialogue::uidl(const QByteArray &argument) const
{
    // Unlike LIST, an empty maildrop is an error here. The count includes marked messages, so when
    // all are marked the answer is still "+OK" with an empty list.
    if (m_maildrop.count() == 0)
        return "-ERR No messages\r\n";
    if (!argument.isEmpty()) {
        const std::optional<int> number = MessageNumber(argument);
        if (!number || !m_maildrop.message(*number) || m_maildrop.marked(*number))
            return kNotExistOrMarked;
        return "+OK " + argument + ' ' + m_maildrop.message(*number)->uid + "\r\n";
    }
    QByteArray text = "+OK\r\n";
    for (int n = 1; n <= m_maildrop.count(); ++n)
        if (!m_maildrop.marked(n))
            text += Number(n) + ' ' + m_maildrop.message(n)->uid + "\r\n";
    return text + ".\r\n";
}

// Serves RETR, which passes no line count, and TOP. Each refusal has to come before the "+OK":
// once that is sent, a failing body can no longer be answered with an error line. The number is
// checked before the line count, so a TOP wrong in both reports the message.
POPReply POPDialogue::retrieve(const QByteArray &argument, std::optional<QByteArray> lineCount)
{
    if (m_maildrop.count() == 0)
        return Line("-ERR No messages");
    const std::optional<int> number = MessageNumber(argument);
    const Maildrop::Message *message = number ? m_maildrop.message(*number) : nullptr;
    if (!message)
        return Line("-ERR Message " + argument + " doesn't exist");
    if (m_maildrop.marked(*number))
        return Line("-ERR Message " + argument + " marked for deletion");
    std::optional<qint32> lines;
    if (lineCount) {
        lines = LineCount(*lineCount);
        if (!lines)
            return Line("-ERR Invalid line count " + *lineCount);
    }
    IMaildropFiles::Opened opened = m_maildrop.open(*message);
    if (opened.changed)
        return Line("-ERR message changed since it was listed");
    if (!opened.file)
        return Line("-ERR Message " + argument + " can't be read");
    POPReply reply = Line("+OK");
    // The listed size goes along so that the stream can tell when the file ends short of it. The
    // stream takes over the open file.
    reply.body = std::make_unique<MessageStream>(std::move(opened.file), lines, message->size);
    return reply;
}

QByteArray POPDialogue::dele(const QByteArray &argument)
{
    const std::optional<int> number = MessageNumber(argument);
    if (!number || !m_maildrop.message(*number))
        return "-ERR Message " + argument + " doesn't exist";
    // A second DELE of the same message is refused, not repeated; the number stays taken until
    // RSET or the end of the session.
    if (m_maildrop.marked(*number))
        return "-ERR Message " + argument + " marked for deletion";
    m_maildrop.mark(*number);
    return "+OK Message " + argument + " deleted";
}

POPReply POPDialogue::quit()
{
    // The reply tells whether every marked message went.
    POPReply reply = Line(m_maildrop.commitDeletions() ? "+OK bye" : "-ERR some deleted messages not removed");
    // The connection closes after either reply, so a client told of a failure cannot retry in this
    // session.
    reply.close = true;
    return reply;
}
