#include "common/DataPath.h"
#include "common/Product.h"

#include <QDir>

namespace {
QString &dataPathValue()
{
    static QString value;
    return value;
}
}

const QString &DataPath() { return dataPathValue(); }

void SetDataPath(const QString &path) { dataPathValue() = path; }

QString DefaultDataPath()
{
    const QByteArray over = qgetenv("TIDEWELL_DATA_DIR");
    if (!over.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(over));
    return QStringLiteral("/var/lib/") + QLatin1String(ProductName);
}
