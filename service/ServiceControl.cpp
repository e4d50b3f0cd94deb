/*
 * Holds the process's one service backend. Until another is set, a default answers that finds no
 * service and fails each stop or start.
 */
#include "service/ServiceControl.h"

namespace {
class NotInstalledService final : public IServiceControl {
public:
    int GetServiceStatus(const QString &, const QString &) override { return ServiceNotFound; }
    bool ServiceStop(const QString &, const QString &) override { return false; }
    bool ServiceStart(const QString &, const QString &) override { return false; }
    bool IsServiceInstalled(const QString &, const QString &) override { return false; }
    void UpdateServiceExecutable() override {}
};

// Built at first use, so it is ready even for a caller that runs during static initialization.
std::unique_ptr<IServiceControl> &backend()
{
    static std::unique_ptr<IServiceControl> value = std::make_unique<NotInstalledService>();
    return value;
}
}

IServiceControl &ServiceControl() { return *backend(); }

// Null brings the default back, so there is always a backend to return. The old one is destroyed
// here: references taken from ServiceControl() before are then invalid.
void SetServiceControl(std::unique_ptr<IServiceControl> replacement)
{
    backend() = replacement ? std::move(replacement) : std::make_unique<NotInstalledService>();
}
