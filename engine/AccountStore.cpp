#include "engine/AccountStore.h"
#include "common/AtomicFile.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

namespace {
QString joinPath(const QString &folder, const QString &name) { return folder + QLatin1Char('/') + name; }
}

AccountStore::AccountStore(QString programFolder, QString dataFolder, LegacyValueReader legacyValue)
    : m_programFolder(std::move(programFolder)), m_dataFolder(std::move(dataFolder)),
      m_legacyValue(std::move(legacyValue))
{
    readSettingsFile();
}

void AccountStore::setCurrentNumber(qint16 value)
{
    if (value >= 1 && value <= accountCount())
        m_current = value;
}

AccountRecord *AccountStore::current() { return record(m_current).get(); }

const AccountRecord *AccountStore::current() const { return record(m_current).get(); }

std::shared_ptr<AccountRecord> AccountStore::record(qint16 number) const
{
    return (number >= 1 && number <= accountCount()) ? m_accounts[size_t(number - 1)] : nullptr;
}

bool AccountStore::listed(const AccountHandle &acc) const
{
    return std::any_of(m_accounts.begin(), m_accounts.end(), [&](const auto &a) { return a == acc; });
}

bool AccountStore::addAccount()
{
    if (m_holds > 0 || accountCount() == std::numeric_limits<qint16>::max())
        return false;
    auto account = std::make_shared<AccountRecord>();
    account->POPPort = kDefaultPOPPort;
    account->SMTPSettings.SMTPUseDefault = true;
    m_accounts.push_back(std::move(account));
    m_current = accountCount();
    return true;
}

void AccountStore::removeCurrent()
{
    if (m_current < 1 || accountCount() < 1)
        return;
    if (accountCount() == 1) {
        m_accounts.clear();
        m_current = 0;
        return;
    }
    // A running session keeps its own handle on the record; the list lets go at once.
    m_accounts.erase(m_accounts.begin() + (m_current - 1));
    if (m_current > accountCount())
        m_current = accountCount();
    if (m_holds > 0)
        SetStatus(QStringLiteral("Waiting until accounts can be updated..."), true);
}

QString AccountStore::settingsFileName()
{
    if (!m_iniFilename.isEmpty())
        return m_iniFilename;
    const QString name = QLatin1String(kSettingsFileName);
    const QString target = joinPath(m_dataFolder, name);
    if (m_dataFolder != m_programFolder) {
        // Older installations kept the file beside the program: copy it over once.
        QFile old(joinPath(m_programFolder, name));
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

void AccountStore::readSettingsFile()
{
    m_accounts.clear();
    m_current = 0;
    m_readWhole = false;
    QFile file(settingsFileName());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    SettingsReadReport report;
    for (AccountRecord &record : ReadSettingsText(bytes, m_settings, m_legacyValue, &report))
        m_accounts.push_back(std::make_shared<AccountRecord>(std::move(record)));
    m_readWhole = !readFailed && report.readWhole();
    if (!m_accounts.empty())
        m_current = 1;
    if (report.damaged())
        keepDamagedFile(bytes, report);
}

// The next save writes the file from what could be read: the file as it was
// is kept beside it first, under a name no later start reuses.
void AccountStore::keepDamagedFile(const QByteArray &bytes, const SettingsReadReport &report)
{
    const QString path = settingsFileName();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    const ErrorRecord error = WriteFileAtomically(copy, bytes, false);

    QString line = QStringLiteral("Settings file ") + path + QStringLiteral(" not read as it stands");
    QStringList notes;
    if (report.damagedLine > 0)
        notes.append(QStringLiteral("reading stopped at line ") + QString::number(report.damagedLine));
    for (const AccountLeftOut &account : report.leftOut)
        notes.append(account.text());
    for (const PeriodCorrection &correction : report.corrections)
        notes.append(correction.text());
    line += QStringLiteral(": ") + notes.join(QStringLiteral("; "));
    if (error.isSet())
        line += QStringLiteral("; the file as it was could not be kept as ") + copy + QStringLiteral(": ")
                + error.description;
    else
        line += QStringLiteral("; the file as it was is kept as ") + copy;
    AppLog().AddLog(line, 0);
}

void AccountStore::writeSettingsFile()
{
    const ErrorRecord error = WriteFileAtomically(settingsFileName(), WriteSettingsText(m_settings, m_accounts));
    if (error.isSet())
        AppLog().AddErrorLog(error, QStringLiteral("Write POP account to disk"));
}
