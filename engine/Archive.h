#pragma once
#include "common/ProgramFiles.h"
#include "engine/AccountRecord.h"
#include "engine/SettingsFile.h"

#include <QByteArray>
#include <QString>

// The archive file name of a message: its normalised id and ".eml". An id too
// long for a file name keeps its first part and adds the SHA-256 digest of the
// whole id, so the name fits in 255 bytes and is the same in every session.
QString ArchiveFileName(QByteArrayView normalisedId);

// An account's archive subfolder: its friendly name, else "host-user", made
// into one folder name so that no account setting reaches outside the archive.
QString ArchiveSubfolderName(const AccountRecord &account);

// The folder that receives the account's archive files. An empty folder
// setting means `dataPath`/`saveFolder`, with the account's subfolder inside
// it when subfolders are on.
QString ArchiveFolder(const EngineSettings &settings, const AccountRecord &account, const QString &saveFolder,
                      const QString &dataPath);

// Writes `msg` byte for byte as `fileName` (a normalised message id and
// ".eml", a plain file name) into the account's archive folder, creating the
// folder with its parents. Does nothing when archiving is off; an existing file
// is never touched; failures are only logged. The file appears under its name
// only whole: it is written under a temporary name in the same folder first
// (".archive-<pid>-<hex>"); one that has not changed for a day is removed by
// a later write into that folder.
void SaveMailMessage(const EngineSettings &settings, const AccountRecord &src, const QByteArray &msg,
                     const QString &fileName, const QString &saveFolder, const QString &dataPath);
