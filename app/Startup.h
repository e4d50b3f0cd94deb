#pragma once
#include <QString>

class frmMain;

// Program-wide values owned by start-up.
extern bool RestartServiceOnExit;
extern frmMain *MainForm;

// Service mode: the executable's name without its extension is exactly "TWService".
bool IsServiceMode(const QString &executablePath);

// The start-up procedure: data folder, log, service hand-over, main window.
void Main(const QString &executablePath);
