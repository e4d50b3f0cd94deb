#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// What the program was asked to do on its command line.
enum class ProgramAction { Start, ShowHelp, ShowVersion, SetPOPServerPassword, Refuse };

struct CommandLineChoice {
    ProgramAction action = ProgramAction::Start;
    QString error; // for Refuse: one line, without the program's name
};

// `arguments` without the program's name. At most one option; anything the
// program does not know is refused rather than taken as "start".
CommandLineChoice ParseCommandLine(const QStringList &arguments);

// "Tidewell" and the version.
QString VersionText();

// The short help: the options, the environment variables the program reads,
// and where its data folder, log and settings store are.
QString UsageText(const QString &dataFolder, const QString &settingsStore);

// Answers help, version, the password command and a refused command line
// before anything is started. Returns the exit code, or nothing when the
// program is to start.
std::optional<int> HandleCommandLine(int argc, char *argv[]);
