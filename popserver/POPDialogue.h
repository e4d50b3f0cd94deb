#pragma once
#include "popserver/Maildrop.h"
#include "popserver/MessageStream.h"

#include <QByteArray>
#include <QString>
#include <memory>

// What the session sends for one command line.
struct POPReply {
    QByteArray text;                     // the reply's lines, each ended by CR LF; sent first
    std::unique_ptr<MessageStream> body; // RETR and TOP: the rest of the reply, read from the file
    QByteArray password;                 // PASS: the session checks it, then calls finishLogin
    bool checkPassword = false;
    bool delayed = false;                // a failed login: sent after a short delay
    bool close = false;                  // QUIT: the connection ends once the reply is out
};

// The POP3 dialogue of one connection as a plain state machine: command
// lines in, replies out. AUTHORIZATION until a USER and PASS that match the
// one user of the server, then TRANSACTION over that user's maildrop.
class POPDialogue {
public:
    enum class State { Authorization, Transaction };

    // `user` is the one user name, compared byte for byte; its maildrop is
    // the folder of that name below `maildropRoot`.
    POPDialogue(const QByteArray &user, const QString &maildropRoot, IMaildropFiles &files);

    POPReply handleLine(const QByteArray &line);
    POPReply handleTooLongLine();
    // The outcome of the password check a PASS reply asked for.
    POPReply finishLogin(bool passwordMatches);

    State state() const { return m_state; }
    const Maildrop &maildrop() const { return m_maildrop; }

private:
    POPReply authorization(const QByteArray &command, const QByteArray &argument);
    POPReply transaction(const QByteArray &command, const QByteArray &argument);
    QByteArray stat() const;
    QByteArray list(const QByteArray &argument) const;
    QByteArray uidl(const QByteArray &argument) const;
    POPReply retrieve(const QByteArray &argument, std::optional<QByteArray> lineCount);
    QByteArray dele(const QByteArray &argument);
    POPReply quit();

    QByteArray m_knownUser;
    QString m_root;
    State m_state = State::Authorization;
    QByteArray m_user; // the name a USER accepted
    Maildrop m_maildrop;
};
