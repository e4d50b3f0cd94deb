#pragma once
#include "engine/clsPOP.h"

// The engine's POP3 session (TransferPOPMessages): connects to the account's
// server, directly or through the SSL tunnel, logs in with USER and PASS,
// lists the mailbox and hands every listed message to the delivery steps:
// look-up in the tracking database, RETR, validity check, sender, relay,
// recording, and the delete decision. Ends with QUIT.
//
// Nothing undelivered is ever deleted on the server, and nothing is recorded
// before the SMTP server took it. A message whose RETR came back incomplete
// is neither relayed, recorded nor deleted, and the session ends its loop.
class PopSession : public IPopSession {
public:
    void TransferPOPMessages(clsPOP &engine, const AccountHandle &acc, IStatusPanel *statuscontrol) override;

private:
    class Run;
};
