/*
 * Turns a reply's outcome into text, keeping any bytes received before a timeout or close.
 */
#include "engine/ReplyText.h"

QByteArray ReplyText(const SocketReply &reply)
{
    switch (reply.outcome) {
    case SocketOutcome::SendFailed:
        return QByteArrayLiteral("-ERR SEND FAILED");
    case SocketOutcome::TimedOut:
    case SocketOutcome::Closed:
        return reply.text + " CONNECTION TIMEOUT";
    case SocketOutcome::Ok:
    case SocketOutcome::Refused:
    case SocketOutcome::Gone:
        break;
    }
    // Refused and Gone texts pass unchanged, even when empty.
    return reply.text;
}
