/*
 * Installs and removes the systemd unit and reports the outcome in a message box. Installing is a
 * chain of steps that each hand back an ErrorRecord: a set record ends the chain, and only a
 * complete chain sets RestartServiceOnExit. Removal instead carries on past failed steps, logs
 * them, and judges the result by whether the unit file is gone. Both first ask whether systemd is
 * usable and return before changing anything if it is not.
 */
#include "service/ServiceInstall.h"
#include "common/AtomicFile.h"
#include "common/DataPath.h"
#include "common/ProgramFiles.h"
#include "logging/clsLogFile.h"
#include "platform/Prompt.h"
#include "service/ServiceExecutable.h"
#include "service/ServiceHandOver.h"
#include "service/UnitFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <cerrno>

namespace {
constexpr QFileDevice::Permissions kReadableByAll =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
    QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool SystemdPresent(const SystemdSetup &setup)
{
    if (SystemdAvailable(setup))
        return true;
    MsgBox(QStringLiteral("systemd and systemctl are required\r\nfor this functionality to work."),
           PromptButtons::Ok, QStringLiteral("Required files missing"), PromptIcon::Information);
    return false;
}

ErrorRecord RunStep(const SystemdSetup &setup, const QStringList &arguments)
{
    const SystemctlResult result = RunSystemctl(setup, arguments);
    return result.succeeded() ? ErrorRecord() : result.error(arguments);
}

void LogIfFailed(const ErrorRecord &failure, const QString &prefix)
{
    if (failure.isSet())
        AppLog().AddErrorLog(failure, prefix);
}

ErrorRecord RemoveFile(const QString &path)
{
    QFile file(path);
    // The error number is inferred after the failed removal: a file that is still there gives
    // EACCES whatever the actual cause, a missing one gives ENOENT.
    if (file.remove())
        return {};
    return {file.exists() ? EACCES : ENOENT, path + QStringLiteral(": ") + file.errorString()};
}

// Every step up to the enabled unit; the first failure ends it, and what was
// done before stays.
ErrorRecord InstallUnit(const SystemdSetup &setup)
{
    const QString copy = DataPath() + u'/' + kServiceCopyName;
    // Checked before anything is written, because this path ends up in ExecStart: a data folder
    // with "$" in its name ends the installation with EINVAL and nothing changed.
    if (const QString problem = UnitProgramProblem(copy); !problem.isEmpty())
        return {EINVAL, problem};
    // The manager runs the copy as its owner (root, for the system unit).
    if (const QString problem = FolderSafetyProblem(DataPath()); !problem.isEmpty())
        return {EPERM, problem};
    if (ErrorRecord failure = CopyFileAtomically(setup.programFile, copy, kServiceCopyPermissions); failure.isSet())
        return failure;

    const QString templateSource = TunnelTemplateFile(QFileInfo(setup.programFile).path());
    const QString templateCopy = DataPath() + u'/' + kTunnelTemplateName;
    // Skipped when there is no template to copy, and when the program already runs from the data
    // folder, where source and copy are the same file.
    if (!templateSource.isEmpty() && QFileInfo(templateSource) != QFileInfo(templateCopy)) {
        if (ErrorRecord failure = CopyFileAtomically(templateSource, templateCopy, kReadableByAll); failure.isSet())
            return failure;
    }

    if (!QDir().mkpath(setup.unitFolder))
        return {EACCES, setup.unitFolder + QStringLiteral(": cannot create the folder")};
    const QString text =
        UnitFileText(setup.scope, copy, ServiceEnvironment(QProcessEnvironment::systemEnvironment()));
    const QString unitFile = setup.unitFolder + u'/' + kUnitFileName;
    if (ErrorRecord failure = WriteFileAtomically(unitFile, text.toUtf8(), true, kReadableByAll); failure.isSet())
        return {failure.number, unitFile + QStringLiteral(": ") + failure.description};

    // Makes the manager read the new text; for a unit it had already loaded it would otherwise go
    // on with the old one.
    if (ErrorRecord failure = RunStep(setup, {QStringLiteral("daemon-reload")}); failure.isSet())
        return failure;
    // Enabling only arranges for later starts through the WantedBy target; nothing runs yet.
    return RunStep(setup, {QStringLiteral("enable"), kUnitFileName});
}
}

void InstallAsService(const SystemdSetup &setup)
{
    if (!SystemdPresent(setup))
        return;
    if (ErrorRecord failure = InstallUnit(setup); failure.isSet()) {
        AppLog().AddErrorLog(failure, QStringLiteral("InstallAsService"));
        MsgBox(QStringLiteral("Failed to create Tidewell service application"), PromptButtons::Ok,
               QStringLiteral("Information"), PromptIcon::Warning);
        return;
    }
    // A failed installation returns before this and leaves the flag as it was, so a service
    // stopped at start-up is still started again at close.
    RestartServiceOnExit = true;
    AppLog().AddLog(QStringLiteral("Tidewell service installed"), 0);
    MsgBox(QStringLiteral("Tidewell service installed successfully"), PromptButtons::Ok,
           QStringLiteral("Information"), PromptIcon::Information);
}

void RemoveService(const SystemdSetup &setup)
{
    if (!SystemdPresent(setup))
        return;
    const QString prefix = QStringLiteral("Uninstall Tidewell service");
    const QString unitFile = setup.unitFolder + u'/' + kUnitFileName;

    // The enablement links go first, while the unit file they point to still exists.
    LogIfFailed(RunStep(setup, {QStringLiteral("disable"), kUnitFileName}), prefix);
    if (QFileInfo::exists(unitFile))
        LogIfFailed(RemoveFile(unitFile), prefix);
    LogIfFailed(RunStep(setup, {QStringLiteral("daemon-reload")}), prefix);

    const QString besideProgram = QFileInfo(setup.programFile).path() + u'/' + kServiceCopyName;
    // A copy beside the program takes precedence over the one in the data folder, and just one of
    // them is deleted. When neither exists, RemoveFile gives ENOENT, which is logged but does not
    // count as a failed removal.
    const QString copy = QFileInfo::exists(besideProgram) ? besideProgram : DataPath() + u'/' + kServiceCopyName;
    LogIfFailed(RemoveFile(copy), prefix);

    // A unit file that is still there is a service that is still installed.
    if (QFileInfo::exists(unitFile)) {
        MsgBox(QStringLiteral("Failed to remove Tidewell service"), PromptButtons::Ok, QStringLiteral("Information"),
               PromptIcon::Warning);
        return;
    }
    MsgBox(QStringLiteral("Tidewell service uninstalled successfully"), PromptButtons::Ok,
           QStringLiteral("Information"), PromptIcon::Information);
    AppLog().AddLog(QStringLiteral("Tidewell service uninstalled"), 0);
}
