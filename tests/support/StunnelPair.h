#pragma once
#include "PeerProcess.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// TLS in front of a plain test server: a test CA and a server certificate made
// with openssl, and a server-side stunnel4 that accepts TLS on
// 127.0.0.1:tlsPort() and forwards to 127.0.0.1:plainPort.
//
// A client-side tunnel (as the program writes for its POP3 sessions) needs
// caFile() and host(): it must verify the chain against caFile() and check
// the name host(). startClient() runs such a client for tests that want the
// whole road: plain 127.0.0.1:clientPort() -> TLS -> plainPort.
//
// Certificate names: Matching carries CN and SAN localhost plus IP 127.0.0.1;
// Mismatching carries only "wrong.example.test", so a client that checks the
// host name refuses it.
//
//   StunnelPair tls(dovecot.port());
//   QVERIFY2(tls.start(), qPrintable(tls.lastError()));
//   QVERIFY2(tls.startClient(), qPrintable(tls.lastError()));
//   ... POP3 to 127.0.0.1:tls.clientPort() ...
class StunnelPair {
public:
    enum class CertName { Matching, Mismatching };

    explicit StunnelPair(quint16 plainPort, CertName name = CertName::Matching);
    ~StunnelPair();

    bool start();
    bool startClient();
    void stop();

    quint16 tlsPort() const { return m_tlsPort; }
    quint16 clientPort() const { return m_clientPort; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString certFile() const { return m_dir.filePath(QStringLiteral("server.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("server.key")); }
    QString host() const { return QStringLiteral("localhost"); }
    QString lastError() const { return m_error; }

    // The client section of a stunnel configuration that verifies this server.
    QString clientConfig(quint16 localPort) const;

private:
    bool makeCertificates();
    bool runOpenssl(const QStringList &arguments);
    bool startTunnel(PeerProcess &process, const QString &confName, const QString &conf, quint16 port);

    QTemporaryDir m_dir;
    quint16 m_plainPort;
    CertName m_name;
    quint16 m_tlsPort = 0;
    quint16 m_clientPort = 0;
    QString m_error;
    PeerProcess m_server;
    PeerProcess m_client;
};
