#pragma once
#include "service/ServiceHandOver.h"

#include <QPointer>
#include <QString>

class frmMain;

// The main window, owned by start-up. It turns null when the window is gone
// (it deletes itself on close).
extern QPointer<frmMain> MainForm;

// The start-up procedure: data folder, log, service hand-over, main window.
void Main(const QString &executablePath);
