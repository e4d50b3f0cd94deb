/*
 * Makes throwaway certificates and runs stunnel processes that put TLS in front of a plain port.
 * start() creates the certificates, writes the server configuration and waits for the TLS port;
 * startClient() adds the opposite tunnel and relies on the port and CA file that start() left.
 * Both go through startTunnel(), and a failed launch leaves its reason in m_error. Keys,
 * certificates, configurations and pid files share one temporary folder.
 */
#include "StunnelPair.h"

#include <QFile>
#include <QStandardPaths>

namespace {

// Takes the first name found in the PATH. If neither is there, the fixed path is returned anyway,
// so a missing program surfaces as a failed start in startTunnel().
QString StunnelProgram()
{
    for (const char *name : {"stunnel4", "stunnel"}) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return path;
    }
    return QStringLiteral("/usr/bin/stunnel4");
}

} // namespace

StunnelPair::StunnelPair(quint16 plainPort, CertName name) : m_plainPort(plainPort), m_name(name) {}

StunnelPair::~StunnelPair() { stop(); }

bool StunnelPair::runOpenssl(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments name files such as ca.pem without a folder, so openssl must run inside the
    // temporary one.
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when openssl could not be started or is still running after
    // 60 seconds. The exit status is tested as well, because the exit code means nothing after a
    // crash.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool StunnelPair::makeCertificates()
{
    const bool matching = m_name == CertName::Matching;
    const QString subject = matching ? QStringLiteral("/CN=localhost") : QStringLiteral("/CN=wrong.example.test");
    const QString san = matching ? QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")
                                 : QStringLiteral("subjectAltName=DNS:wrong.example.test");
    // The alternative names are handed to the signing step in a file, through -extfile.
    QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly) || ext.write(san.toLatin1() + "\n") < 0)
        return false;
    // Closing flushes the text to disk before openssl reads it.
    ext.close();
    // Three steps that build on each other: a self-signed CA, a server key with its signing
    // request, then the server certificate signed by that CA. The && chain stops at the first
    // failure. -nodes leaves the keys without a passphrase, so neither openssl nor stunnel has to
    // ask for one.
    return runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=Tidewell Test CA"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                       QStringLiteral("-out"), QStringLiteral("ca.pem")})
           && runOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                          QStringLiteral("-subj"), subject, QStringLiteral("-keyout"), QStringLiteral("server.key"),
                          QStringLiteral("-out"), QStringLiteral("server.csr")})
           && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                          QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                          QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                          QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                          QStringLiteral("server.pem")});
}

bool StunnelPair::startTunnel(PeerProcess &process, const QString &confName, const QString &conf, quint16 port)
{
    const QString path = m_dir.filePath(confName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write ") + path;
        return false;
    }
    // The configuration must be on disk before stunnel opens it.
    file.close();
    if (!process.start(StunnelProgram(), {path}, m_dir.path())) {
        m_error = QStringLiteral("stunnel did not start");
        return false;
    }
    // A process that starts may still reject its configuration or fail to bind, so success means
    // that the port answers. Otherwise stunnel's own output becomes the error text.
    if (!WaitForPort(port, kPeerStartMs, &process.process())) {
        m_error = QStringLiteral("stunnel is not listening: ") + QString::fromLocal8Bit(process.output());
        process.stop();
        return false;
    }
    return true;
}

bool StunnelPair::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!makeCertificates())
        return false;
    m_tlsPort = FreePort();
    const QString conf = QStringLiteral("foreground = yes\n"
                                        "pid = %1/server.pid\n"
                                        "[server]\n"
                                        "accept = 127.0.0.1:%2\n"
                                        "connect = 127.0.0.1:%3\n"
                                        "cert = %4\n"
                                        "key = %5\n")
                             .arg(m_dir.path())
                             .arg(m_tlsPort)
                             .arg(m_plainPort)
                             .arg(certFile(), keyFile());
    return startTunnel(m_server, QStringLiteral("server.conf"), conf, m_tlsPort);
}

QString StunnelPair::clientConfig(quint16 localPort) const
{
    // verifyChain tests the certificate against the test CA, and checkHost tests its name against
    // localhost. A Mismatching certificate passes the first and fails the second, so the refusal
    // is due to the name alone.
    return QStringLiteral("[client]\n"
                          "client = yes\n"
                          "accept = 127.0.0.1:%1\n"
                          "connect = 127.0.0.1:%2\n"
                          "verifyChain = yes\n"
                          "CAfile = %3\n"
                          "checkHost = %4\n")
        .arg(localPort)
        .arg(m_tlsPort)
        .arg(caFile(), host());
}

bool StunnelPair::startClient()
{
    // start() must have succeeded before this: until then m_tlsPort is 0 and the CA file does not
    // exist.
    m_clientPort = FreePort();
    // The global options come before the [client] section, since stunnel reads lines after a
    // section header as belonging to that service. The pid file has its own name because the
    // server tunnel uses the same folder.
    const QString conf = QStringLiteral("foreground = yes\npid = %1/client.pid\n").arg(m_dir.path()) + clientConfig(m_clientPort);
    return startTunnel(m_client, QStringLiteral("client.conf"), conf, m_clientPort);
}

void StunnelPair::stop()
{
    // The client tunnel goes first, as it connects through the server one.
    m_client.stop();
    m_server.stop();
}
