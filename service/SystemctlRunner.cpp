/*
 * Works out which systemd manager to talk to and runs systemctl against it as a blocking child
 * process with time limits. SystemdSetupFor settles scope, folders and program paths; RunSystemctl
 * takes that setup and turns the fate of the child into an outcome with exit code and output. A
 * result starts as NotStarted and changes only once the child has got further, so the early
 * returns need not set anything. The result's own methods then word it for the log.
 */
#include "service/SystemctlRunner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {
// Bounds the extra wait for a killed child to be reaped, which comes on top of the setup's
// timeout.
constexpr int kReapAfterKillMs = 2000;
}

SystemdSetup DefaultSystemdSetup() { return SystemdSetupFor(::geteuid() == 0); }

SystemdSetup SystemdSetupFor(bool root)
{
    SystemdSetup setup;
    setup.scope = root ? UnitScope::System : UnitScope::User;
    setup.systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    setup.unitFolder = root ? QStringLiteral("/etc/systemd/system")
                            : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                  QStringLiteral("/systemd/user");
    setup.runtimeMarker = QStringLiteral("/run/systemd/system");
    // Qt knows the program's path only once an application object exists; without one, programFile
    // stays empty.
    if (QCoreApplication::instance())
        setup.programFile = QCoreApplication::applicationFilePath();
    return setup;
}

bool SystemdAvailable(const SystemdSetup &setup)
{
    return !setup.systemctl.isEmpty() && QFileInfo(setup.systemctl).isExecutable() &&
           QFileInfo(setup.runtimeMarker).isDir();
}

QString SystemctlResult::status() const
{
    switch (outcome) {
    case Exited:
        return QString::number(exitCode);
    case NotStarted:
        return QStringLiteral("systemctl could not be started");
    case TimedOut:
        return QStringLiteral("systemctl did not answer in time");
    case Crashed:
        return QStringLiteral("systemctl crashed");
    }
    return {};
}

ErrorRecord SystemctlResult::error(const QStringList &arguments) const
{
    QString description = QStringLiteral("systemctl ") + arguments.join(u' ');
    // Only the first line of the error output is kept, so that a record stays a single line, as in
    // "systemctl start x.service: " followed by that line.
    const QString said = QString::fromLocal8Bit(errors).trimmed().section(u'\n', 0, 0);
    switch (outcome) {
    case Exited:
        return {exitCode, description + (said.isEmpty() ? QStringLiteral(" failed") : QStringLiteral(": ") + said)};
    case NotStarted:
        return {ENOENT, description + QStringLiteral(": could not be started")};
    case TimedOut:
        return {ETIMEDOUT, description + QStringLiteral(": no answer in time")};
    case Crashed:
        return {ECHILD, description + QStringLiteral(": crashed")};
    }
    return {};
}

SystemctlResult RunSystemctl(const SystemdSetup &setup, const QStringList &arguments)
{
    SystemctlResult result;
    if (setup.systemctl.isEmpty())
        return result;

    QStringList all;
    // Without this option systemctl would address the system manager.
    if (setup.scope == UnitScope::User)
        all << QStringLiteral("--user");
    all << QStringLiteral("--no-ask-password") << arguments;

    QProcess process;
    process.setProgram(setup.systemctl);
    process.setArguments(all);
    process.setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so that a call that overruns is killed together
    // with anything it started.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start();
    if (!process.waitForStarted(setup.timeoutMs))
        return result;
    const qint64 group = process.processId(); // not reaped, so not reused, until QProcess sees its end

    if (!process.waitForFinished(setup.timeoutMs)) {
        // The negative number addresses the whole group, whose id equals the child's because of
        // setsid(). The test for 0 matters: kill() with 0 would hit this program's own group.
        if (group > 0)
            ::kill(-pid_t(group), SIGKILL);
        process.waitForFinished(kReapAfterKillMs);
        result.outcome = SystemctlResult::TimedOut;
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = SystemctlResult::Crashed;
        return result;
    }
    result.outcome = SystemctlResult::Exited;
    result.exitCode = process.exitCode();
    return result;
}
