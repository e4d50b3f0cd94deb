#include "app/Startup.h"
#include "app/CloseSignals.h"
#include "app/DialogPrompt.h"
#include "app/frmMain.h"
#include "common/DataPath.h"
#include "common/ErrorRecord.h"
#include "common/Product.h"
#include "logging/clsLogFile.h"
#include "service/ServiceExecutable.h"
#include "service/ServiceHandOver.h"

#include <QTextStream>
#include <exception>
#include <new>

QPointer<frmMain> MainForm;

namespace {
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

bool Main(const QString &executablePath)
{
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
        return false;
    }

    AppLog().AddLog(QLatin1String(ProductName) + QLatin1Char(' ') + ProductVersion() + QStringLiteral(" initialising"), 0);

    if (IsServiceMode(executablePath))
        AppLog().AddLog(QStringLiteral("Running in service mode"), 0);
    else
        HandOverFromService();

    // Before the window: a stop that comes while it loads is answered once
    // the event loop runs.
    CloseOnSignals([] {
        if (MainForm)
            MainForm->Stop();
    });
    MainForm = new frmMain();
    MainForm->setAttribute(Qt::WA_DeleteOnClose);
    try {
        MainForm->show();
    } catch (...) {
        ErrorRecord failure = ShowFailure(std::current_exception());
        AppLog().AddErrorLog(failure, QStringLiteral("Show main form"));
    }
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
        return false;
    }
    return true;
}
