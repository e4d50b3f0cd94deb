#pragma once
#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <functional>

class FakeSystemctl;
class PeerProcess;
struct PopAccount;
class clsPOP;

// The program the build makes, started by tests as a peer.
inline const QString kProgramFile = QStringLiteral(TW_BINARY_DIR "/tidewell");

// The environment the program runs in under a test: its own data folder and
// settings store, the offscreen platform, and the fake systemctl first on its
// path, so that its start-up never asks the machine's own service manager.
QProcessEnvironment ProgramEnvironment(const QString &dataFolder, const QString &configHome,
                                       const FakeSystemctl &systemctl);

// Starts `program` (the built one by default) in that environment.
bool StartProgram(PeerProcess &process, const QString &dataFolder, const QString &configHome,
                  const FakeSystemctl &systemctl, const QString &program = kProgramFile);

// Writes the settings file into `dataFolder` the way the program writes it:
// `account` alone, collected every minute, HELO "tidewell.test"; `more`
// changes further settings before the file is written.
void WriteProgramSettings(const QString &dataFolder, const PopAccount &account,
                          const std::function<void(clsPOP &)> &more = {});

// Makes the settings file in `dataFolder` claim one account more than it
// holds, a damage the program says and keeps a copy of (it writes the file
// again only once a setting changes), and dates it a day back, so that a test
// can tell whether the program wrote it.
// Returns that time, or an invalid one when it could not be set.
QDateTime DateSettingsFileBack(const QString &dataFolder);
