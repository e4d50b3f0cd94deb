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

// What start-up, the main window and its menus need of the service manager.
// The program installs the systemd backend; the default one stands for a
// machine without a service manager, and tests install their own.
class IServiceControl {
public:
    virtual ~IServiceControl() = default;
    virtual int GetServiceStatus(const QString &serviceName, const QString &machine) = 0;
    virtual bool ServiceStop(const QString &serviceName, const QString &machine) = 0;
    virtual bool ServiceStart(const QString &serviceName, const QString &machine) = 0;
    virtual bool IsServiceInstalled(const QString &serviceName, const QString &machine) = 0;
    virtual void UpdateServiceExecutable() = 0;
    // 5 where a service manager runs the machine, 0 where none does; 4 or
    // more offers the service menu entries.
    virtual int GetWindowsVersion() { return 0; }
    // The Tools menu's two entries; each reports to the user by message box.
    virtual void InstallAsService() {}
    virtual void RemoveService() {}
};

// The process-wide backend; tests install their own.
IServiceControl &ServiceControl();
void SetServiceControl(std::unique_ptr<IServiceControl> backend);
