/*
 * Stops a running service at desktop start-up and records that in one global flag, which the
 * second function reads at close to decide whether to start the service again.
 */
#include "service/ServiceHandOver.h"
#include "common/ComputerName.h"
#include "logging/clsLogFile.h"
#include "service/ServiceControl.h"

bool RestartServiceOnExit = false;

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
    // Done on both branches; after a stop request the old service may still be shutting down here,
    // since the stop is not waited for.
    service.UpdateServiceExecutable();
    AppLog().AddLog(QStringLiteral("Creating user interface"), 0);
}

void StartServiceOnExit()
{
    if (!RestartServiceOnExit)
        return;
    AppLog().AddLog(QStringLiteral("Starting Tidewell service"), 0);
    ServiceControl().ServiceStart(kServiceName, GetComputerName());
}
