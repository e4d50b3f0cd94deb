#pragma once
#include <QString>

// The small per-user settings store (one group per section, text values) at
// ~/.config/Orvane/Tidewell.conf; XDG_CONFIG_HOME moves it.
QString SettingsStoreFile();
QString GetRegistryBaseKey();
QString RegReadValue(const QString &section, const QString &name);
qint32 RegReadLong(const QString &section, const QString &name, qint32 defaultValue);
// "true" (any case) or "1" is true,
// "false" (any case) or "0" false; anything else, or nothing, is `defaultValue`.
bool RegReadBool(const QString &section, const QString &name, bool defaultValue);
// The stored text without surrounding blanks; `defaultValue` when there is
// none or it is blank.
QString RegReadText(const QString &section, const QString &name, const QString &defaultValue);
bool RegWriteValue(const QString &section, const QString &name, const QString &text);
