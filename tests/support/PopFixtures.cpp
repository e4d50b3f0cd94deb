/*
 * Supplies what the POP tests run on: an engine on temporary folders, configured accounts, message
 * texts and server replies. SessionRig builds its engine from the stored options, and restart()
 * replaces it on the same folders, so what the old engine left on disk is there for the new one.
 * recorded() looks into the tracking data through a reader of its own, not through the engine.
 */
#include "support/PopFixtures.h"
#include "engine/MessageIds.h"
#include "engine/MessageTracker.h"
#include "logging/clsLogFile.h"

#include <QDateTime>
#include <QLocale>

PanelText::~PanelText() { AppLog().unbind(this); }

namespace {
clsPOP::Environment RigEnvironment(const EngineTestFolders &folders, const SessionRig::Options &options)
{
    clsPOP::Environment env = folders.environment(options.clock);
    env.deadlines = options.deadlines;
    env.smtpDeadlines = options.smtpDeadlines;
    return env;
}
}

SessionRig::SessionRig() : SessionRig(Options()) {}

SessionRig::SessionRig(const Options &options) : m_options(options) { makeEngine(); }

void SessionRig::makeEngine()
{
    engine = std::make_unique<clsPOP>(RigEnvironment(folders, m_options));
    engine->Init(nullptr, nullptr);
    engine->setDefaultSMTPHELO("tidewell.test");
}

void SessionRig::restart()
{
    const qint16 current = engine ? engine->Index() : qint16(1);
    // The old engine must be gone before the new one is made, because its release writes the
    // settings file. Assigning in makeEngine() alone would build the new engine first and destroy
    // the old one afterwards.
    engine.reset();
    makeEngine();
    engine->setIndex(current);
}

void SessionRig::restart(const Options &options)
{
    m_options = options;
    restart();
}

// Members go in reverse order, so `panel` would be destroyed before the engine; the explicit reset
// lets the engine go while panel and folders still exist.
SessionRig::~SessionRig() { engine.reset(); }

void AddPopAccount(clsPOP &engine, const PopAccount &a)
{
    // Comes first because the setters name no account: they act on the current one, which is now
    // the new one.
    engine.AddAccount();
    engine.setFriendlyName(a.name);
    engine.setPOPAddress(a.popAddress);
    engine.setPOPPort(a.popPort);
    engine.setPOPSSL(a.ssl);
    engine.setPOPusername(a.user);
    engine.setPOPpassword(a.password);
    engine.setForwardTo(a.forwardTo);
    engine.setdeleteInterval(a.deleteInterval);
    engine.setdeleteTimeFrame(a.deleteTimeFrame);
    engine.setPOPCheckValidity(a.checkValidity);
    engine.setDefaultSendFrom(a.defaultSendFrom);
    // Makes the account use its own SMTP server, set in the next two lines, instead of the default
    // one.
    engine.setSMTPUseDefault(false);
    engine.setSMTPServer("127.0.0.1");
    engine.setSMTPPort(a.smtpPort);
}

void SessionRig::addAccount(const PopAccount &a) { AddPopAccount(*engine, a); }

bool SessionRig::recorded(const QByteArray &rawId)
{
    MessageTracker reader;
    reader.Open(folders.programFolder(), folders.dataPath());
    OleDate stored;
    return reader.LookupAnyAccount(StandardMsgID(rawId), stored) == MessageTracker::IdLookup::Found;
}

QByteArray MailMessage(const QByteArray &from, const QByteArray &date, const QByteArray &subject,
                       const QByteArray &body)
{
    QByteArray m = "From: " + from + "\r\nTo: alice@example.test\r\n";
    if (!date.isEmpty())
        m += "Date: " + date + "\r\n";
    return m + "Subject: " + subject + "\r\n\r\n" + body;
}

QByteArray MailDateDaysAgo(double days)
{
    // Fractions count: 0.5 goes back 43200 seconds. A negative number gives a date in the future.
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(qint64(-days * 86400));
    // The C locale keeps day and month names English whatever the machine's language, and the UTC
    // time matches the fixed "+0000".
    return QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " +0000";
}

QByteArray PopMultiLine(const QByteArray &message, const QByteArray &status)
{
    QByteArray out = status + "\r\n";
    for (const QByteArray &line : message.split('\n')) {
        // A text line ".x" goes out as "..x", so that no line of the message can pass for the
        // closing dot.
        if (line.startsWith('.'))
            out += '.';
        out += line + '\n';
    }
    out.chop(1); // the split added one line end past the last
    // "Hi\r\n" already ends its last line here and gets nothing more. "Hi" without a line end gets
    // one, or the closing dot would stick to the text.
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out + ".\r\n";
}
