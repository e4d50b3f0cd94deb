#pragma once
#include <functional>

// SIGTERM (how systemd and a desktop session ask a program to end) and SIGINT
// become close requests of the main window. The signal handler only writes a
// byte into a socket pair; the event loop reads it and runs `closeRequest`,
// so nothing unsafe happens inside the handler. Installed once per process;
// a later call replaces the request.
void CloseOnSignals(std::function<void()> closeRequest);
