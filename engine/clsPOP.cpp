#include "engine/clsPOP.h"
#include "common/AtomicFile.h"
#include "common/Cp1252.h"
#include "common/DataPath.h"
#include "common/NumberText.h"
#include "common/SettingsStore.h"
#include "engine/PopSession.h"
#include "engine/TimeFrame.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

namespace {
const QString kLegacySection = QStringLiteral("SMTP Server");
constexpr qint32 kNewAccountPOPPort = 110;
constexpr qint16 kNoAccountSMTPPort = 25;

template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F m_f;
};

template <typename T>
T get(const AccountRecord *a, T AccountRecord::*field, T none = T())
{
    return a ? a->*field : none;
}

template <typename T>
void set(AccountRecord *a, T AccountRecord::*field, const T &value)
{
    if (a)
        a->*field = value;
}

template <typename T>
T getSMTP(const AccountRecord *a, T SMTPSettings::*field, T none = T())
{
    return a ? a->SMTPSettings.*field : none;
}

template <typename T>
void setSMTP(AccountRecord *a, T SMTPSettings::*field, const T &value)
{
    if (a)
        a->SMTPSettings.*field = value;
}

QString joinPath(const QString &folder, const QString &name) { return folder + QLatin1Char('/') + name; }
}

MessageTracker &IPopSession::Tracker(clsPOP &engine) { return engine.m_tracker; }
clsWinsock &IPopSession::POPSocket(clsPOP &engine) { return engine.m_popSock; }
SslTunnel &IPopSession::Tunnel(clsPOP &engine) { return engine.m_tunnel; }

bool IPopSession::ForwardGlobalMailbox(clsPOP &engine, const AccountRecord &src, const QByteArray &Msg,
                                       const QByteArray &domain, const QByteArray &failsafe, QByteArray &Sender,
                                       const SMTPSettings &smtp, const QByteArray &uID, QByteArray &strFailCode)
{
    return engine.ForwardGlobalMailbox(src, Msg, domain, failsafe, Sender, smtp, uID, strFailCode);
}

clsPOP::clsPOP() : clsPOP(Environment{}) {}

clsPOP::Environment clsPOP::Environment::orReal() const
{
    Environment e = *this;
    if (e.executableFolder.isEmpty())
        e.executableFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    if (!e.legacyValue)
        e.legacyValue = [](const QString &name) { return UnicodeToCp1252(RegReadValue(kLegacySection, name)); };
    if (!e.clock)
        e.clock = &Clock::System();
    return e;
}

clsPOP::clsPOP(const Environment &environment)
    : m_environment(environment.orReal()), m_tracker(*m_environment.clock)
{
    m_tunnel.setProgramFolder(m_environment.executableFolder);
    m_popSession = std::make_shared<PopSession>();

    m_settings.DebugSaveMessages = false;
    ReadPOPTransfers();
    m_batchRunning = false;
    m_tracker.Open(m_environment.executableFolder, DataPath());
}

clsPOP::~clsPOP()
{
    WritePOPTransfers();
    m_popSock.Disconnect();
    m_smtpSock.Disconnect();
    m_tracker.Close();
}

AccountRecord *clsPOP::current()
{
    return (m_index >= 1 && m_index <= count()) ? m_accounts[size_t(m_index - 1)].get() : nullptr;
}

const AccountRecord *clsPOP::current() const
{
    return (m_index >= 1 && m_index <= count()) ? m_accounts[size_t(m_index - 1)].get() : nullptr;
}

QByteArray clsPOP::SMTPServer() const { return getSMTP(current(), &SMTPSettings::SMTPServer); }
void clsPOP::setSMTPServer(const QByteArray &value) { setSMTP(current(), &SMTPSettings::SMTPServer, value); }

qint16 clsPOP::SMTPPort() const
{
    const AccountRecord *a = current();
    if (!a)
        return kNoAccountSMTPPort;
    const auto port = Int16FromBytes(a->SMTPSettings.SMTPPort);
    return (port && *port != 0) ? *port : kNoAccountSMTPPort;
}

void clsPOP::setSMTPPort(qint16 value) { setSMTP(current(), &SMTPSettings::SMTPPort, QByteArray::number(value)); }
bool clsPOP::SMTPAuthRequired() const { return getSMTP(current(), &SMTPSettings::SMTPAuthRequired); }
void clsPOP::setSMTPAuthRequired(bool value) { setSMTP(current(), &SMTPSettings::SMTPAuthRequired, value); }
QByteArray clsPOP::SMTPUsername() const { return getSMTP(current(), &SMTPSettings::SMTPUsername); }
void clsPOP::setSMTPUsername(const QByteArray &value) { setSMTP(current(), &SMTPSettings::SMTPUsername, value); }
QByteArray clsPOP::SMTPPassword() const { return getSMTP(current(), &SMTPSettings::SMTPPassword); }
void clsPOP::setSMTPPassword(const QByteArray &value) { setSMTP(current(), &SMTPSettings::SMTPPassword, value); }
bool clsPOP::SMTPUseDefault() const { return getSMTP(current(), &SMTPSettings::SMTPUseDefault, true); }
void clsPOP::setSMTPUseDefault(bool value) { setSMTP(current(), &SMTPSettings::SMTPUseDefault, value); }
bool clsPOP::POPSSL() const { return get(current(), &AccountRecord::POPSSL); }
void clsPOP::setPOPSSL(bool value) { set(current(), &AccountRecord::POPSSL, value); }

void clsPOP::setIndex(qint16 value)
{
    if (value >= 1 && value <= count())
        m_index = value;
}

AccountHandle clsPOP::Account(qint16 number) const
{
    return (number >= 1 && number <= count()) ? m_accounts[size_t(number - 1)] : nullptr;
}

QByteArray clsPOP::FriendlyName() const { return get(current(), &AccountRecord::FriendlyName); }
void clsPOP::setFriendlyName(const QByteArray &value) { set(current(), &AccountRecord::FriendlyName, value); }
QByteArray clsPOP::POPAddress() const { return get(current(), &AccountRecord::POPAddress); }
void clsPOP::setPOPAddress(const QByteArray &value) { set(current(), &AccountRecord::POPAddress, value); }
qint16 clsPOP::POPPort() const { return qint16(get(current(), &AccountRecord::POPPort, kNewAccountPOPPort)); }
void clsPOP::setPOPPort(qint16 value) { set(current(), &AccountRecord::POPPort, qint32(value)); }
QByteArray clsPOP::POPusername() const { return get(current(), &AccountRecord::POPusername); }
void clsPOP::setPOPusername(const QByteArray &value) { set(current(), &AccountRecord::POPusername, value); }
QByteArray clsPOP::POPpassword() const { return get(current(), &AccountRecord::POPpassword); }
void clsPOP::setPOPpassword(const QByteArray &value) { set(current(), &AccountRecord::POPpassword, value); }
bool clsPOP::POPCheckValidity() const { return get(current(), &AccountRecord::POPCheckValidity); }
void clsPOP::setPOPCheckValidity(bool value) { set(current(), &AccountRecord::POPCheckValidity, value); }
qint16 clsPOP::checkInterval() const { return get(current(), &AccountRecord::checkInterval); }
void clsPOP::setcheckInterval(qint16 value) { set(current(), &AccountRecord::checkInterval, value); }
qint16 clsPOP::checkTimeFrame() const { return get(current(), &AccountRecord::checkTimeFrame); }
void clsPOP::setcheckTimeFrame(qint16 value) { set(current(), &AccountRecord::checkTimeFrame, value); }
qint16 clsPOP::deleteInterval() const { return get(current(), &AccountRecord::deleteInterval); }
void clsPOP::setdeleteInterval(qint16 value) { set(current(), &AccountRecord::deleteInterval, value); }
qint16 clsPOP::deleteTimeFrame() const { return get(current(), &AccountRecord::deleteTimeFrame); }
void clsPOP::setdeleteTimeFrame(qint16 value) { set(current(), &AccountRecord::deleteTimeFrame, value); }
QByteArray clsPOP::ForwardTo() const { return get(current(), &AccountRecord::ForwardTo); }
void clsPOP::setForwardTo(const QByteArray &value) { set(current(), &AccountRecord::ForwardTo, value); }
QByteArray clsPOP::GlobalFailsafe() const { return get(current(), &AccountRecord::GlobalFailsafe); }
void clsPOP::setGlobalFailsafe(const QByteArray &value) { set(current(), &AccountRecord::GlobalFailsafe, value); }
QByteArray clsPOP::DefaultSendFrom() const { return get(current(), &AccountRecord::DefaultSendFrom); }
void clsPOP::setDefaultSendFrom(const QByteArray &value) { set(current(), &AccountRecord::DefaultSendFrom, value); }
bool clsPOP::GlobalForward() const { return get(current(), &AccountRecord::GlobalForward); }
void clsPOP::setGlobalForward(bool value) { set(current(), &AccountRecord::GlobalForward, value); }

bool clsPOP::AddAccount()
{
    if (m_listHolds > 0 || count() == std::numeric_limits<qint16>::max())
        return false;
    auto account = std::make_shared<AccountRecord>();
    account->POPPort = kNewAccountPOPPort;
    account->SMTPSettings.SMTPUseDefault = true;
    m_accounts.push_back(std::move(account));
    m_index = count();
    return true;
}

void clsPOP::DeleteAccount()
{
    if (m_index < 1 || count() < 1)
        return;
    if (count() == 1) {
        m_accounts.clear();
        m_index = 0;
        return;
    }
    // A running session keeps its own handle on the record; the list lets go at once.
    m_accounts.erase(m_accounts.begin() + (m_index - 1));
    if (m_index > count())
        m_index = count();
    if (m_listHolds > 0)
        SetStatus(QStringLiteral("Waiting until accounts can be updated..."), true);
}

bool clsPOP::listed(const AccountHandle &acc) const
{
    return std::any_of(m_accounts.begin(), m_accounts.end(), [&](const auto &a) { return a == acc; });
}

void clsPOP::TransferPOPMessages(const std::shared_ptr<AccountRecord> &acc, IStatusPanel *statuscontrol)
{
    if (m_quitRequested)
        return;
    // A copy, so that the session object outlives a replacement made inside its waits.
    const std::shared_ptr<IPopSession> session = m_popSession;
    if (!session)
        return;
    m_sessionRunning = true;
    ++m_listHolds;
    ScopeExit release([this] {
        --m_listHolds;
        m_sessionRunning = false;
    });
    session->TransferPOPMessages(*this, acc, statuscontrol);
}

void clsPOP::TransferAllPOP(IStatusPanel *statuscontrol)
{
    if (m_transferAllEntries > 0 || m_sessionRunning)
        return;
    m_batchRunning = true;
    ++m_transferAllEntries;
    ScopeExit done([this] {
        m_transferAllEntries = 0;
        m_batchRunning = false;
    });

    // The accounts as the pass began: one deleted during an earlier session
    // of this pass is skipped, and renumbering moves no account past its turn.
    const AccountList pass = m_accounts;
    for (const auto &acc : pass) {
        if (!listed(acc))
            continue;
        const OleDate start = now();
        OleDate cutoff = start.addDays(-GetTimeSpan(acc->checkInterval, acc->checkTimeFrame));
        if (acc->checkTimeFrame == 0 || acc->checkInterval == 0) {
            cutoff = start;
            acc->LastChecked = start;
        }
        if (acc->LastChecked.isNull() || acc->LastChecked < cutoff) {
            TransferPOPMessages(acc, statuscontrol);
            acc->LastChecked = now();
        }
        if (m_quitRequested)
            break;
    }
}

void clsPOP::TransferActivePOP(IStatusPanel *statuscontrol)
{
    if (m_sessionRunning || m_transferActiveEntries > 0)
        return;
    m_batchRunning = true;
    ++m_transferActiveEntries;
    ScopeExit done([this] {
        m_transferActiveEntries = 0;
        m_batchRunning = false;
    });

    if (m_index < 1 || m_index > count())
        return;
    const std::shared_ptr<AccountRecord> acc = m_accounts[size_t(m_index - 1)];
    TransferPOPMessages(acc, statuscontrol);
    acc->LastChecked = now();
}

QString clsPOP::POPIniFilename()
{
    if (!m_iniFilename.isEmpty())
        return m_iniFilename;
    const QString name = QLatin1String(kSettingsFileName);
    const QString target = joinPath(DataPath(), name);
    const QString programFolder = m_environment.executableFolder;
    if (DataPath() != programFolder) {
        // Older installations kept the file beside the program: copy it over once.
        QFile old(joinPath(programFolder, name));
        if (old.exists() && !QFileInfo::exists(target)) {
            ErrorRecord error;
            if (old.open(QIODevice::ReadOnly))
                error = WriteFileAtomically(target, old.readAll(), false);
            else
                error = ErrorRecord{qint32(old.error()), old.errorString()};
            if (error.isSet())
                AppLog().AddErrorLog(error, QStringLiteral("POPIniFilename"));
        }
    }
    m_iniFilename = target;
    AppLog().AddLog(QStringLiteral("Settings file being used is: ") + target, 4);
    return target;
}

void clsPOP::ReadPOPTransfers()
{
    m_accounts.clear();
    m_index = 0;
    QFile file(POPIniFilename());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    for (AccountRecord &record : ReadSettingsText(file.readAll(), m_settings, m_environment.legacyValue))
        m_accounts.push_back(std::make_shared<AccountRecord>(std::move(record)));
    if (!m_accounts.empty())
        m_index = 1;
}

void clsPOP::WritePOPTransfers()
{
    const ErrorRecord error = WriteFileAtomically(POPIniFilename(), WriteSettingsText(m_settings, m_accounts));
    if (error.isSet())
        AppLog().AddErrorLog(error, QStringLiteral("Write POP account to disk"));
}

void clsPOP::SaveMailMessage(const AccountRecord &src, const QByteArray &Msg, const QString &FileName,
                             const QString &SaveFolder)
{
    ::SaveMailMessage(m_settings, src, Msg, FileName, SaveFolder, DataPath());
}

void clsPOP::Init(QTcpSocket *popSocket, QTcpSocket *smtpSocket)
{
    m_popSock.Init(popSocket);
    m_smtpSock.Init(smtpSocket);
}
