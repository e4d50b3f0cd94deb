#pragma once
#include "common/ErrorRecord.h"
#include "service/UnitFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where and how the service layer reaches systemd. The program takes the
// default for its effective user; tests point every field at fakes.
struct SystemdSetup {
    UnitScope scope = UnitScope::System;
    QString systemctl;     // the program; empty when none was found
    QString unitFolder;    // where tidewell.service is written
    QString runtimeMarker; // a folder that exists while systemd manages the machine
    QString programFile;   // the running program, source of the service copy
    int timeoutMs = 20000; // the longest one systemctl call may block
};

// Root: the system manager and /etc/systemd/system. Anyone else: the user's
// own manager and $XDG_CONFIG_HOME/systemd/user.
SystemdSetup SystemdSetupFor(bool root);
SystemdSetup DefaultSystemdSetup(); // for the effective user

// systemctl found and systemd running: what install, removal and the
// version check ask for.
bool SystemdAvailable(const SystemdSetup &setup);

struct SystemctlResult {
    enum Outcome { Exited, NotStarted, TimedOut, Crashed };
    Outcome outcome = NotStarted;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;

    bool succeeded() const { return outcome == Exited && exitCode == 0; }
    // What failed, for the log: the exit status, or why there is none.
    QString status() const;
    // The failure as an error record naming the command.
    ErrorRecord error(const QStringList &arguments) const;
};

// Runs systemctl in the setup's scope, never asking for a password and with
// nothing on its input. Blocks without running the event loop, at most the
// setup's bound; a call still running then is killed with all it started.
SystemctlResult RunSystemctl(const SystemdSetup &setup, const QStringList &arguments);
