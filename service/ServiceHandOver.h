#pragma once

// The hand-over between the desktop copy and the service: the desktop copy
// stops a running service at start and starts it again when it closes, so
// that only one of them collects mail at a time.

// When set, the closing control panel starts the service. Set by start-up
// when it stopped the service, and by a successful install.
extern bool RestartServiceOnExit;

// Desktop start-up: stops a running service (not waiting for it), refreshes
// the service copy, and logs each step.
void HandOverFromService();

// The control panel's close, after the engine is released: starts the
// service when RestartServiceOnExit is set.
void StartServiceOnExit();
