#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// A fake server on 127.0.0.1 (a free port) that plays one scenario per
// accepted connection, in the order the connections come. For what real peers
// cannot be made to do: split terminators, stalls, replies cut off mid-way.
//
// Scenario lines, written like a protocol log:
//   "S: text"    send text followed by CR LF
//   "B: bytes"   send raw bytes, no CR LF added; \r \n \t \\ and \xHH escapes
//   "P: name"    send the bytes given by setPayload(name, ...) (large replies)
//   "C: text"    expect the client line text (exact, without its CR LF)
//   "C^ text"    expect a client line that begins with text
//   "C~ regex"   expect a client line that the regex matches as a whole
//   "N: count"   read exactly count bytes from the client
//   "U: bytes"   read until the escaped bytes have come (they included)
//   "W: ms"      pause (timer-driven, the event loop keeps running)
//   "X"          close the connection (after what was sent has gone out)
// A scenario that ends without "X" keeps its connection open, silent.
//
// Single-threaded: it runs while the test's code runs the event loop (a
// blocking client's waits do). After the client is done, waitDone() lets the
// last steps play. done() tells whether every scenario ran to its end;
// failure() names the first step that did not match.
class ScriptedServer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedServer(const QStringList &scenario, QObject *parent = nullptr);
    explicit ScriptedServer(const QList<QStringList> &scenarios, QObject *parent = nullptr);
    ~ScriptedServer() override;

    void setPayload(const QString &name, const QByteArray &bytes) { m_payloads.insert(name, bytes); }

    quint16 port() const { return m_server.serverPort(); }
    bool listening() const { return m_server.isListening(); }

    bool done() const;
    QString failure() const { return m_failure; }
    // Runs the event loop until every scenario ran, one failed, or timeoutMs.
    bool waitDone(int timeoutMs = 10000);

    // Everything the client of connection `index` sent, and its lines.
    QByteArray received(int index = 0) const;
    QList<QByteArray> receivedLines(int index = 0) const;
    int connectionCount() const { return int(m_conns.size()); }

    static QByteArray unescape(const QString &text);

signals:
    void progressed();

private:
    struct Conn {
        QPointer<QTcpSocket> socket;
        QStringList script;
        int step = 0;
        QByteArray input;     // unread client bytes
        QByteArray received;  // everything the client sent
        bool paused = false;
        bool finished = false;
    };

    void onNewConnection();
    void advance(int index);
    bool fail(int index, const QString &why);

    QTcpServer m_server;
    QList<QStringList> m_scenarios;
    QList<Conn *> m_conns;
    QString m_failure;
    QHash<QString, QByteArray> m_payloads;
};
