#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>

// The service's artefacts under systemd, as pure text: the unit file, the
// quoting its values need, and the reading of the manager's state.

// The system manager for root, a user's own manager for anyone else.
enum class UnitScope { System, User };

inline const QString kUnitFileName = QStringLiteral("tidewell.service");
// Long enough for the close-down wait of a transfer in progress, whose wait
// for the reply to the end of a message's data alone may take 10 minutes.
inline constexpr int kStopTimeoutSeconds = 720;

using EnvironmentList = QList<QPair<QString, QString>>;

// One value of a unit file setting as a single double-quoted word: systemd
// takes "\" and '"' as escapes, "%" as a specifier, and control characters
// only in escaped form.
QString SystemdQuoted(const QString &value);

// Why `path` cannot be the unit's program (empty when it can): it must be
// absolute and free of what systemd refuses in a program path (quotes,
// backslashes, control characters) or expands in a command line ("$").
QString UnitProgramProblem(const QString &path);

// What the service must see of the installing copy's environment, so that
// both use one data folder and one settings store: no display, HOME, and the
// folder variables that are set.
EnvironmentList ServiceEnvironment(const QProcessEnvironment &installer);

// The text of tidewell.service for `program` (absolute, free of problems).
QString UnitFileText(UnitScope scope, const QString &program, const EnvironmentList &environment);

// The manager's state codes: 0 not installed (or unreadable), 1 stopped,
// 2 starting, 3 stopping, 4 running; from `systemctl show -p LoadState,ActiveState`.
struct UnitState {
    bool readable = false; // both properties present and known
    int code = 0;
};
UnitState ReadUnitState(const QByteArray &showOutput);
