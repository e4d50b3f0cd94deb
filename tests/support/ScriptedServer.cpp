/*
 * Plays scripted conversations over real TCP sockets, inside the test's own event loop. Each
 * accepted connection gets a record with its script, current step and unread input, and advance()
 * is the one interpreter that moves it. It runs on accept, on arriving bytes and when a pause
 * ends, and returns when the current step still lacks client bytes. Handlers find a connection by
 * its index in m_conns, which only grows until the destructor. The first failure stops the scripts
 * of all connections, and progressed() wakes waitDone() to look again.
 */
#include "ScriptedServer.h"
#include "PeerProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTcpSocket>

// One scenario becomes a list of one, so a second connection to such a server counts as
// unexpected.
ScriptedServer::ScriptedServer(const QStringList &scenario, QObject *parent)
    : ScriptedServer(QList<QStringList>{scenario}, parent)
{
}

ScriptedServer::ScriptedServer(const QList<QStringList> &scenarios, QObject *parent)
    : QObject(parent), m_scenarios(scenarios)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedServer::onNewConnection);
    ListenOnTestPort(m_server);
}

ScriptedServer::~ScriptedServer()
{
    for (Conn *c : std::as_const(m_conns)) {
        if (c->socket) {
            // Signals are cut before abort(): the readyRead handler looks its record up in
            // m_conns, where the entries this loop has passed already point to freed memory.
            c->socket->disconnect(this);
            c->socket->abort();
            // The socket is a child of m_server. Deleting it here takes it out of its parent, so
            // the server's own destructor does not delete it again.
            delete c->socket;
        }
        delete c;
    }
}

bool ScriptedServer::done() const
{
    // With two scenarios and one finished connection, 1 < 2 keeps this false until the second
    // client comes. A failure also keeps it false, so waitDone() tests m_failure separately to
    // stop early.
    if (!m_failure.isEmpty() || m_conns.size() < m_scenarios.size())
        return false;
    for (const Conn *c : m_conns)
        if (!c->finished)
            return false;
    return true;
}

bool ScriptedServer::waitDone(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    while (!done() && m_failure.isEmpty() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &ScriptedServer::progressed, &loop, &QEventLoop::quit);
        // The timer gets what is left of the whole deadline, not a new timeout per step. The
        // minimum of 1 covers a deadline that runs out after the loop's check, and a negative
        // timeoutMs, which Qt takes as no deadline.
        timer.start(int(std::max<qint64>(1, deadline.remainingTime())));
        loop.exec();
    }
    return done();
}

QByteArray ScriptedServer::received(int index) const
{
    // An index with no connection yet gives empty bytes; the index must not be negative.
    return index < m_conns.size() ? m_conns.at(index)->received : QByteArray();
}

QList<QByteArray> ScriptedServer::receivedLines(int index) const
{
    // "EHLO a\r\nQUIT\r\n" splits into "EHLO a\r", "QUIT\r" and an empty tail. The tail is dropped
    // and the CRs are cut. A last line without its LF is kept, so a half-sent command shows up
    // too.
    QList<QByteArray> lines = received(index).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

QByteArray ScriptedServer::unescape(const QString &text)
{
    const QByteArray in = text.toLatin1();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (in.at(i) != '\\' || i + 1 >= in.size()) {
            out.append(in.at(i));
            continue;
        }
        const char code = in.at(++i);
        switch (code) {
        case 'r': out.append('\r'); break;
        case 'n': out.append('\n'); break;
        case 't': out.append('\t'); break;
        case 'x':
            // For \x0D, i stands on the x, the two digits give 13, and i += 2 leaves the loop's
            // own ++i to step past the last digit. Digits that are not hex give a zero byte.
            out.append(char(in.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
            break;
        default: out.append(code); break;
        }
    }
    return out;
}

void ScriptedServer::onNewConnection()
{
    // One newConnection signal can stand for several waiting clients, so the queue is emptied each
    // time.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const int index = int(m_conns.size());
        auto *c = new Conn;
        c->socket = socket;
        c->script = index < m_scenarios.size() ? m_scenarios.at(index) : QStringList();
        m_conns.append(c);
        if (index >= m_scenarios.size())
            fail(index, QStringLiteral("unexpected connection"));
        // The unread input and the full record grow together, but the script steps consume only
        // input.
        connect(socket, &QTcpSocket::readyRead, this, [this, index] {
            Conn *conn = m_conns.at(index);
            const QByteArray bytes = conn->socket->readAll();
            conn->input += bytes;
            conn->received += bytes;
            advance(index);
        });
        // A scenario may begin with the server's greeting, which must go out before the client has
        // sent anything.
        advance(index);
    }
}

bool ScriptedServer::fail(int index, const QString &why)
{
    // The first reason is kept, since later mismatches may only follow from it.
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("connection %1: %2").arg(index).arg(why);
    emit progressed();
    return false;
}

void ScriptedServer::advance(int index)
{
    Conn *c = m_conns.at(index);
    // While paused, arriving bytes are still collected by the readyRead handler, but no step looks
    // at them until the timer clears the flag.
    while (!c->paused && !c->finished && m_failure.isEmpty() && c->socket) {
        if (c->step >= c->script.size()) {
            c->finished = true;
            emit progressed();
            return;
        }
        const QString line = c->script.at(c->step);
        // "S: 220 ready" gives the kind "S:" and the argument "220 ready"; the character between
        // them is skipped unchecked.
        const QString kind = line.left(2);
        const QString arg = line.mid(3);

        if (line == QLatin1String("X")) {
            c->socket->disconnectFromHost();
        } else if (kind == QLatin1String("S:")) {
            c->socket->write(arg.toLatin1() + "\r\n");
        } else if (kind == QLatin1String("B:")) {
            c->socket->write(unescape(arg));
        } else if (kind == QLatin1String("P:")) {
            if (!m_payloads.contains(arg)) {
                fail(index, QStringLiteral("no payload \"%1\"").arg(arg));
                return;
            }
            c->socket->write(m_payloads.value(arg));
        } else if (kind == QLatin1String("W:")) {
            c->paused = true;
            // The step moves on before the return, because the timer's advance() must resume at
            // the line after the pause and not start the pause again.
            ++c->step;
            QTimer::singleShot(arg.toInt(), Qt::PreciseTimer, this, [this, index] {
                m_conns.at(index)->paused = false;
                advance(index);
            });
            return;
        } else if (kind.startsWith(QLatin1Char('C'))) {
            const qsizetype end = c->input.indexOf("\r\n");
            if (end < 0)
                return; // the line has not come yet
            const QByteArray got = c->input.left(end);
            // With "QUIT\r\nNO" buffered, end is 4: "QUIT" is compared and 6 bytes are removed,
            // leaving "NO" for the next step.
            c->input.remove(0, end + 2);
            const QString text = QString::fromLatin1(got);
            bool matched = false;
            if (kind == QLatin1String("C:"))
                matched = text == arg;
            else if (kind == QLatin1String("C^"))
                matched = text.startsWith(arg);
            else if (kind == QLatin1String("C~"))
                matched = QRegularExpression(QRegularExpression::anchoredPattern(arg)).match(text).hasMatch();
            if (!matched) {
                fail(index, QStringLiteral("step %1 \"%2\" got \"%3\"").arg(c->step).arg(line, text));
                return;
            }
        } else if (kind == QLatin1String("N:")) {
            const qsizetype count = arg.toLongLong();
            // Nothing is taken until all the bytes are there, so each readyRead can test the same
            // step again.
            if (c->input.size() < count)
                return;
            c->input.remove(0, count);
        } else if (kind == QLatin1String("U:")) {
            const QByteArray until = unescape(arg);
            // The search covers the whole unread buffer, so a terminator split over two packets is
            // found once its second half arrives. Bytes after it stay for the next step.
            const qsizetype at = c->input.indexOf(until);
            if (at < 0)
                return;
            c->input.remove(0, at + until.size());
        } else {
            fail(index, QStringLiteral("bad scenario line \"%1\"").arg(line));
            return;
        }
        // Reached only by completed steps; a step that waits returns above and is retried from the
        // same line.
        ++c->step;
        emit progressed();
    }
}
