#include "app/CommandLine.h"
#include "app/Startup.h"
#include "service/SystemdServiceControl.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Help, the version, the password command and a refused command line
    // start nothing: no window, no log, no collection.
    if (const std::optional<int> done = HandleCommandLine(argc, argv))
        return *done;
    QApplication app(argc, argv);
    SetServiceControl(std::make_unique<SystemdServiceControl>());
    if (!Main(QCoreApplication::applicationFilePath()))
        return 1;
    return app.exec();
}
