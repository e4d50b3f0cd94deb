#include "logging/clsLogFile.h"
#include "common/Cp1252.h"
#include "common/OleDate.h"
#include "common/PrivateFiles.h"
#include "common/Product.h"
#include "common/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
const QString kSection = QStringLiteral("Logging");
const QString kRotatedInfix = QStringLiteral(" Log ending ");
constexpr int kMaxListRows = 101;

// Each step of a log write stands alone: whatever one of them throws is
// dropped, and the next step still runs.
template <typename Step>
void guarded(Step step) noexcept
{
    try {
        step();
    } catch (...) {
    }
}

struct RotatedLog {
    QString name;
    QString path;
    qint64 size;
};

// An exchange sort by the stamp in the name, oldest first; ties keep the
// order the exchange leaves them in.
void SortDictionary(std::vector<RotatedLog> &logs)
{
    for (size_t i = 0; i + 1 < logs.size(); ++i)
        for (size_t j = i; j < logs.size(); ++j)
            if (clsLogFile::CompareLogFileStamps(logs[i].name, logs[j].name) > 0)
                std::swap(logs[i], logs[j]);
}

int CompareIntegers(qint16 a, qint16 b) { return a > b ? 1 : (a < b ? -1 : 0); }
}

clsLogFile::clsLogFile(const Clock &clock) : m_clock(clock)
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
    m_liveFile = QFile::encodeName(FullFilename());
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

void clsLogFile::setPath(const QString &folder)
{
    m_path = folder;
    m_liveFile = QFile::encodeName(FullFilename());
    // At level 4 the log holds message traffic.
    MakeFilePrivate(FullFilename());
}

QString clsLogFile::FullFilename() const
{
    QString full = m_path;
    if (!full.endsWith(QLatin1Char('/')))
        full += QLatin1Char('/');
    return full + m_fileName + QStringLiteral(".log");
}

QString clsLogFile::stamp(const QString &pattern) const
{
    // The clock turned into local time and a text costs more than the rest
    // of a line; a stamp shows whole seconds, so each is made once a second.
    const qint64 second = m_clock.SecondCount();
    if (second != m_stampSecond) {
        m_stampSecond = second;
        m_stampTime = m_clock.LocalNow().wholeSecond();
        m_stamps.clear();
    }
    for (const auto &[kept, text] : m_stamps) {
        if (kept == pattern)
            return text;
    }
    m_stamps.emplace_back(pattern, m_stampTime.format(pattern));
    return m_stamps.back().second;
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

    if (m_list) {
        guarded([&] {
            if (m_list->count() > kMaxListRows - 1)
                m_list->removeLast();
        });
        guarded([&] { m_list->insertTop(stamp(kListRowStamp) + QLatin1Char(' ') + text); });
    }
    if (m_panel)
        guarded([&] { m_panel->setText(text); });
    guarded([&] { rotateIfDue(); });
    guarded([&] { appendLine(text); });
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

void clsLogFile::AddErrorLog(ErrorRecord &error, const QString &startWith)
{
    const ErrorRecord pending = std::exchange(error, ErrorRecord());
    AddErrorLog(pending, startWith);
}

void clsLogFile::rotateIfDue()
{
    if (m_maxFileSize <= 0)
        return;
    struct stat info {};
    if (::stat(m_liveFile.constData(), &info) != 0 || info.st_size <= m_maxFileSize)
        return;
    const QFileInfo live(FullFilename());
    const QString rotated = live.absolutePath() + QLatin1Char('/') + m_fileName + kRotatedInfix
                            + stamp(kRotatedStamp) + QStringLiteral(".log");
    // A second rotation within the same second finds the name taken; the
    // earlier rotated log is kept and the live file grows until the next one.
    QFile::rename(live.absoluteFilePath(), rotated);
    PurgeOldLogs();
}

// Opened, appended to and closed for each line, so that the file can be
// read, moved or deleted between any two lines; plain system calls keep that
// cheap.
void clsLogFile::appendLine(const QString &text)
{
    const int fd = ::open(m_liveFile.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size == 0)
        MakeOpenFilePrivate(fd); // new, or emptied by rotation: 0600 whatever the umask
    QByteArray bytes = UnicodeToCp1252(stamp(kLogLineStamp) + QStringLiteral("   ") + text);
    bytes.append("\r\n");
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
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
        const int result = CompareIntegers(GetStampPart(sa, field), GetStampPart(sb, field));
        if (result != 0)
            return result;
    }
    return 0;
}

void clsLogFile::PurgeOldLogs()
{
    if (m_maxTotalFileSize == 0)
        return;
    const QString prefix = m_fileName + kRotatedInfix;
    std::vector<RotatedLog> rotated;
    qint64 total = 0; // 64 bits: rotated logs past 2 GiB in all must not wrap
    const QDir folder(m_path);
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &info : entries) {
        if (!info.fileName().startsWith(prefix, Qt::CaseSensitive))
            continue;
        total += info.size();
        rotated.push_back({info.fileName(), info.absoluteFilePath(), info.size()});
    }
    if (total < m_maxTotalFileSize)
        return;
    SortDictionary(rotated);
    for (const RotatedLog &log : rotated) {
        if (total <= m_maxTotalFileSize)
            break;
        total -= log.size; // also when the delete fails: the next rotation retries
        QFile::remove(log.path);
    }
}

clsLogFile &AppLog()
{
    static clsLogFile log;
    return log;
}
