#pragma once
#include <QString>

// The program-data folder: settings file, logs, archive default, tracking
// database, stunnel configurations, service copy. Set once at start-up.
const QString &DataPath();
void SetDataPath(const QString &path);

// /var/lib/Tidewell, or the folder named by TIDEWELL_DATA_DIR when set.
QString DefaultDataPath();
