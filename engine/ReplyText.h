#pragma once
#include "net/WinsockReply.h"

#include <QByteArray>

// A reply of the socket wrapper as the protocol log shows it and a fail code
// hands it on: what came, then " CONNECTION TIMEOUT" when the awaited reply
// did not complete; "-ERR SEND FAILED" when the request could not be sent.
// Neither text starts with a server's reply code.
QByteArray ReplyText(const SocketReply &reply);
