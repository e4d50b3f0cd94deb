#pragma once
#include <QString>
#include <memory>

// Service states as the control manager reports them.
enum ServiceState : int {
    ServiceNotFound = 0,
    ServiceStopped = 1,
    ServiceStarting = 2,
    ServiceStopping = 3,
    ServiceRunning = 4,
};

inline const QString kServiceName = QStringLiteral("Tidewell");

// What start-up and the main window need of the service manager. The systemd
// backend comes with the service subsystem; until then the default reports
// "not installed".
class IServiceControl {
public:
    virtual ~IServiceControl() = default;
    virtual int GetServiceStatus(const QString &serviceName, const QString &machine) = 0;
    virtual bool ServiceStop(const QString &serviceName, const QString &machine) = 0;
    virtual bool ServiceStart(const QString &serviceName, const QString &machine) = 0;
    virtual bool IsServiceInstalled(const QString &serviceName, const QString &machine) = 0;
    virtual void UpdateServiceExecutable() = 0;
    // 5 where systemd manages the machine, else 0; the service entries of the
    // window are offered from 4 on.
    virtual int GetWindowsVersion() { return 0; }
};

// The process-wide backend; tests install their own.
IServiceControl &ServiceControl();
void SetServiceControl(std::unique_ptr<IServiceControl> backend);
