#include "app/Startup.h"
#include "app/CloseSignals.h"
#include "app/CommandLine.h"
#include "app/DialogPrompt.h"
#include "app/frmMain.h"
#include "common/DataPath.h"
#include "common/ErrorRecord.h"
#include "common/Product.h"
#include "logging/clsLogFile.h"
#include "service/ServiceExecutable.h"
#include "service/ServiceHandOver.h"
#include "service/SystemdServiceControl.h"

#include <QApplication>
#include <QTextStream>
#include <exception>
#include <new>

QPointer<frmMain> MainForm;
std::function<void(StartStep)> StartStepReached;

namespace {
void Reach(StartStep step)
{
    if (StartStepReached)
        StartStepReached(step);
}

// The close of a start that a stop signal ended before the window: nothing
// was read, so nothing is written.
StartOutcome CloseBeforeWindow()
{
    StartServiceOnExit(); // the service this start stopped runs again
    AppLog().AddLog(QLatin1String(ProductName) + QStringLiteral(" closed."), 0);
    return StartOutcome::Closed;
}

// The failure that showing the window raised, as a number and a description.
ErrorRecord ShowFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc &) {
        return {7, QStringLiteral("Out of memory")};
    } catch (const std::exception &e) {
        return {51, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {51, QStringLiteral("Internal error")};
    }
}
}

StartOutcome Main(const QString &executablePath)
{
    // A stop that comes once the window is there closes it from the event
    // loop; one before that is answered at the steps below.
    CloseOnSignals([] {
        if (MainForm)
            MainForm->Stop();
        else
            RejectOpenDialogs(); // a box of the start, before the window
    });
    QTextStream err(stderr);
    const ErrorRecord dataFolderProblem = SetUpDataPath(DataPathInputs::ofThisProcess(), err);
    AppLog().setPath(DataPath());

    // Boxes show only where a person can answer them.
    static DialogPrompt dialogs;
    if (HasDisplay())
        SetPrompt(&dialogs);

    // Without its folder the program would run on with no log, settings or
    // tracking: a service manager and a user must both see that it failed.
    if (dataFolderProblem.isSet()) {
        MsgBox(PromptRequest{QLatin1String(ProductName),
                             QStringLiteral("The data folder ") + DataPath() + QStringLiteral(" cannot be used: ")
                                 + dataFolderProblem.description,
                             PromptIcon::Critical, PromptButtons::Ok, PromptAnswer::Ok});
        return StartOutcome::Failed;
    }

    AppLog().AddLog(QLatin1String(ProductName) + QLatin1Char(' ') + ProductVersion() + QStringLiteral(" initialising"), 0);
    Reach(StartStep::DataFolderReady);
    if (StopSignalled())
        return CloseBeforeWindow();

    if (IsServiceMode(executablePath))
        AppLog().AddLog(QStringLiteral("Running in service mode"), 0);
    else
        HandOverFromService();
    Reach(StartStep::ServiceHandedOver);
    if (StopSignalled())
        return CloseBeforeWindow();

    // A stop that comes while the window loads is answered once the event
    // loop runs.
    MainForm = new frmMain();
    MainForm->setAttribute(Qt::WA_DeleteOnClose);
    try {
        MainForm->show();
    } catch (...) {
        ErrorRecord failure = ShowFailure(std::current_exception());
        AppLog().AddErrorLog(failure, QStringLiteral("Show main form"));
    }
    Reach(StartStep::WindowShown);
    // A settings file that is there but cannot be read: running on would
    // collect nothing and replace it with an empty one at close.
    if (MainForm && !MainForm->settingsProblem().isEmpty()) {
        const QString problem = MainForm->settingsProblem();
        err << ProductName << ": the " << problem << Qt::endl;
        AppLog().AddLog(QStringLiteral("The ") + problem, 0);
        MainForm->hide();
        MsgBox(PromptRequest{QLatin1String(ProductName), QStringLiteral("The ") + problem,
                             PromptIcon::Critical, PromptButtons::Ok, PromptAnswer::Ok});
        delete MainForm;
        StartServiceOnExit(); // the service this start stopped runs again
        return StartOutcome::Failed;
    }
    return StartOutcome::Running;
}

int RunProgram(int argc, char *argv[])
{
    // Help, the version, the password command and a refused command line
    // start nothing: no window, no log, no collection. Ctrl+C ends them as
    // it ends any command.
    if (const std::optional<int> done = HandleCommandLine(argc, argv))
        return *done;
    // From here a stop signal is a request to close, never a sudden end.
    CatchStopSignals();
    Reach(StartStep::CommandLineRead);
    QApplication app(argc, argv);
    Reach(StartStep::ApplicationMade);
    SetServiceControl(std::make_unique<SystemdServiceControl>());
    switch (Main(QCoreApplication::applicationFilePath())) {
    case StartOutcome::Running:
        return QApplication::exec();
    case StartOutcome::Closed:
        return 0;
    case StartOutcome::Failed:
        break;
    }
    return 1;
}
