#pragma once
#include "PeerProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Postfix's smtp-sink on 127.0.0.1 and a free port: accepts any mail and
// dumps each transaction into its own file (the envelope as X-Mail-Args and
// X-Rcpt-Args lines, then the data). It cannot test authentication (it
// answers 250 to AUTH); use AiosmtpdServer for that.
//
// Faults per SMTP command name (MAIL, RCPT, DATA, "." ...):
//   rejectHard -> -f (5xx), rejectSoft -> -r (4xx),
//   dropWithoutReply -> -q (disconnect), reply421 -> -Q (421, then disconnect),
//   delayed -> -W command:10 (a reply that comes too late for a shortened deadline).
// A message's dump is written when its data has come, whatever the reply.
//
//   SmtpSink sink;
//   QVERIFY2(sink.start(), qPrintable(sink.lastError()));
//   ... deliver to 127.0.0.1:sink.port() ...
//   QCOMPARE(sink.dumps().size(), 1);
class SmtpSink {
public:
    struct Faults {
        QStringList rejectHard;
        QStringList rejectSoft;
        QStringList dropWithoutReply;
        QStringList reply421;
        QStringList delayed; // -W: each answered only after 10 seconds
    };

    explicit SmtpSink(const Faults &faults = {});
    ~SmtpSink();

    bool start();
    void stop();
    quint16 port() const { return m_port; }
    QString lastError() const { return m_error; }

    // Dump files, oldest name first, and their contents.
    QStringList dumps() const;
    QByteArray dump(int index) const;

private:
    QTemporaryDir m_dir;
    Faults m_faults;
    quint16 m_port = 0;
    QString m_error;
    PeerProcess m_process;
};
