/*
 * Points XDG_CONFIG_HOME at a temporary folder for an object's lifetime, and splits log files into
 * lines that tests can compare.
 */
#include "support/IsolatedSettings.h"

#include <QFile>

IsolatedSettings::IsolatedSettings()
    : m_saved(qgetenv("XDG_CONFIG_HOME")), m_wasSet(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
}

IsolatedSettings::~IsolatedSettings()
{
    // A variable set to nothing differs from an unset one, and the saved bytes alone cannot tell
    // them apart.
    if (m_wasSet)
        qputenv("XDG_CONFIG_HOME", m_saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString IsolatedSettings::file() const { return m_dir.path() + QStringLiteral("/Orvane/Tidewell.conf"); }

QByteArrayList ReadLogLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    QByteArrayList lines;
    qsizetype start = 0;
    // Only CR LF ends a line: "a\r\nb" gives "a" and "b", while "a\r\n" gives just "a".
    for (qsizetype end; (end = all.indexOf("\r\n", start)) >= 0; start = end + 2)
        lines.append(all.mid(start, end - start));
    if (start < all.size())
        lines.append(all.mid(start)); // an unterminated tail shows up as its own line
    return lines;
}

QByteArrayList LogTexts(const QByteArrayList &lines)
{
    constexpr int kStampWidth = 22; // "dd/mm/yyyy hh:mm:ss" and three blanks
    QByteArrayList texts;
    // A line no longer than the stamp gives an empty text.
    for (const QByteArray &line : lines)
        texts.append(line.mid(kStampWidth));
    return texts;
}
