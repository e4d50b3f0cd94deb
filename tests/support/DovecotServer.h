#pragma once
#include "PeerProcess.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real POP3 server for tests: dovecot on 127.0.0.1 and a free port, with its
// own configuration, users file, maildirs and base_dir in a temporary folder
// (so instances never share state, and a stopped one cannot block a new one).
// Users log in with USER/PASS (plain text allowed, no TLS). dovecot always
// offers UIDL and TOP; servers without them are ScriptedServer's job.
//
//   DovecotServer pop({{"alice", "secret"}});
//   QVERIFY2(pop.start(), qPrintable(pop.lastError()));
//   pop.addMessage("alice", "Subject: hi\r\n\r\n.body\r\n");
//   ... connect to 127.0.0.1:pop.port() ...
//   QCOMPARE(pop.messages("alice").size(), 0);  // after the client deleted it
//
// The destructor stops dovecot (SIGTERM, waits for the exit).
class DovecotServer {
public:
    struct User {
        QString name;
        QString password;
    };

    explicit DovecotServer(const QList<User> &users = {{QStringLiteral("alice"), QStringLiteral("secret")}});
    ~DovecotServer();

    // Lines added to the configuration; set before start(). For example
    // "pop3_uidl_format = %u" makes every mailbox number its UIDLs 1, 2, 3
    // as small servers do.
    void setExtraSettings(const QString &lines) { m_extraSettings = lines; }

    bool start();
    void stop();
    quint16 port() const { return m_port; }
    QString lastError() const { return m_error; }

    QString maildir(const QString &user) const;
    // Delivers as a mail server would: written into tmp/, renamed into new/.
    bool addMessage(const QString &user, const QByteArray &message);
    // Files of the messages still in the mailbox (new/ and cur/), sorted.
    QStringList messages(const QString &user) const;
    // Their contents; read again when one moved between the listing and the read.
    QByteArrayList messageTexts(const QString &user) const;
    QString logText() const;

private:
    QTemporaryDir m_dir;
    QList<User> m_users;
    QString m_extraSettings;
    quint16 m_port = 0;
    int m_delivered = 0;
    QString m_error;
    PeerProcess m_process;
};
