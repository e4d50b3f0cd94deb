#pragma once
#include <QFileDevice>
#include <QString>

// The service copy of the program and keeping it current.

// The MD5 digest of a file's bytes as 32 lower-case hexadecimal digits; the
// empty text for a file that is missing, unreadable or empty.
QString GetFileMD5(const QString &path);

// Why a folder is not a safe home for a program the service manager runs
// (empty when it is): it and every folder above it must be owned by root or
// by the installing user, and be writable by nobody else unless sticky.
QString FolderSafetyProblem(const QString &folder);

// Service mode: the executable's name without its extension is exactly the
// service copy's name (letter case counts).
bool IsServiceMode(const QString &executablePath);

// The service copy that exists: TWService beside the running program, else
// in the data folder; empty when there is neither.
QString ExistingServiceCopy(const QString &programFile, const QString &dataPath);

// Refreshes the existing service copy from the running program when their
// digests differ, and logs what it did. The new copy is written beside the
// old one and renamed over it: a running copy keeps its file, and the next
// start finds the whole new one.
void UpdateServiceExecutable(const QString &programFile, const QString &dataPath);

// The copy's permissions: its owner alone reads, writes and runs it.
inline constexpr QFileDevice::Permissions kServiceCopyPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser | QFileDevice::ExeUser;
