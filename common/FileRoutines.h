#pragma once
#include "common/ErrorRecord.h"

#include <QString>

class QRegularExpression;

// Path helpers with "/" as the separator. Level 0 of an absolute path is the
// empty root, level 1 its first folder, and so on.
// Makes the folder and every missing one above it, each owner-only (0700);
// the failure of the first level that could not be made, if any (callers may
// test the folder instead).
ErrorRecord CreateFolderPath(const QString &path);
QString GetPathToLevel(const QString &path, qint16 level);
QString GetFileNameFromPath(const QString &path);
QString GetFolderFromPath(const QString &path);

// Moves `from` to `to` unless `to` exists, in one step, so that a file
// another process put there meanwhile is never replaced; where the file
// system lacks the flag a hard link does the same. 0, else the errno
// (EEXIST: `to` is there).
int MoveNoReplace(const QString &from, const QString &to);

// Whether process `pid` is still running (one of another user included).
bool ProcessRunning(qint64 pid);

// Removes the files in `folder` whose name `pattern` matches and whose
// first capture, a process id, names a process that no longer runs: the work
// files a killed process left behind. Reads the folder without a file
// information object per entry.
void RemoveFilesOfDeadProcesses(const QString &folder, const QRegularExpression &pattern);
