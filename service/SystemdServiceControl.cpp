/*
 * Answers the service interface by asking systemctl. A service name first becomes a unit name,
 * empty if the name is unusable; QueryUnit then reads the unit's state, and a start or stop
 * request goes out only for a unit the manager knows. The machine argument is ignored, as the
 * manager asked is the one in the setup. Installing, removing and refreshing the copy are passed
 * on to free functions with the same setup.
 */
#include "service/SystemdServiceControl.h"
#include "common/DataPath.h"
#include "logging/clsLogFile.h"
#include "service/ServiceExecutable.h"
#include "service/ServiceInstall.h"

#include <QCoreApplication>

namespace {
// Answered: systemctl ran and said something; else the manager counts as
// unreachable.
struct UnitQuery {
    bool answered = false;
    UnitState state;
};

UnitQuery QueryUnit(const SystemdSetup &setup, const QString &unit)
{
    // An unusable name counts as answered with code 0, just like a unit that is not installed, and
    // no process is started for it.
    if (unit.isEmpty())
        return {true, {}};
    const SystemctlResult result =
        RunSystemctl(setup, {QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("LoadState,ActiveState"), unit});
    if (!result.succeeded())
        return {};
    // An unknown unit still lets "show" succeed, so it arrives here as a load state and not as a
    // failed call.
    return {true, ReadUnitState(result.output)};
}

// As a start or stop request does, let pending events run first.
void LetPendingEventsRun()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}
}

QString UnitNameFor(const QString &serviceName)
{
    // A name that systemctl could take for an option is no unit.
    if (serviceName.isEmpty() || !serviceName.front().isLetterOrNumber())
        return {};
    for (QChar c : serviceName) {
        // Dots, slashes, blanks and non-ASCII letters are refused, so "Tidewell" gives
        // tidewell.service while "a.b" gives an empty name.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'_')
            return {};
    }
    return serviceName.toLower() + QStringLiteral(".service");
}

SystemdServiceControl::SystemdServiceControl(SystemdSetup setup) : m_setup(std::move(setup)) {}

int SystemdServiceControl::GetServiceStatus(const QString &serviceName, const QString &)
{
    const UnitQuery query = QueryUnit(m_setup, UnitNameFor(serviceName));
    // The caller cannot tell an unreachable manager from a missing service; only the log line
    // does.
    if (!query.answered) {
        AppLog().AddLog(QStringLiteral("Failed to open Services Manager"), 0);
        return ServiceNotFound;
    }
    return query.state.code;
}

bool SystemdServiceControl::ServiceStart(const QString &serviceName, const QString &)
{
    LetPendingEventsRun();
    const QString unit = UnitNameFor(serviceName);
    const UnitQuery query = QueryUnit(m_setup, unit);
    if (!query.answered) {
        AppLog().AddLog(QStringLiteral("Failed to retrieve service information."), 0);
        return false;
    }
    if (query.state.code == ServiceNotFound) {
        AppLog().AddLog(QStringLiteral("Failed to retrieve service handle."), 0);
        return false;
    }
    // Unlike the stop, this waits for the start job, so the caller is blocked until systemd has
    // dealt with it or the setup's timeout ends the call.
    const SystemctlResult result = RunSystemctl(m_setup, {QStringLiteral("start"), unit});
    if (!result.succeeded()) {
        AppLog().AddLog(QStringLiteral("Failed to start service: ") + result.status(), 0);
        return false;
    }
    return true;
}

bool SystemdServiceControl::ServiceStop(const QString &serviceName, const QString &)
{
    LetPendingEventsRun();
    const QString unit = UnitNameFor(serviceName);
    const UnitQuery query = QueryUnit(m_setup, unit);
    if (!query.answered || query.state.code == ServiceNotFound)
        return false;
    // The stop is asked for, not waited for: the caller goes on at once.
    return RunSystemctl(m_setup, {QStringLiteral("stop"), QStringLiteral("--no-block"), unit}).succeeded();
}

bool SystemdServiceControl::IsServiceInstalled(const QString &serviceName, const QString &machine)
{
    // A stopped unit has code 1 and so counts as installed.
    return GetServiceStatus(serviceName, machine) > 0;
}

void SystemdServiceControl::UpdateServiceExecutable()
{
    ::UpdateServiceExecutable(m_setup.programFile, DataPath());
}

// No version is read: the number only says whether systemd is available, 5 for yes and 0 for no.
int SystemdServiceControl::GetWindowsVersion() { return SystemdAvailable(m_setup) ? 5 : 0; }

void SystemdServiceControl::InstallAsService() { ::InstallAsService(m_setup); }

void SystemdServiceControl::RemoveService() { ::RemoveService(m_setup); }
