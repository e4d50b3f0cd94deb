#include "app/Startup.h"
#include "app/frmMain.h"
#include "common/ComputerName.h"
#include "common/DataPath.h"
#include "common/FileRoutines.h"
#include "common/Product.h"
#include "logging/clsLogFile.h"
#include "service/ServiceControl.h"

#include <QFileInfo>

bool RestartServiceOnExit = false;
frmMain *MainForm = nullptr;

bool IsServiceMode(const QString &executablePath)
{
    return QFileInfo(executablePath).completeBaseName() == QLatin1String("TWService");
}

void Main(const QString &executablePath)
{
    SetDataPath(DefaultDataPath());
    CreateFolderPath(DataPath());
    AppLog().setPath(DataPath());
    const QString product = QLatin1String(ProductName);
    AppLog().AddLog(product + QLatin1Char(' ') + ProductVersion() + QStringLiteral(" initialising"), 0);

    if (IsServiceMode(executablePath)) {
        AppLog().AddLog(QStringLiteral("Running in service mode"), 0);
    } else {
        AppLog().AddLog(QStringLiteral("Checking for Tidewell service"), 0);
        IServiceControl &service = ServiceControl();
        if (service.GetServiceStatus(kServiceName, GetComputerName()) == ServiceRunning) {
            AppLog().AddLog(QStringLiteral("Sending STOP to Tidewell service"), 4);
            service.ServiceStop(kServiceName, GetComputerName());
            RestartServiceOnExit = true;
        } else {
            AppLog().AddLog(QStringLiteral("Tidewell service not found or not running"), 4);
        }
        service.UpdateServiceExecutable();
        AppLog().AddLog(QStringLiteral("Creating user interface"), 0);
    }

    MainForm = new frmMain();
    MainForm->setAttribute(Qt::WA_DeleteOnClose);
    MainForm->show();
}
