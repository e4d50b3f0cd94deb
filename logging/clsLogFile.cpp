#include "logging/clsLogFile.h"
#include "common/Cp1252.h"
#include "common/OleDate.h"
#include "common/Product.h"
#include "logging/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <vector>

namespace {
const QString kSection = QStringLiteral("Logging");
const QString kRotatedInfix = QStringLiteral(" Log ending ");
constexpr int kMaxListRows = 101;
}

clsLogFile::clsLogFile()
{
    m_enabled = RegReadBool(kSection, QStringLiteral("Enabled"), true);
    m_path = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    m_fileName = QLatin1String(ProductName);
    const qint32 level = RegReadLong(kSection, QStringLiteral("Level"), 0);
    m_level = (level >= std::numeric_limits<qint16>::min() && level <= std::numeric_limits<qint16>::max())
                  ? qint16(level)
                  : qint16(0);
    m_maxTotalFileSize = RegReadLong(kSection, QStringLiteral("MaxTotalSize"), 52428800);
    m_maxFileSize = RegReadLong(kSection, QStringLiteral("MaxFileSize"), 1048576);
}

void clsLogFile::setLogDetailLevel(qint16 level)
{
    m_level = level;
    RegWriteValue(kSection, QStringLiteral("Level"), QString::number(level));
}

void clsLogFile::setMaxFileSize(qint32 bytes)
{
    m_maxFileSize = bytes;
    RegWriteValue(kSection, QStringLiteral("MaxFileSize"), QString::number(bytes));
}

void clsLogFile::setMaxTotalFileSize(qint32 bytes)
{
    m_maxTotalFileSize = bytes;
    RegWriteValue(kSection, QStringLiteral("MaxTotalSize"), QString::number(bytes));
}

void clsLogFile::setLoggingEnabled(bool enabled)
{
    m_enabled = enabled;
    RegWriteValue(kSection, QStringLiteral("Enabled"), enabled ? QStringLiteral("True") : QStringLiteral("False"));
}

void clsLogFile::ListBoxControl(IActivityList *list)
{
    if (list)
        m_list = list;
}

void clsLogFile::panelControl(IStatusPanel *panel)
{
    if (panel)
        m_panel = panel;
}

void clsLogFile::unbind(const void *mirror)
{
    if (m_list == mirror)
        m_list = nullptr;
    if (m_panel == mirror)
        m_panel = nullptr;
}

void clsLogFile::setPath(const QString &folder) { m_path = folder; }

QString clsLogFile::FullFilename() const
{
    QString full = m_path;
    if (!full.endsWith(QLatin1Char('/')))
        full += QLatin1Char('/');
    return full + m_fileName + QStringLiteral(".log");
}

void clsLogFile::AddLog(const QByteArray &logText, qint16 LogLevel)
{
    if (LogLevel > m_level || !m_enabled)
        return;
    AddLog(Cp1252ToUnicode(logText), LogLevel);
}

void clsLogFile::AddLog(const QString &logText, qint16 LogLevel)
{
    if (LogLevel > m_level || !m_enabled)
        return;
    qsizetype end = logText.size();
    while (end > 0 && (logText.at(end - 1) == u'\r' || logText.at(end - 1) == u'\n'))
        --end;
    const QString text = logText.left(end);
    const OleDate now = OleDate::now();

    if (m_list) {
        if (m_list->count() > kMaxListRows - 1)
            m_list->removeLast();
        m_list->insertTop(now.format(kListRowStamp) + QLatin1Char(' ') + text);
    }
    if (m_panel)
        m_panel->setText(text);

    const QString line = OleDate::now().format(kLogLineStamp) + QStringLiteral("   ") + text;
    rotateIfDue();
    appendLine(line);
}

void clsLogFile::AddErrorLog(const ErrorRecord &error, const QString &startWith)
{
    if (!m_enabled)
        return;
    QString prefix;
    if (!startWith.isEmpty())
        prefix = startWith.endsWith(QLatin1Char(' ')) ? startWith : startWith + QStringLiteral(": ");
    AddLog(prefix + error.description + QLatin1Char('(') + QString::number(error.number) + QLatin1Char(')'), 0);
}

void clsLogFile::rotateIfDue()
{
    const QFileInfo live(FullFilename());
    if (m_maxFileSize <= 0 || !live.exists() || live.size() <= m_maxFileSize)
        return;
    const QString rotated = live.absolutePath() + QLatin1Char('/') + m_fileName + kRotatedInfix
                            + OleDate::now().format(kRotatedStamp) + QStringLiteral(".log");
    QFile::rename(live.absoluteFilePath(), rotated); // a clash or a lock leaves the live file
    PurgeOldLogs();
}

void clsLogFile::appendLine(const QString &line)
{
    QFile file(FullFilename());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return; // a missing folder or a locked file loses the file line only
    QByteArray bytes = UnicodeToCp1252(line);
    bytes.append("\r\n");
    file.write(bytes);
}

qint16 clsLogFile::GetStampPart(const QString &stamp, int field)
{
    bool ok = false;
    const int value = stamp.mid(3 * field - 3, 2).toInt(&ok);
    return ok ? qint16(value) : qint16(0);
}

int clsLogFile::CompareLogFileStamps(const QString &a, const QString &b)
{
    const QString sa = a.right(21).left(17);
    const QString sb = b.right(21).left(17);
    for (int field : {3, 2, 1, 4, 5, 6}) {
        const qint16 x = GetStampPart(sa, field);
        const qint16 y = GetStampPart(sb, field);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

void clsLogFile::PurgeOldLogs()
{
    if (m_maxTotalFileSize == 0)
        return;
    const QString prefix = m_fileName + kRotatedInfix;
    struct Entry {
        QString name;
        QString path;
        qint64 size;
    };
    std::vector<Entry> rotated;
    qint64 total = 0;
    const QDir folder(m_path);
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!info.fileName().startsWith(prefix, Qt::CaseSensitive))
            continue;
        total += info.size();
        rotated.push_back({info.fileName(), info.absoluteFilePath(), info.size()});
    }
    if (total < m_maxTotalFileSize)
        return;
    std::stable_sort(rotated.begin(), rotated.end(),
                     [](const Entry &x, const Entry &y) { return CompareLogFileStamps(x.name, y.name) < 0; });
    for (const Entry &entry : rotated) {
        if (total <= m_maxTotalFileSize)
            break;
        total -= entry.size;
        QFile file(entry.path);
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
        file.remove();
    }
}

clsLogFile &AppLog()
{
    static clsLogFile log;
    return log;
}
