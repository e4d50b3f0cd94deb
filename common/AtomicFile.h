#pragma once
#include "common/ErrorRecord.h"

#include <QByteArray>
#include <QString>

// Replaces (or, without overwrite, only creates) `path` with `bytes` through a
// temporary file in the same folder, synced and renamed into place, so that a
// crash or a full disk leaves either the old file or the new one. The file is
// readable and writable by its owner only: it holds credentials.
ErrorRecord WriteFileAtomically(const QString &path, const QByteArray &bytes, bool overwrite = true);
