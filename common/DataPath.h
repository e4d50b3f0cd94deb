#pragma once
#include "common/ErrorRecord.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

class QTextStream;

// The program-data folder: settings file, logs, archive default, tracking
// database, stunnel configurations, service copy. Set once at start-up.
const QString &DataPath();
void SetDataPath(const QString &path);

// What the choice of the data folder depends on.
struct DataPathInputs {
    uid_t effectiveUser = 0;
    std::function<QByteArray(const char *name)> variable; // one environment variable, empty when unset
    QString home;                                         // the user's home folder

    static DataPathInputs ofThisProcess();
};

// The folder that the service and the desktop copy of one owner share:
// TIDEWELL_DATA_DIR when set; else /var/lib/Tidewell for root; else
// $XDG_DATA_HOME/Tidewell, or ~/.local/share/Tidewell when XDG_DATA_HOME is
// unset or not an absolute path. Any other user cannot make folders under
// /var/lib.
QString ChooseDataPath(const DataPathInputs &inputs);
QString DefaultDataPath(); // for this process

// Makes the folder with its parents and checks that the program can write
// in it; the failure says why not.
ErrorRecord PrepareDataFolder(const QString &path);

// Start-up's data folder: chosen, made and checked. A folder that cannot be
// made or written is said in one line on `err`, with the folder and the
// reason, and returned: without it the program has no log, no settings file
// and no tracking database.
ErrorRecord SetUpDataPath(const DataPathInputs &inputs, QTextStream &err);
