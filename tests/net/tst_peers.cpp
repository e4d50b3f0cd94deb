/*
 * Drives clsWinsock through whole POP3 and SMTP sessions against real server programs, and so also
 * shows that each fixture starts and answers as other tests expect. A test starts its peer, gets a
 * connected wrapper from Open() and talks through Send() or Deliver(), which return just the reply
 * text. What the peer received is then read back from the fixture, with polling where the peer may
 * finish after the client has its reply. The last test puts a TLS tunnel between the wrapper and
 * the server.
 */
#include "net/clsWinsock.h"
#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/LogCapture.h"
#include "support/SmtpSink.h"
#include "support/StunnelPair.h"

#include <QtTest>
#include <memory>

// The wrapper against real peers, and a smoke test of every peer fixture.
class TestPeers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dovecotSession();
    void smtpSinkPlainSend();
    void smtpSinkFaults();
    void aiosmtpdKeepsEnvelopeAndBytes();
    void aiosmtpdAuthAndRefusals();
    void stunnelPair_data();
    void stunnelPair();

private:
    // Lives as long as the test object, so the log stays captured through all tests and their
    // clean-up.
    std::unique_ptr<LogCapture> m_log;
};

namespace {

// These say where a reply ends: after one line, or after the line with a lone dot that closes a
// POP3 listing.
const QByteArray kLine = "\r\n";
const QByteArray kMulti = "\r\n.\r\n";

// Returns null when linking fails or no whole greeting arrives, and then leaves *greeting
// untouched. Callers must check the pointer before they send.
std::unique_ptr<clsWinsock> Open(quint16 port, QByteArray *greeting = nullptr)
{
    auto sock = std::make_unique<clsWinsock>();
    // Link needs a bound socket, so Init comes first. Connect then uses the address that Link has
    // stored.
    sock->Init();
    if (!sock->Link(QStringLiteral("127.0.0.1"), port))
        return nullptr;
    const SocketReply greeted = sock->Connect();
    if (!greeted.ok())
        return nullptr;
    if (greeting)
        *greeting = greeted.text;
    return sock;
}

// The outcome is dropped here. A failed send shows up as a text without the expected status code,
// which the callers test for.
QByteArray Send(clsWinsock &sock, const QByteArray &command, const QByteArray &terminator = kLine)
{
    return sock.SendData(command + "\r\n", true, terminator, -1).text;
}

// One SMTP delivery through the wrapper; returns the reply to the step that
// failed, or to the message data.
QByteArray Deliver(clsWinsock &sock, const QByteArray &from, const QByteArray &to, const QByteArray &stuffedData,
                   const QByteArray &user = {}, const QByteArray &password = {})
{
    // Each step goes out only after the one before it was accepted, so the returned text names the
    // step that stopped the delivery. For example, a refused sender returns the reply to MAIL
    // FROM, and RCPT is never sent.
    QByteArray reply = Send(sock, "EHLO tidewell.test");
    if (!reply.startsWith("250"))
        return reply;
    // Without a user name the login is left out, which lets a test see how a server treats a
    // client that has not logged in.
    if (!user.isEmpty()) {
        if (!(reply = Send(sock, "AUTH LOGIN")).startsWith("334"))
            return reply;
        if (!(reply = Send(sock, user.toBase64())).startsWith("334"))
            return reply;
        if (!(reply = Send(sock, password.toBase64())).startsWith("235"))
            return reply;
    }
    if (!(reply = Send(sock, "MAIL FROM:<" + from + ">")).startsWith("250"))
        return reply;
    if (!(reply = Send(sock, "RCPT TO:<" + to + ">")).startsWith("250"))
        return reply;
    if (!(reply = Send(sock, "DATA")).startsWith("354"))
        return reply;
    // The data must already be dot-stuffed, and the CR LF before the end mark is added here. Data
    // that ends in its own CR LF thus gains an empty line. The server answers the end mark with
    // one line, hence kLine.
    return sock.SendData(stuffedData + "\r\n.\r\n", true, kLine, -1).text;
}

} // namespace

void TestPeers::initTestCase() { m_log = std::make_unique<LogCapture>(0); }

void TestPeers::dovecotSession()
{
    DovecotServer pop({{QStringLiteral("alice"), QStringLiteral("secret")}});
    QVERIFY2(pop.start(), qPrintable(pop.lastError()));
    // Lines that begin with "." (one alone, one doubled) prove that the
    // byte-stuffing comes off exactly; 8-bit bytes stay as they are.
    const QByteArray first = "From: bob@example.test\r\nSubject: dots\r\n\r\n.\r\n..two\r\n.one\r\nend \xe9\xff\r\n";
    const QByteArray second = "Subject: second\r\n\r\nhello\r\n";
    QVERIFY(pop.addMessage(QStringLiteral("alice"), first));
    QVERIFY(pop.addMessage(QStringLiteral("alice"), second));

    QByteArray greeting;
    auto sock = Open(pop.port(), &greeting);
    QVERIFY(sock);
    QVERIFY(greeting.startsWith("+OK"));
    QVERIFY(greeting.endsWith("\r\n"));
    QVERIFY(Send(*sock, "USER alice").startsWith("+OK"));
    QVERIFY(Send(*sock, "PASS secret").startsWith("+OK"));
    // The listing spans several lines, so the wait must run to the lone dot. With kLine it could
    // end after the status line and leave the rest for the next command.
    const QByteArray list = Send(*sock, "LIST", kMulti);
    // The second message has 26 bytes, so the listing must close with "2 26" and the end mark.
    QVERIFY2(list.startsWith("+OK") && list.endsWith("\r\n2 " + QByteArray::number(second.size()) + "\r\n.\r\n"),
             list.constData());
    QVERIFY(Send(*sock, "UIDL 1").startsWith("+OK 1 "));

    // The message comes back without its status line, end mark and last CR LF.
    const RetrReply fetched = sock->POPRetr(1, qint32(first.size()));
    QCOMPARE(fetched.text, first.chopped(2));
    QCOMPARE(fetched.kind, RetrReply::Message);
    // There is no message 9. A refusal keeps its status line in the text and is not a socket
    // error, so the session goes on and LastSocketError stays 0.
    const RetrReply refused = sock->POPRetr(9, 0);
    QVERIFY(refused.text.startsWith("-ERR"));
    QCOMPARE(refused.kind, RetrReply::Refusal);
    QVERIFY(Send(*sock, "DELE 1").startsWith("+OK"));
    QVERIFY(Send(*sock, "QUIT").startsWith("+OK"));
    QCOMPARE(sock->LastSocketError(), qint16(0));
    sock->Disconnect();

    // POP3 carries out deletions only after QUIT, and the server does so in its own time, so the
    // mailbox is polled until one message is left.
    QTRY_COMPARE(pop.messages(QStringLiteral("alice")).size(), 1);
}

void TestPeers::smtpSinkPlainSend()
{
    SmtpSink sink;
    QVERIFY2(sink.start(), qPrintable(sink.lastError()));
    QByteArray greeting;
    auto sock = Open(sink.port(), &greeting);
    QVERIFY(sock);
    QVERIFY(greeting.startsWith("220"));
    const QByteArray body = "Subject: sink\r\n\r\n..dotted line\r\nplain\r\n";
    QCOMPARE(Deliver(*sock, "a@example.test", "b@example.test", body).left(3), QByteArray("250"));
    QVERIFY(Send(*sock, "QUIT").startsWith("221"));
    sock->Disconnect();

    // The dump is written by another process. Its presence and then its content are polled before
    // the text is examined.
    QTRY_COMPARE(sink.dumps().size(), 1);
    QTRY_VERIFY(sink.dump(0).contains("plain"));
    const QByteArray dump = sink.dump(0);
    QVERIFY2(dump.contains("X-Mail-Args: <a@example.test>\n"), dump.constData());
    QVERIFY(dump.contains("X-Rcpt-Args: <b@example.test>\n"));
    // The sink takes one stuffed dot off and stores lines with LF, so "..dotted line" comes out as
    // ".dotted line".
    QVERIFY(dump.contains("Subject: sink\n\n.dotted line\nplain\n"));
}

void TestPeers::smtpSinkFaults()
{
    SmtpSink::Faults faults;
    // RCPT gets a permanent refusal and DATA gets 421 followed by a close. Both faults are played
    // in one session, so DATA is sent although the recipient was refused.
    faults.rejectHard = QStringList{QStringLiteral("RCPT")};
    faults.reply421 = QStringList{QStringLiteral("DATA")};
    SmtpSink sink(faults);
    QVERIFY2(sink.start(), qPrintable(sink.lastError()));
    auto sock = Open(sink.port());
    QVERIFY(sock);
    QVERIFY(Send(*sock, "EHLO tidewell.test").startsWith("250"));
    QVERIFY(Send(*sock, "MAIL FROM:<a@example.test>").startsWith("250"));
    QVERIFY(Send(*sock, "RCPT TO:<b@example.test>").startsWith("5"));
    // 421 and the connection is gone: the next send fails at once.
    QVERIFY(Send(*sock, "DATA").startsWith("421"));
    // The close may reach the socket a moment after the 421 reply, so the send is repeated until
    // it fails or an error is recorded.
    QTRY_VERIFY(sock->SendData("NOOP\r\n", true, kLine, -1).outcome == SocketOutcome::SendFailed
                || sock->LastSocketError() != 0);
    QVERIFY(sock->LastSocketError() != 0);
}

void TestPeers::aiosmtpdKeepsEnvelopeAndBytes()
{
    AiosmtpdServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    auto sock = Open(smtp.port());
    QVERIFY(sock);
    const QByteArray body = "Subject: exact\r\n\r\n.leading dot\r\n8-bit \xe9\r\n";
    // The body does not start with a dot, so doubling the dots after CR LF covers every line. Its
    // last CR LF is chopped below because Deliver adds one, and only then can the stored data
    // equal the body byte for byte.
    QByteArray stuffed = body;
    stuffed.replace("\r\n.", "\r\n..");
    QCOMPARE(Deliver(*sock, "a@example.test", "b@example.test", stuffed.chopped(2)).left(3), QByteArray("250"));
    sock->Disconnect();

    const QList<AiosmtpdServer::Message> got = smtp.messages();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.at(0).mailFrom, QStringLiteral("a@example.test"));
    QCOMPARE(got.at(0).rcptTo, QStringList{QStringLiteral("b@example.test")});
    QCOMPARE(got.at(0).data, body);
}

void TestPeers::aiosmtpdAuthAndRefusals()
{
    AiosmtpdServer::Options options;
    options.user = QStringLiteral("relay");
    options.password = QStringLiteral("pw");
    options.refuseFrom.insert(QStringLiteral("bad@example.test"), QStringLiteral("553 5.1.8 Sender refused"));
    options.refuseRcpt.insert(QStringLiteral("full@example.test"), QStringLiteral("450 4.2.2 Mailbox full"));
    AiosmtpdServer smtp(options);
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));

    // Each row stops one step later than the one before: no login, wrong password, refused sender,
    // refused recipient, delivered. The code is that of the reply which ends the delivery.
    const struct {
        QByteArray user, password, from, to, code;
    } cases[] = {
        {"", "", "a@example.test", "b@example.test", "530"},
        {"relay", "wrong", "a@example.test", "b@example.test", "535"},
        {"relay", "pw", "bad@example.test", "b@example.test", "553"},
        {"relay", "pw", "a@example.test", "full@example.test", "450"},
        {"relay", "pw", "a@example.test", "b@example.test", "250"},
    };
    for (const auto &c : cases) {
        // A fresh connection keeps the login or refusal of one case from affecting the next.
        auto sock = Open(smtp.port());
        QVERIFY(sock);
        QCOMPARE(Deliver(*sock, c.from, c.to, "Subject: x\r\n\r\nbody", c.user, c.password).left(3), c.code);
        Send(*sock, "QUIT");
        sock->Disconnect();
    }
    // Only the last case gets as far as its data, so exactly one message is stored.
    QCOMPARE(smtp.messages().size(), 1);

    // The challenges name the fields as common servers do.
    auto sock = Open(smtp.port());
    QVERIFY(sock);
    QVERIFY(Send(*sock, "EHLO tidewell.test").startsWith("250"));
    // A challenge is "334 " followed by base64 text. mid(4) cuts off the code and the blank before
    // decoding.
    QCOMPARE(QByteArray::fromBase64(Send(*sock, "AUTH LOGIN").mid(4).trimmed()), QByteArray("Username:"));
    QCOMPARE(QByteArray::fromBase64(Send(*sock, "cmVsYXk=").mid(4).trimmed()), QByteArray("Password:"));
}

void TestPeers::stunnelPair_data()
{
    QTest::addColumn<bool>("matching");
    QTest::newRow("certificate names localhost") << true;
    QTest::newRow("certificate names another host") << false;
}

void TestPeers::stunnelPair()
{
    QFETCH(bool, matching);
    DovecotServer pop;
    QVERIFY2(pop.start(), qPrintable(pop.lastError()));
    // The tunnel forwards to the POP server, so that server must be running and its port known
    // first. The client end is started after the server end.
    StunnelPair tls(pop.port(), matching ? StunnelPair::CertName::Matching : StunnelPair::CertName::Mismatching);
    QVERIFY2(tls.start(), qPrintable(tls.lastError()));
    QVERIFY2(tls.startClient(), qPrintable(tls.lastError()));
    QVERIFY(QFile::exists(tls.caFile()));
    QVERIFY(tls.clientConfig(1234).contains(QStringLiteral("checkHost = localhost")));

    QByteArray greeting;
    // The wrapper speaks plain text to the client end of the tunnel. That local connection can
    // succeed even with a wrong certificate, so the failure shows as a greeting that never
    // arrives, which makes Open return null.
    auto sock = Open(tls.clientPort(), &greeting);
    if (matching) {
        QVERIFY(sock);
        QVERIFY(greeting.startsWith("+OK"));
        QVERIFY(Send(*sock, "QUIT").startsWith("+OK"));
    } else {
        // The client tunnel refuses the certificate and drops the connection.
        QVERIFY(!sock);
    }
}

QTEST_GUILESS_MAIN(TestPeers)
#include "tst_peers.moc"
