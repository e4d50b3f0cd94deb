#pragma once
#include "PeerProcess.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// An SMTP server for tests: aiosmtpd (Debian's /usr/bin/python3 running
// tests/support/smtp_server.py) on 127.0.0.1 and a free port. It keeps every
// accepted message: its envelope and its data bytes exactly as received, with
// the SMTP transparency dots already removed (aiosmtpd does that), so a test
// compares them with the message it relayed.
//
// Options: require AUTH LOGIN/PLAIN (no TLS) with one user and password
// (wrong ones get 535, none 530). AUTH LOGIN challenges are "Username:" and
// "Password:" as common servers send them; aiosmtpdChallenges keeps
// aiosmtpd's own "User Name\0" and "Password\0". Refuse chosen senders or recipients with a
// chosen reply, e.g. refuseFrom["bad@example.test"] = "553 5.1.8 No such sender",
// refuseRcpt["full@example.test"] = "450 4.2.2 Mailbox full".
//
//   AiosmtpdServer smtp;
//   QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
//   ... deliver to 127.0.0.1:smtp.port() ...
//   QCOMPARE(smtp.messages().at(0).data, expectedBytes);
class AiosmtpdServer {
public:
    struct Options {
        QString user; // empty: no authentication
        QString password;
        bool aiosmtpdChallenges = false;
        QMap<QString, QString> refuseFrom; // address -> full reply line
        QMap<QString, QString> refuseRcpt;
    };
    struct Message {
        QString mailFrom;
        QStringList rcptTo;
        QByteArray data;
    };

    AiosmtpdServer();
    explicit AiosmtpdServer(const Options &options);
    ~AiosmtpdServer();

    bool start();
    void stop();
    quint16 port() const { return m_port; }
    QString lastError() const { return m_error; }

    // Accepted messages in the order they came.
    QList<Message> messages() const;
    // How many, without reading them.
    int messageCount() const;

private:
    QTemporaryDir m_dir;
    Options m_options;
    quint16 m_port = 0;
    QString m_error;
    PeerProcess m_process;
};
