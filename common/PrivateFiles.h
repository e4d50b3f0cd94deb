#pragma once
#include "common/ErrorRecord.h"

#include <QString>

// What the program keeps in its data folder (mail, message ids, logs with
// message traffic) is its user's alone: folders it makes are 0700 and files
// it writes there 0600, set explicitly so that no umask widens them.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Gives an open file 0600.
ErrorRecord MakeOpenFilePrivate(int fd);
// Gives an existing file 0600 when others may read or write it (a file left
// by an earlier version); a missing file is no error.
ErrorRecord MakeFilePrivate(const QString &path);
