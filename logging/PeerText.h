#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

// A text a peer or a message sent (a reply, an id, a header value) as a log
// line carries it, at every level: one closing CR LF dropped, and every other
// control byte (below 0x20, and 0x7F) and every byte that the log's
// Windows-1252 decoding makes a C1 control (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// written as \xNN in capitals, so that nothing a server sends can end the line,
// forge another or reach a terminal as a control. Other bytes pass as they are.
QByteArray PeerText(QByteArrayView text);

// A reply of one or more lines as the log carries it: one PeerText per line,
// lines ending at CR LF (the closing one ends the last line). An empty reply
// is one empty line.
QByteArrayList PeerLines(QByteArrayView text);
