#include "app/Startup.h"
#include "service/SystemdServiceControl.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SetServiceControl(std::make_unique<SystemdServiceControl>());
    Main(QCoreApplication::applicationFilePath());
    return app.exec();
}
