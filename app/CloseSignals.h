#pragma once
#include <functional>

// SIGTERM (how systemd and a desktop session ask a program to end), SIGINT
// and SIGHUP (a closed terminal or a dropped SSH session) become stop
// requests of the main window, so that each ends as closing the window does,
// without waiting for a person.
// The signal handler only writes a byte into a socket pair; the event loop
// reads it and runs `closeRequest`, so nothing unsafe happens inside the
// handler. Installed once per process; a later call replaces the request.
void CloseOnSignals(std::function<void()> closeRequest);
