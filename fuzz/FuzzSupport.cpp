/*
 * Shared groundwork of the fuzz targets: a muted log, and an abort that the fuzzer records as a
 * crash.
 */
#include "FuzzSupport.h"
#include "logging/clsLogFile.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

void SilenceLogForFuzzing()
{
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/tidewell-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so `folder` then names the new directory.
    if (mkdtemp(folder.data()))
        qputenv("XDG_CONFIG_HOME", folder);
    AppLog().setPath(QFile::decodeName(folder));
    AppLog().setLoggingEnabled(false);
}

void FuzzCheck(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}
