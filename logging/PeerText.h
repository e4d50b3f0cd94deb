#pragma once
#include <QByteArray>
#include <QByteArrayView>

// A text a peer sent (a reply, an id, a header value) as a level-0 log line
// carries it: one closing CR LF dropped, and every other control byte (below
// 0x20, and 0x7F) written as \xNN in capitals, so that nothing a server sends
// can end the line or forge another. Other bytes pass as they are.
QByteArray PeerText(QByteArrayView text);
