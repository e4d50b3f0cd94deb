/*
 * Relays each client to its own connection to the real server and plays faults at chosen steps.
 * onNewConnection() pairs the two sockets and gives the pair a copy of the rules. fromClient()
 * cuts the client's bytes into lines, asks takeRule() for a fault and hands the other lines to
 * toServer(); replies flow back without being parsed. The socket lambdas hold plain pointers to
 * the pairs, so a pair stays allocated until the destructor, even after its session has ended.
 */
#include "PopFaultProxy.h"
#include "PeerProcess.h"

#include <QTcpSocket>

namespace {
const QByteArray kRefusal = "-ERR fault injected\r\n";
}

PopFaultProxy::PopFaultProxy(quint16 serverPort, QList<Rule> rules, QObject *parent)
    : QObject(parent), m_serverPort(serverPort), m_rules(std::move(rules))
{
    connect(&m_listener, &QTcpServer::newConnection, this, &PopFaultProxy::onNewConnection);
    ListenOnTestPort(m_listener);
}

PopFaultProxy::~PopFaultProxy()
{
    for (Pair *pair : std::as_const(m_pairs)) {
        for (QTcpSocket *s : {pair->client.data(), pair->server.data()}) {
            if (s) {
                // Must come before abort(), which would otherwise emit disconnected() and run a
                // lambda on a pair that is half torn down.
                s->disconnect(this);
                s->abort();
                delete s;
            }
        }
        delete pair;
    }
}

bool PopFaultProxy::takeRule(Pair *pair, const QByteArray &step, Fault &fault)
{
    for (qsizetype i = 0; i < pair->rules.size(); ++i) {
        if (pair->rules.at(i).step == step) {
            // Taking the rule out makes it play once: with one rule for DELE the first DELE meets
            // the fault and the second reaches the server. Two rules for the same step play in
            // their order.
            fault = pair->rules.takeAt(i).fault;
            m_played.append(step);
            return true;
        }
    }
    return false;
}

void PopFaultProxy::close(Pair *pair)
{
    // Abort, not close: the server must see a connection that ended without QUIT.
    if (pair->server)
        pair->server->abort();
    // Unlike abort(), this still sends what is waiting, so a refusal written just before reaches
    // the client.
    if (pair->client)
        pair->client->disconnectFromHost();
}

void PopFaultProxy::onNewConnection()
{
    while (QTcpSocket *client = m_listener.nextPendingConnection()) {
        auto *pair = new Pair;
        m_pairs.append(pair);
        pair->client = client;
        pair->rules = m_rules;
        Fault fault;
        if (takeRule(pair, "greeting", fault)) {
            if (fault == Refuse)
                client->write(kRefusal);
            // No server socket exists yet, so the real server sees nothing of this session. Any
            // fault other than Refuse ends it without a word.
            client->disconnectFromHost();
            continue;
        }
        auto *server = new QTcpSocket(this);
        pair->server = server;
        connect(server, &QTcpSocket::connected, this, [pair] {
            // Sends the commands that toServer() held back while the connection was being set up,
            // in the order they came.
            pair->server->write(pair->toServer);
            pair->toServer.clear();
        });
        connect(server, &QTcpSocket::readyRead, this, [pair] {
            // Read even when muted, so that the reply is thrown away and does not pile up in the
            // socket.
            const QByteArray reply = pair->server->readAll();
            if (pair->client && !pair->muted)
                pair->client->write(reply);
        });
        connect(server, &QTcpSocket::disconnected, this, [pair] {
            // This is also how a muted client learns that the session is over.
            if (pair->client)
                pair->client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::readyRead, this, [this, pair] { fromClient(pair); });
        connect(client, &QTcpSocket::disconnected, this, [pair] {
            if (pair->server)
                pair->server->disconnectFromHost(); // what the client sent has gone on first
        });
        server->connectToHost(QHostAddress::LocalHost, m_serverPort);
    }
}

void PopFaultProxy::toServer(Pair *pair, const QByteArray &bytes)
{
    if (pair->server && pair->server->state() == QAbstractSocket::ConnectedState)
        pair->server->write(bytes);
    else
        pair->toServer += bytes;
}

void PopFaultProxy::fromClient(Pair *pair)
{
    pair->pending += pair->client->readAll();
    qsizetype end;
    // One read may bring several commands or part of one; an unfinished line waits in `pending`
    // for the next read.
    while (pair->client && (end = pair->pending.indexOf("\r\n")) >= 0) {
        const QByteArray line = pair->pending.left(end + 2);
        pair->pending.remove(0, end + 2);
        // "dele 3" is cut at the space and gives "DELE"; "QUIT" has no space and is cut at the
        // line end. Rules must therefore name commands in capitals.
        const QByteArray step = line.left(line.indexOf(' ') < 0 ? end : line.indexOf(' ')).toUpper();
        Fault fault;
        if (!takeRule(pair, step, fault)) {
            toServer(pair, line);
            continue;
        }
        if (fault == LoseReply) {
            // Stays set for the rest of the connection, so later replies are lost too.
            pair->muted = true;
            toServer(pair, line);
            continue;
        }
        if (fault == Refuse)
            pair->client->write(kRefusal);
        // After any other refusal the session goes on, and the server never saw the refused
        // command.
        if (fault == Drop || step == "QUIT") {
            close(pair);
            return;
        }
    }
}
