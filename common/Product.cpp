/*
 * Joins the three TW_VERSION macros with dots: 1, 2 and 3 give "1.2.3".
 */
#include "common/Product.h"

QString ProductVersion()
{
    return QStringLiteral("%1.%2.%3").arg(TW_VERSION_MAJOR).arg(TW_VERSION_MINOR).arg(TW_VERSION_PATCH);
}
