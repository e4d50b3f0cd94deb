/*
 * Caches Qt's machine host name, so a later rename goes unseen.
 */
#include "common/ComputerName.h"

#include <QSysInfo>

QString GetComputerName()
{
    static const QString name = QSysInfo::machineHostName();
    return name;
}
