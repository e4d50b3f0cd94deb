/*
 * Plugs a test object into the program's log as its list and status target, so that rows arrive
 * through insertTop() and status texts through setText(), and collects them in two string lists
 * that the counting methods search.
 */
#include "LogCapture.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

LogCapture::LogCapture(qint16 level)
{
    qputenv("TIDEWELL_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
    AppLog().setPath(m_dir.path());
    AppLog().setLoggingEnabled(true);
    AppLog().setLogDetailLevel(level);
    AppLog().ListBoxControl(this);
    SetStatusTarget(this);
}

LogCapture::~LogCapture()
{
    AppLog().unbind(this);
    // Another status target may have been set since; only our own is withdrawn, so no pointer to
    // this dying object stays behind.
    if (StatusTarget() == this)
        SetStatusTarget(nullptr);
}

void LogCapture::clear()
{
    lines.clear();
    statuses.clear();
}

int LogCapture::countLines(const QString &text) const
{
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(text); }));
}

int LogCapture::countStatuses(const QString &text) const
{
    return int(std::count_if(statuses.cbegin(), statuses.cend(), [&](const QString &s) { return s.contains(text); }));
}

bool LogCapture::anyStartsWith(const QString &prefix) const
{
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.startsWith(prefix); });
}

void LogCapture::insertTop(const QString &row)
{
    // "10:20:30 Ready" is kept as "Ready". A row without a space is kept whole, since indexOf()
    // then gives -1 and mid() starts at 0.
    lines << row.mid(row.indexOf(QLatin1Char(' ')) + 1); // drop "hh:mm:ss "
}

void LogCapture::setText(const QString &text)
{
    m_status = text;
    statuses << text;
}
