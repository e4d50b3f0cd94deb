#pragma once
#include "support/EngineFixtures.h"
#include "net/clsWinsock.h"

#include <QByteArray>
#include <memory>
#include <optional>

// A status panel that keeps its text. A session binds it to the log for the
// rest of the run, so it unbinds itself when it goes.
class PanelText : public IStatusPanel {
public:
    ~PanelText() override;
    QString text() const override { return m_text; }
    void setText(const QString &text) override { m_text = text; }

private:
    QString m_text;
};

// One account as the tests configure it.
struct PopAccount {
    QByteArray name = "box";
    QByteArray popAddress = "127.0.0.1";
    quint16 popPort = 0;
    bool ssl = false;
    QByteArray user = "alice";
    QByteArray password = "secret";
    QByteArray forwardTo;
    quint16 smtpPort = 0; // the account's own SMTP server on 127.0.0.1
    qint16 deleteInterval = 0;
    qint16 deleteTimeFrame = 0; // never
    bool checkValidity = false;
    QByteArray defaultSendFrom = "fallback@example.test";
};

// Appends the account to the engine's list and makes it current.
void AddPopAccount(clsPOP &engine, const PopAccount &account);

// An engine on fresh folders with its own sockets, and one way to run a
// session for the current account ("Collect Now").
class SessionRig {
public:
    struct Options {
        const Clock *clock = nullptr;  // the system's when null
        WinsockDeadlines deadlines;    // the real ones unless shortened
        std::optional<WinsockDeadlines> smtpDeadlines; // the SMTP socket's, when not those above
    };
    SessionRig();
    explicit SessionRig(const Options &options);
    ~SessionRig();

    void addAccount(const PopAccount &account);
    void collect() { engine->TransferActivePOP(&panel); }
    // Releases the engine (its settings file is written) and makes a new one
    // on the same folders, as a restarted program would.
    void restart();
    // The same with other options (deadlines, clock) from now on.
    void restart(const Options &options);

    // The tracking database has a row for the raw id (read apart from the engine).
    bool recorded(const QByteArray &rawId);

    EngineTestFolders folders;
    std::unique_ptr<clsPOP> engine;
    PanelText panel;

private:
    void makeEngine();
    Options m_options;
};

// A message as a mail server stores it; the date is put in the Date header
// as given ("Tue, 01 Jan 2008 10:00:00 +0000"); an empty date leaves it out.
QByteArray MailMessage(const QByteArray &from, const QByteArray &date, const QByteArray &subject,
                       const QByteArray &body = "Hello.\r\n");
// An RFC 5322 date `days` before now, in GMT.
QByteArray MailDateDaysAgo(double days);
// The reply a POP3 server gives to RETR or TOP for `message`: status line,
// byte-stuffed text, closing line.
QByteArray PopMultiLine(const QByteArray &message, const QByteArray &status = "+OK");
