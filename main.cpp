#include "app/Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Main(QCoreApplication::applicationFilePath());
    return app.exec();
}
