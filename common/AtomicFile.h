#pragma once
#include "common/ErrorRecord.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Readable and writable by its owner alone: for files that hold credentials.
inline constexpr QFileDevice::Permissions kOwnerReadWrite =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Replaces (or, without overwrite, only creates) `path` with `bytes` through a
// temporary file in the same folder, synced, given `permissions` and renamed
// into place, so that a crash or a full disk leaves either the old file or
// the new one, and a program still running from the old file keeps it. A
// failure gives the system's number and description.
ErrorRecord WriteFileAtomically(const QString &path, const QByteArray &bytes, bool overwrite = true,
                                QFileDevice::Permissions permissions = kOwnerReadWrite);

// The same with the bytes of the file `source`, read a piece at a time so
// that a large program needs no more memory than one piece. The source is
// read to its end before anything is renamed. A failure's description begins
// with the file it concerns, the source or the target.
ErrorRecord CopyFileAtomically(const QString &source, const QString &target, QFileDevice::Permissions permissions);
