#pragma once
#include <QPointer>
#include <QString>

class frmMain;

// Program-wide values owned by start-up. MainForm turns null when the window
// is gone (it deletes itself on close).
extern bool RestartServiceOnExit;
extern QPointer<frmMain> MainForm;

// Service mode: the executable's name without its extension is exactly "TWService".
bool IsServiceMode(const QString &executablePath);

// The start-up procedure: data folder, log, service hand-over, main window.
void Main(const QString &executablePath);
