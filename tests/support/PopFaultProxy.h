#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// A POP3 relay on 127.0.0.1 in front of a real server (dovecot) that plays a
// fault at one step of each session: the server's replies and its mailbox
// stay real (it removes DELE'd messages only at a QUIT it received), while
// the relay refuses a command or drops the connection where a real server
// cannot be made to. Steps are the command names, or "greeting".
//
//   PopFaultProxy proxy(pop.port(), {{"DELE", PopFaultProxy::Drop}});
//   ... collect from 127.0.0.1:proxy.port() ...
//
// A refusal answers "-ERR fault injected" in the server's place; for QUIT it
// then closes both sides, as a server that could not remove the messages
// does. A drop closes both sides without a word. A lost reply passes the
// command on and keeps the server's answer from the client, which sees the
// connection close when the server closes it (a QUIT the server committed
// whose "+OK" never arrived). Each rule plays once per connection, on the
// first command of its name.
class PopFaultProxy : public QObject {
    Q_OBJECT
public:
    enum Fault { Refuse, Drop, LoseReply };
    struct Rule {
        QByteArray step;
        Fault fault = Refuse;
    };

    PopFaultProxy(quint16 serverPort, QList<Rule> rules, QObject *parent = nullptr);
    ~PopFaultProxy() override;

    quint16 port() const { return m_listener.serverPort(); }
    bool listening() const { return m_listener.isListening(); }
    // Whether a rule has played (in any connection).
    bool played(const QByteArray &step) const { return m_played.contains(step); }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray pending;   // client bytes not yet looked at as a whole line
        QByteArray toServer;  // held until the server connection is up
        QList<Rule> rules;    // still to play on this connection
        bool muted = false;   // the server's replies no longer reach the client
    };

    void onNewConnection();
    void fromClient(Pair *pair);
    void toServer(Pair *pair, const QByteArray &bytes);
    // Takes the rule for `step` off the pair; true when there was one.
    bool takeRule(Pair *pair, const QByteArray &step, Fault &fault);
    void close(Pair *pair);

    quint16 m_serverPort;
    QList<Rule> m_rules;
    QTcpServer m_listener;
    QList<Pair *> m_pairs;
    QList<QByteArray> m_played;
};
