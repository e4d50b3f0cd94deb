/*
 * Builds the mail transfer engine from its parts and passes the control panel's calls on to them.
 * Account properties go through four small templates that take the current account and a pointer
 * to one member, so the case of no current account is handled in one place. Construction fills in
 * the environment, makes the parts, gives the scheduler a POP3 session that works on those same
 * parts, and opens the tracking database last. Destruction writes the settings before the sockets
 * and the database are closed.
 */
#include "engine/clsPOP.h"
#include "common/Cp1252.h"
#include "common/DataPath.h"
#include "common/NumberText.h"
#include "common/SettingsStore.h"
#include "engine/Base64.h"
#include "engine/PopSession.h"

#include <QCoreApplication>
#include <QDir>

namespace {
const QString kLegacySection = QStringLiteral("SMTP Server");
constexpr qint32 kNoAccountSMTPPort = 25;

// Null `a` gives `none`, which is a value-initialised T unless the caller names another: false for
// a bool, 0 for a number, an empty byte array.
template <typename T>
T field(const AccountRecord *a, T AccountRecord::*member, T none = T())
{
    return a ? a->*member : none;
}

// T is deduced from the member and from the value, and both must agree exactly: a qint16 member
// takes a qint16 value, and a mismatch does not compile instead of narrowing silently.
template <typename T>
void setField(AccountRecord *a, T AccountRecord::*member, const T &value)
{
    if (a)
        a->*member = value;
}

// The settings sit one level deeper, inside the record. Member access binds tighter than `.*`, so
// a->SMTPSettings is reached first and the pointer is then applied to it.
template <typename T>
T smtpField(const AccountRecord *a, T SMTPSettings::*member, T none = T())
{
    return a ? a->SMTPSettings.*member : none;
}

template <typename T>
void setSmtpField(AccountRecord *a, T SMTPSettings::*member, const T &value)
{
    if (a)
        a->SMTPSettings.*member = value;
}
}

// Works on a copy and tests each member by itself, so a caller may give just a clock or just a
// data folder. The deadlines pass through as they are.
clsPOP::Environment clsPOP::Environment::orReal() const
{
    Environment e = *this;
    // applicationDirPath() needs an application object; when none exists the current directory
    // takes its place.
    if (e.executableFolder.isEmpty())
        e.executableFolder =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    if (e.dataFolder.isEmpty())
        e.dataFolder = DataPath();
    // Nothing is read here: the store is asked when the reader is called, and its Unicode text
    // becomes the Windows-1252 bytes that the account fields hold.
    if (!e.legacyValue)
        e.legacyValue = [](const QString &name) { return UnicodeToCp1252(RegReadValue(kLegacySection, name)); };
    // The engine keeps a plain pointer and never frees it, so a caller who supplies a clock
    // remains its owner.
    if (!e.clock)
        e.clock = &Clock::System();
    return e;
}

// An empty Environment makes orReal() take the real folders, settings store and clock, while the
// deadlines keep their defaults.
clsPOP::clsPOP() : clsPOP(Environment{}) {}

// Members are initialised in the order the class declares them, whatever the order of this list.
// m_environment has to stay first, since the others read the filled-in copy, and m_accounts and
// m_smtpSock have to come before m_smtp, which is given both.
clsPOP::clsPOP(const Environment &environment)
    : m_environment(environment.orReal()),
      m_accounts(m_environment.executableFolder, m_environment.dataFolder, m_environment.legacyValue),
      m_tracker(*m_environment.clock),
      m_ids(m_tracker, *m_environment.clock),
      m_tunnel(m_environment.executableFolder, m_environment.dataFolder),
      m_smtp(m_smtpSock, m_accounts.settings(), m_environment.dataFolder),
      m_globalMailbox(m_smtp),
      m_scheduler(m_accounts, m_quitRequested, *m_environment.clock, m_environment.dataFolder)
{
    m_popSock.setDeadlines(m_environment.deadlines);
    // The SMTP socket follows the POP3 deadlines unless it was given its own.
    m_smtpSock.setDeadlines(m_environment.smtpDeadlines.value_or(m_environment.deadlines));
    // m_scheduler is declared last and is therefore destroyed before the sockets, tunnel and
    // tracker handed over here. Keep it below them in the class.
    m_scheduler.setSession(std::make_shared<PopSession>(PopSession::Parts{
        .socket = m_popSock,
        .tunnel = m_tunnel,
        .tracker = m_tracker,
        .ids = m_ids,
        .smtp = m_smtp,
        .globalMailbox = m_globalMailbox,
        .settings = m_accounts.settings(),
        .quitRequested = m_quitRequested,
        .clock = *m_environment.clock,
    }));
    // An account block that could not be read does not keep the ones loaded
    // from taking what an earlier version recorded.
    std::vector<TrackedAccount> loaded;
    for (const auto &account : m_accounts.records())
        loaded.push_back(TrackedAccount{account->POPAddress, account->POPusername});
    // Has to come before Open(), so that the tracker knows the loaded accounts when the database
    // is opened.
    m_tracker.setEarlierRowOwners(loaded);
    // A settings file that cannot be read ends the program: nothing is opened.
    if (!m_accounts.settingsUnreadable().isSet())
        m_tracker.Open(m_environment.executableFolder, m_environment.dataFolder);
}

// This body runs while every member is still alive, so the settings are written from an intact
// account store.
clsPOP::~clsPOP()
{
    WritePOPTransfers();
    m_popSock.Disconnect();
    m_smtpSock.Disconnect();
    m_tracker.Close();
}

// The flag is set first, so whatever the two calls below set off already finds the request to
// quit. The POP3 socket is cut at once, but SMTP is stopped through its client and not at the
// socket, because a message whose DATA has begun is still to be finished.
void clsPOP::Quit()
{
    m_quitRequested = true;
    m_popSock.Kill();
    m_smtp.Stop();
}

QByteArray clsPOP::SMTPServer() const { return smtpField(current(), &SMTPSettings::SMTPServer); }
void clsPOP::setSMTPServer(const QByteArray &value) { setSmtpField(current(), &SMTPSettings::SMTPServer, value); }

// The port is stored as text and checked on each read: "587" gives 587, while "70000" is a number
// but no port and gives 25.
qint32 clsPOP::SMTPPort() const
{
    const AccountRecord *a = current();
    if (!a)
        return kNoAccountSMTPPort;
    const auto port = Int32FromBytes(a->SMTPSettings.SMTPPort);
    return (port && IsPort(*port)) ? *port : kNoAccountSMTPPort;
}

// Stored as decimal text, the form SMTPPort() parses: 587 becomes "587". With 0 or 65536 the
// earlier text stays.
void clsPOP::setSMTPPort(qint32 value)
{
    if (IsPort(value))
        setSmtpField(current(), &SMTPSettings::SMTPPort, QByteArray::number(value));
}
bool clsPOP::SMTPAuthRequired() const { return smtpField(current(), &SMTPSettings::SMTPAuthRequired); }
void clsPOP::setSMTPAuthRequired(bool value) { setSmtpField(current(), &SMTPSettings::SMTPAuthRequired, value); }
QByteArray clsPOP::SMTPUsername() const { return smtpField(current(), &SMTPSettings::SMTPUsername); }
void clsPOP::setSMTPUsername(const QByteArray &value) { setSmtpField(current(), &SMTPSettings::SMTPUsername, value); }
QByteArray clsPOP::SMTPPassword() const { return smtpField(current(), &SMTPSettings::SMTPPassword); }
void clsPOP::setSMTPPassword(const QByteArray &value) { setSmtpField(current(), &SMTPSettings::SMTPPassword, value); }
// The explicit true is needed, as a value-initialised bool would be false.
bool clsPOP::SMTPUseDefault() const { return smtpField(current(), &SMTPSettings::SMTPUseDefault, true); }
void clsPOP::setSMTPUseDefault(bool value) { setSmtpField(current(), &SMTPSettings::SMTPUseDefault, value); }
bool clsPOP::POPSSL() const { return field(current(), &AccountRecord::POPSSL); }
void clsPOP::setPOPSSL(bool value) { setField(current(), &AccountRecord::POPSSL, value); }

QByteArray clsPOP::FriendlyName() const { return field(current(), &AccountRecord::FriendlyName); }
void clsPOP::setFriendlyName(const QByteArray &value) { setField(current(), &AccountRecord::FriendlyName, value); }
QByteArray clsPOP::POPAddress() const { return field(current(), &AccountRecord::POPAddress); }
void clsPOP::setPOPAddress(const QByteArray &value) { setField(current(), &AccountRecord::POPAddress, value); }
// Returned as stored, without a range check on reading; setPOPPort() does the checking.
qint32 clsPOP::POPPort() const { return field(current(), &AccountRecord::POPPort, kDefaultPOPPort); }

void clsPOP::setPOPPort(qint32 value)
{
    if (IsPort(value))
        setField(current(), &AccountRecord::POPPort, value);
}
QByteArray clsPOP::POPusername() const { return field(current(), &AccountRecord::POPusername); }
void clsPOP::setPOPusername(const QByteArray &value) { setField(current(), &AccountRecord::POPusername, value); }
QByteArray clsPOP::POPpassword() const { return field(current(), &AccountRecord::POPpassword); }
void clsPOP::setPOPpassword(const QByteArray &value) { setField(current(), &AccountRecord::POPpassword, value); }
bool clsPOP::POPCheckValidity() const { return field(current(), &AccountRecord::POPCheckValidity); }
void clsPOP::setPOPCheckValidity(bool value) { setField(current(), &AccountRecord::POPCheckValidity, value); }
// An interval means nothing without its time frame code: 2 with code 5 (weeks) is 14 days by
// GetTimeSpan. The setters store any code, and an unknown one spans 0 days.
qint16 clsPOP::checkInterval() const { return field(current(), &AccountRecord::checkInterval); }
void clsPOP::setcheckInterval(qint16 value) { setField(current(), &AccountRecord::checkInterval, value); }
qint16 clsPOP::checkTimeFrame() const { return field(current(), &AccountRecord::checkTimeFrame); }
void clsPOP::setcheckTimeFrame(qint16 value) { setField(current(), &AccountRecord::checkTimeFrame, value); }
qint16 clsPOP::deleteInterval() const { return field(current(), &AccountRecord::deleteInterval); }
void clsPOP::setdeleteInterval(qint16 value) { setField(current(), &AccountRecord::deleteInterval, value); }
qint16 clsPOP::deleteTimeFrame() const { return field(current(), &AccountRecord::deleteTimeFrame); }
void clsPOP::setdeleteTimeFrame(qint16 value) { setField(current(), &AccountRecord::deleteTimeFrame, value); }
QByteArray clsPOP::ForwardTo() const { return field(current(), &AccountRecord::ForwardTo); }
void clsPOP::setForwardTo(const QByteArray &value) { setField(current(), &AccountRecord::ForwardTo, value); }
QByteArray clsPOP::GlobalFailsafe() const { return field(current(), &AccountRecord::GlobalFailsafe); }
void clsPOP::setGlobalFailsafe(const QByteArray &value) { setField(current(), &AccountRecord::GlobalFailsafe, value); }
QByteArray clsPOP::DefaultSendFrom() const { return field(current(), &AccountRecord::DefaultSendFrom); }
void clsPOP::setDefaultSendFrom(const QByteArray &value) { setField(current(), &AccountRecord::DefaultSendFrom, value); }
bool clsPOP::GlobalForward() const { return field(current(), &AccountRecord::GlobalForward); }
void clsPOP::setGlobalForward(bool value) { setField(current(), &AccountRecord::GlobalForward, value); }

// The leading :: selects the free function, which the member of the same name would otherwise
// hide.
void clsPOP::SaveMailMessage(const AccountRecord &src, const QByteArray &Msg, const QString &FileName,
                             const QString &SaveFolder)
{
    ::SaveMailMessage(settings(), src, Msg, FileName, SaveFolder, m_environment.dataFolder);
}

// Only a newly added row gives true. Every other outcome gives false, and `error` is dropped here,
// so the caller cannot tell the reasons apart.
bool clsPOP::AddMessageID(const QByteArray &messageText, OleDate &receivedDate, const QByteArray &rawId)
{
    ErrorRecord error;
    return m_tracker.Record(TrackedAccount(), m_ids.IdOf(messageText, rawId), receivedDate, error)
           == MessageTracker::IdRecord::Added;
}

// Forms the id with the same IdOf() call and the same empty account as AddMessageID(), so both
// address the same row.
bool clsPOP::CheckMessageID(const QByteArray &messageText, OleDate &storedDate, const QByteArray &rawId)
{
    return m_tracker.Lookup(TrackedAccount(), m_ids.IdOf(messageText, rawId), storedDate)
           == MessageTracker::IdLookup::Found;
}

void clsPOP::Init(QTcpSocket *popSocket, QTcpSocket *smtpSocket)
{
    m_popSock.Init(popSocket);
    m_smtpSock.Init(smtpSocket);
}

// Without the leading :: this would call itself without end.
QByteArray clsPOP::DecodeBase64String(const QByteArray &str2Decode) { return ::DecodeBase64String(str2Decode); }
