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

// What MoveNoReplace did. `error`: 0 when the file stands under `to`, else
// the errno (EEXIST: a file was there, and is left as it was).
// `sourceError`: the errno of removing `from` where the file reached `to`
// through a second name and the first could not be removed.
struct MoveResult {
    int error = 0;
    int sourceError = 0;
};

// Moves `from` to `to`, both in one folder, unless `to` exists, so that a
// file another process put there meanwhile is never replaced; then syncs
// the folder, so that the new name survives a power cut.
MoveResult MoveNoReplace(const QString &from, const QString &to);

// Removes a file: 0, else the errno.
int RemoveFile(const QString &path);

// Syncs the folder that holds `path`, so that a name made or removed in it
// survives a power cut.
void SyncFolderOf(const QString &path);

// System calls behind MoveNoReplace and RemoveFile that a test makes fail
// with the errno it gives (0: the call runs), as a file system that lacks
// one does; in force while the object lives.
struct FileCallFaults {
    int renameNoReplace = 0; // renameat2 with RENAME_NOREPLACE
    int link = 0;
    int rename = 0;
    int unlink = 0;
};
class ScopedFileCallFaults {
public:
    explicit ScopedFileCallFaults(const FileCallFaults &faults);
    ~ScopedFileCallFaults();
    ScopedFileCallFaults(const ScopedFileCallFaults &) = delete;
    ScopedFileCallFaults &operator=(const ScopedFileCallFaults &) = delete;

private:
    FileCallFaults m_before;
};

// The time the sweep below compares file times with: the system's, in
// seconds since 1970, unless a test moves it on.
qint64 SweepClockNow();
// Moves the sweep's clock on by `seconds` while the object lives (tests).
class ScopedSweepClockShift {
public:
    explicit ScopedSweepClockShift(qint64 seconds);
    ~ScopedSweepClockShift();
    ScopedSweepClockShift(const ScopedSweepClockShift &) = delete;
    ScopedSweepClockShift &operator=(const ScopedSweepClockShift &) = delete;

private:
    qint64 m_before;
};

// How long a work file must stand unchanged before a sweep removes it.
inline constexpr qint64 kLeftoverAgeSeconds = 24 * 60 * 60;

// Removes the files in `folder` whose name `pattern` matches and that have
// not changed for kLeftoverAgeSeconds: work files whose writer was killed.
// A writer that is not visible from here (another pid namespace, another
// machine sharing the folder) may still be writing a younger one, so the
// pid in a name proves nothing. Reads the folder without a file information
// object per entry. 0, else the errno of the first file that could not go.
int RemoveLeftoverFiles(const QString &folder, const QRegularExpression &pattern);
