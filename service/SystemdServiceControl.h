#pragma once
#include "service/ServiceControl.h"
#include "service/SystemctlRunner.h"

// The service manager is systemd: the service "Tidewell" is the unit
// tidewell.service in the scope of the effective user. Every call asks
// systemctl afresh; nothing is cached.
class SystemdServiceControl final : public IServiceControl {
public:
    explicit SystemdServiceControl(SystemdSetup setup = DefaultSystemdSetup());

    int GetServiceStatus(const QString &serviceName, const QString &machine) override;
    bool ServiceStop(const QString &serviceName, const QString &machine) override;
    bool ServiceStart(const QString &serviceName, const QString &machine) override;
    bool IsServiceInstalled(const QString &serviceName, const QString &machine) override;
    void UpdateServiceExecutable() override;
    int GetWindowsVersion() override;
    void InstallAsService() override;
    void RemoveService() override;

    const SystemdSetup &setup() const { return m_setup; }

private:
    SystemdSetup m_setup;
};

// The unit that stands for a service name: "Tidewell" is tidewell.service.
QString UnitNameFor(const QString &serviceName);
