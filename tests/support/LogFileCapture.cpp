/*
 * Sends the program's log to a temporary folder and reads the file from disk again on each query,
 * so the answers follow what has been written so far and clear() works by deleting the file.
 */
#include "LogFileCapture.h"
#include "logging/clsLogFile.h"

#include <QFile>

LogFileCapture::LogFileCapture(qint16 level)
{
    clsLogFile &log = AppLog();
    // Read before setPath() replaces it, since the destructor puts this path back.
    m_previousPath = log.path();
    log.setPath(m_dir.path());
    log.setLoggingEnabled(true);
    log.setLogDetailLevel(level);
}

LogFileCapture::~LogFileCapture()
{
    AppLog().setPath(m_previousPath);
}

QStringList LogFileCapture::lines() const
{
    QStringList out;
    for (const QByteArray &text : LogTexts(ReadLogLines(AppLog().FullFilename())))
        out.append(QString::fromLatin1(text));
    return out;
}

bool LogFileCapture::anyStartsWith(const QString &prefix) const
{
    for (const QString &line : lines())
        if (line.startsWith(prefix))
            return true;
    return false;
}

void LogFileCapture::clear() const
{
    QFile::remove(AppLog().FullFilename());
}
