#pragma once
#include "engine/AccountRecord.h"

class Clock;
class GlobalMailbox;
class IStatusPanel;
class MessageIdReader;
class MessageTracker;
class SmtpClient;
class SslTunnel;
class clsWinsock;
struct EngineSettings;

// One POP3 session for one account, as the collection routines run it. They
// have checked the quit flag, set SessionRunning and hold the account list
// when TransferPOPMessages is called; both end when it returns.
class IPopSession {
public:
    virtual ~IPopSession() = default;
    virtual void TransferPOPMessages(const AccountHandle &acc, IStatusPanel *statuscontrol) = 0;
};

// The engine's POP3 session (TransferPOPMessages): connects to the account's
// server, directly or through the SSL tunnel, logs in with USER and PASS,
// lists the mailbox and hands every listed message to the delivery steps:
// look-up in the tracking database, RETR, validity check, sender, relay,
// recording, and the delete decision. Ends with QUIT.
//
// Nothing undelivered is ever deleted on the server, and nothing is recorded
// as relayed before the SMTP server took it. A message whose RETR came back
// incomplete is neither relayed, recorded nor deleted, and the session ends
// its loop. A message's row is written as pending before its relay and marked
// relayed after; a pending row found later sends the message again. DELE only
// marks a message, after its row was marked for deletion; its id is forgotten
// after the server answered QUIT with "+OK", when the server has removed it.
// Every POP3 reply has a whole time as well as an idle limit (see
// WinsockDeadlines): a server slower than that ends the session as a silent
// one does. After a quit request no POP3 reply is awaited and nothing more is
// deleted; a message whose SMTP DATA has not begun is left as it was.
// A tracking database that cannot look a message up, or cannot be written
// before a relay, after it or before a DELE, ends the loop with one line
// before anything more is relayed or deleted; the session ends with QUIT.
//
// The session's network waits run the event loop, so anything the control
// panel does may happen inside them: the account is held by its handle, and
// the engine's settings and quit flag are read again after every wait.
class PopSession final : public IPopSession {
public:
    // What a session works with: the engine's own parts.
    struct Parts {
        clsWinsock &socket; // the engine's POP3 socket wrapper
        SslTunnel &tunnel;
        MessageTracker &tracker;
        MessageIdReader &ids;
        SmtpClient &smtp;
        GlobalMailbox &globalMailbox;
        const EngineSettings &settings; // the size limit and the stunnel port
        const bool &quitRequested;
        const Clock &clock;
    };

    explicit PopSession(const Parts &parts) : m_parts(parts) {}
    void TransferPOPMessages(const AccountHandle &acc, IStatusPanel *statuscontrol) override;

private:
    class Run;
    Parts m_parts;
};
