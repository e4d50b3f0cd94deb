#pragma once
#include "service/SystemctlRunner.h"

// Installing and removing the service "Tidewell", started from the Tools
// menu. Both tell the user the outcome in a message box.

// Copies the program to TWService in the data folder (with the stunnel
// template tw.conf beside it), writes tidewell.service to run that copy,
// reloads systemd and enables the unit. Sets RestartServiceOnExit, so that
// the closing control panel starts the new service.
void InstallAsService(const SystemdSetup &setup);

// Disables the unit, deletes its file, reloads systemd and deletes the
// service copy. A running service is not stopped.
void RemoveService(const SystemdSetup &setup);
