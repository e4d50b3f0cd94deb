#pragma once
#include "service/ServiceHandOver.h"

#include <QPointer>
#include <QString>

class frmMain;

// The main window, owned by start-up. It turns null when the window is gone
// (it deletes itself on close).
extern QPointer<frmMain> MainForm;

// The start-up procedure: data folder, log, service hand-over, main window.
// False when the data folder cannot be used: that is said on standard error
// and in a box, and the program must end with a failure status.
bool Main(const QString &executablePath);
