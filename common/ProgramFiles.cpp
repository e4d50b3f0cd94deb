/*
 * Tries two places for the template and returns the first that is a file, so the copy beside the
 * program wins.
 */
#include "common/ProgramFiles.h"

#include <QDir>
#include <QFileInfo>

QString TunnelTemplateFile(const QString &programFolder)
{
    for (const QString &candidate : {programFolder + u'/' + kTunnelTemplateName,
                                     programFolder + QStringLiteral("/../share/tidewell/") + kTunnelTemplateName}) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return {};
}
