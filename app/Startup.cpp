#include "app/Startup.h"
#include "app/CloseSignals.h"
#include "app/DialogPrompt.h"
#include "app/frmMain.h"
#include "common/ComputerName.h"
#include "common/DataPath.h"
#include "common/ErrorRecord.h"
#include "common/FileRoutines.h"
#include "common/Product.h"
#include "logging/clsLogFile.h"
#include "service/ServiceControl.h"

#include <QFileInfo>
#include <exception>
#include <new>

bool RestartServiceOnExit = false;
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

void HandOverFromService()
{
    AppLog().AddLog(QStringLiteral("Checking for Tidewell service"), 0);
    IServiceControl &service = ServiceControl();
    if (service.GetServiceStatus(kServiceName, GetComputerName()) == ServiceRunning) {
        AppLog().AddLog(QStringLiteral("Sending STOP to Tidewell service"), 4);
        service.ServiceStop(kServiceName, GetComputerName());
        RestartServiceOnExit = true; // whatever the stop request's outcome
    } else {
        AppLog().AddLog(QStringLiteral("Tidewell service not found or not running"), 4);
    }
    service.UpdateServiceExecutable();
    AppLog().AddLog(QStringLiteral("Creating user interface"), 0);
}
}

bool IsServiceMode(const QString &executablePath)
{
    return QFileInfo(executablePath).completeBaseName() == QLatin1String("TWService");
}

void Main(const QString &executablePath)
{
    SetDataPath(DefaultDataPath());
    CreateFolderPath(DataPath());
    AppLog().setPath(DataPath());
    AppLog().AddLog(QLatin1String(ProductName) + QLatin1Char(' ') + ProductVersion() + QStringLiteral(" initialising"), 0);

    if (IsServiceMode(executablePath))
        AppLog().AddLog(QStringLiteral("Running in service mode"), 0);
    else
        HandOverFromService();

    // Boxes show only where a person can answer them.
    static DialogPrompt dialogs;
    if (HasDisplay())
        SetPrompt(&dialogs);

    MainForm = new frmMain();
    MainForm->setAttribute(Qt::WA_DeleteOnClose);
    try {
        MainForm->show();
    } catch (...) {
        ErrorRecord failure = ShowFailure(std::current_exception());
        AppLog().AddErrorLog(failure, QStringLiteral("Show main form"));
    }
    CloseOnSignals([] {
        if (MainForm)
            MainForm->close();
    });
}
