#include "common/SettingsStore.h"
#include "common/Cp1252.h"
#include "common/FileRoutines.h"
#include "common/NumberText.h"
#include "common/Product.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
QSettings openStore() { return QSettings(SettingsStoreFile(), QSettings::IniFormat); }

// A value longer than this reads as missing: the program never writes one,
// so it was put there by hand or by something else.
constexpr int kMaxValueBytes = 254;
}

QString SettingsStoreFile()
{
    // Named in full: QSettings would pick "Tidewell.ini" for IniFormat.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
           + QLatin1String(CompanyName) + QLatin1Char('/') + QLatin1String(ProductName) + QStringLiteral(".conf");
}

QString GetRegistryBaseKey()
{
    return QStringLiteral("SOFTWARE\\%1\\%2").arg(QLatin1String(CompanyName), QLatin1String(ProductName));
}

QString RegReadValue(const QString &section, const QString &name)
{
    QSettings store = openStore();
    const QVariant value = store.value(section + QLatin1Char('/') + name);
    if (!value.isValid())
        return {};
    const QString text = value.toString();
    if (UnicodeToCp1252(text).size() > kMaxValueBytes)
        return {};
    return text;
}

qint32 RegReadLong(const QString &section, const QString &name, qint32 defaultValue)
{
    const QString text = RegReadValue(section, name);
    if (text.isEmpty())
        return defaultValue;
    return ToInt32(text).value_or(0);
}

bool RegReadBool(const QString &section, const QString &name, bool defaultValue)
{
    // "1" and "0" as well: the usual form in hand-edited INI files, and what
    // QSettings itself reads as true and false.
    const QString text = RegReadValue(section, name).toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

QString RegReadText(const QString &section, const QString &name, const QString &defaultValue)
{
    const QString text = RegReadValue(section, name).trimmed();
    return text.isEmpty() ? defaultValue : text;
}

bool RegWriteValue(const QString &section, const QString &name, const QString &text)
{
    // QSettings would make missing folders readable by everyone; the store
    // holds the POP server's password hash.
    CreateFolderPath(QFileInfo(SettingsStoreFile()).path());
    QSettings store = openStore();
    store.setValue(section + QLatin1Char('/') + name, text);
    store.sync();
    return store.status() == QSettings::NoError;
}
