#pragma once
#include <QString>

// Path helpers with "/" as the separator. Level 0 of an absolute path is the
// empty root, level 1 its first folder, and so on.
void CreateFolderPath(const QString &path); // callers test the folder afterwards
QString GetPathToLevel(const QString &path, qint16 level);
QString GetFileNameFromPath(const QString &path);
QString GetFolderFromPath(const QString &path);
