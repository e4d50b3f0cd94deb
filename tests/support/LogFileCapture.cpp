#include "LogFileCapture.h"
#include "logging/clsLogFile.h"

#include <QFile>

namespace {
constexpr int kStampWidth = 22; // "dd/mm/yyyy hh:mm:ss" and three blanks
}

LogFileCapture::LogFileCapture(qint16 level)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    clsLogFile &log = AppLog();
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
    QFile file(AppLog().FullFilename());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        QByteArray text = line;
        if (text.endsWith('\r'))
            text.chop(1);
        if (text.size() >= kStampWidth)
            out.append(QString::fromLatin1(text.mid(kStampWidth)));
    }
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
