#pragma once
#include <functional>

// SIGTERM (how systemd and a desktop session ask a program to end), SIGINT
// and SIGHUP (a closed terminal or a dropped SSH session) become stop
// requests of the main window, so that each ends as closing the window does,
// without waiting for a person.
// The signal handler only notes the signal and writes a byte into a socket
// pair; the event loop reads it and runs `closeRequest`, so nothing unsafe
// happens inside the handler.

// Catches the stop signals from here on, before the application object
// exists: a signal that comes while the program starts is kept for the
// start to answer. Once per process; later calls do nothing.
void CatchStopSignals();

// True once a stop signal has come.
bool StopSignalled();

// Runs `closeRequest` from the event loop for each stop signal, one that
// came before this call included. Needs the application object; catches the
// signals if that was not done yet. A later call replaces the request.
void CloseOnSignals(std::function<void()> closeRequest);
