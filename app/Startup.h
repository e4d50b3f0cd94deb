#pragma once
#include "service/ServiceHandOver.h"

#include <QPointer>
#include <QString>
#include <functional>

class frmMain;

// The main window, owned by start-up. It turns null when the window is gone
// (it deletes itself on close).
extern QPointer<frmMain> MainForm;

// The steps of the program's start, in order. A stop signal that comes before
// one of the later steps is answered there.
enum class StartStep {
    CommandLineRead,   // stop signals caught; no application object yet
    ApplicationMade,   // the application object exists
    DataFolderReady,   // the log writes to the data folder
    ServiceHandedOver, // a running service was stopped (desktop copy)
    WindowShown,       // the window is shown and has read the settings file
};

// Called as the start reaches each step; tests raise a signal there.
extern std::function<void(StartStep)> StartStepReached;

enum class StartOutcome {
    Running, // the window is up: the event loop runs the program
    Closed,  // a stop signal ended the start with the program's close: status 0
    Failed,  // the data folder or the settings file cannot be used: status 1
};

// The start-up procedure: data folder, log, service hand-over, main window.
// A data folder that cannot be used is said on standard error and in a box.
// A stop signal that came before the window ends the start at the next step
// with the program's normal close, before the settings file is read.
StartOutcome Main(const QString &executablePath);

// The whole program: the command line, the start, the event loop. Returns
// the exit status.
int RunProgram(int argc, char *argv[]);
