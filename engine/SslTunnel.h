#pragma once
#include "engine/AccountRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;

// The file name of an account's tunnel configuration: the POP3 user name made
// into one name that stays inside the data folder (path separators, control
// characters and leading dots become "_"), with ".conf". Stable per user name.
QString TunnelConfigName(const QByteArray &userName);

// The template with its three words replaced, case-sensitively and in this
// order: "localport", "targetserver", "targetport".
QByteArray FillTunnelTemplate(const QByteArray &templateText, qint32 localPort, const QByteArray &server,
                              qint32 serverPort);

// Whether a /proc/net/tcp (or tcp6) table lists a listening socket on `port`.
bool TableListensOn(const QByteArray &procNetTcp, quint16 port);

// The stunnel process of one POP3 session over SSL: it accepts plain
// connections on 127.0.0.1 at the local port and relays them over TLS to the
// account's server, verifying its certificate as the template says.
class SslTunnel {
public:
    // Environment variable naming an extra CA file the tunnel trusts (tests).
    static constexpr char kCaFileVariable[] = "TIDEWELL_STUNNEL_CAFILE";

    // The template tw.conf (and optionally stunnel itself) is found by
    // `programFolder`; the accounts' configurations go into `dataFolder`.
    SslTunnel(QString programFolder, QString dataFolder);
    ~SslTunnel(); // never leaves a process behind
    SslTunnel(const SslTunnel &) = delete;
    SslTunnel &operator=(const SslTunnel &) = delete;

    // Writes the account's configuration into the data folder (owner-only) and
    // returns its full path; "" when it cannot be written or the server name
    // would not fit on one configuration line.
    QString WriteSTunnelConfig(const AccountRecord &acc, qint32 localPort);

    // Starts stunnel for the account and waits, running the event loop, until
    // it listens on the local port (at most 5 s). False when it
    // does not: failure() says why. A port some other program listens on is
    // never used, since the session would hand it the password.
    bool StartSSL(const AccountRecord &acc, qint32 localPort);
    // Ends the process and waits for it. stunnel's error lines ("stunnel: ",
    // escaped as peer text) are logged at level 0 after a session that failed
    // and at Verbose after one that went well: stunnel reports what it tried
    // on the way (an address refused before one that answered) on every run.
    void StopSSL(bool sessionFailed = true);

    bool SSLRunning() const { return m_running; }
    QString failure() const { return m_failure; }
    qint64 processId() const;

private:
    QString stunnelProgram() const;
    bool waitUntilListening(quint16 port);
    void collectOutput();

    QString m_programFolder;
    QString m_dataFolder;
    bool m_running = false;
    QString m_configPath;
    QString m_failure;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};
