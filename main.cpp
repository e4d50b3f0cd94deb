#include "app/Startup.h"
#include "popserver/SetPasswordCommand.h"
#include "service/SystemdServiceControl.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (IsSetPOPServerPasswordCommand(argc, argv))
        return RunSetPOPServerPassword(argc, argv); // before any window: no display needed
    QApplication app(argc, argv);
    SetServiceControl(std::make_unique<SystemdServiceControl>());
    Main(QCoreApplication::applicationFilePath());
    return app.exec();
}
