#pragma once
#include "common/ErrorRecord.h"

#include <QString>

// Path helpers with "/" as the separator. Level 0 of an absolute path is the
// empty root, level 1 its first folder, and so on.
// Makes the folder and every missing one above it, each owner-only (0700);
// the failure of the first level that could not be made, if any (callers may
// test the folder instead).
ErrorRecord CreateFolderPath(const QString &path);
QString GetPathToLevel(const QString &path, qint16 level);
QString GetFileNameFromPath(const QString &path);
QString GetFolderFromPath(const QString &path);
