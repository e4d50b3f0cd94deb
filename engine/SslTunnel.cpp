/*
 * Runs stunnel as a child process that carries one account's POP3 connection: it writes a
 * configuration from the template, launches the program and waits until the local port is
 * listening. A start that fails leaves its reason in m_failure, and the output gathered meanwhile
 * reaches the log only when StopSSL runs. Starting again first stops whatever the previous start
 * left, so one object holds at most one tunnel.
 */
#include "engine/SslTunnel.h"
#include "common/AtomicFile.h"
#include "common/Cp1252.h"
#include "common/FileRoutines.h"
#include "common/ProgramFiles.h"
#include "logging/PeerText.h"
#include "logging/clsLogFile.h"
#include "platform/NestedWait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <csignal>
#include <sys/prctl.h>

namespace {
// A busy machine may take several seconds to start stunnel; the wait ends as
// soon as it listens.
constexpr int kStartTimeoutMs = 30000;
constexpr int kListenPollMs = 10;
// How long StopSSL waits after the polite request to end, before it kills the process.
constexpr int kStopGraceMs = 3000;
constexpr int kKillGraceMs = 1000;
// Bytes of stunnel's latest output held in memory for the log.
constexpr qsizetype kOutputKept = 8192;

// An unreadable file gives an empty text, which then reads as a table without listeners.
QByteArray readProcFile(const char *path)
{
    QFile file{QString::fromLatin1(path)};
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The kernel lists IPv4 and IPv6 sockets in separate tables, and stunnel's listener may stand in
// either.
bool PortListening(quint16 port)
{
    return TableListensOn(readProcFile("/proc/net/tcp"), port) || TableListensOn(readProcFile("/proc/net/tcp6"), port);
}

// A value put into the configuration must stay on its own line.
bool fitsOneLine(const QByteArray &value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}
}

// Turns a POP3 user name into a single file name inside the data folder. Separators and control
// characters become "_", then so does each leading dot: "../a" gives "___a.conf".
QString TunnelConfigName(const QByteArray &userName)
{
    QString name = Cp1252ToUnicode(userName);
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'_';
    }
    // Only the leading run of dots is replaced; the loop ends at the first other character, so
    // dots further in stay.
    for (qsizetype i = 0; i < name.size() && name.at(i) == u'.'; ++i)
        name[i] = u'_';
    if (name.isEmpty())
        name = QStringLiteral("_");
    return name + QStringLiteral(".conf");
}

// Replaces each occurrence of the three placeholder words; "targetserver:targetport" with server
// "mail" and port 995 becomes "mail:995".
QByteArray FillTunnelTemplate(const QByteArray &templateText, qint32 localPort, const QByteArray &server,
                              qint32 serverPort)
{
    QByteArray text = templateText;
    text.replace("localport", QByteArray::number(localPort));
    text.replace("targetserver", server);
    text.replace("targetport", QByteArray::number(serverPort));
    return text;
}

// The port is compared as four upper-case hex digits, so 110 is looked for as ":006E". The address
// before it is ignored: a listener on any interface counts.
bool TableListensOn(const QByteArray &procNetTcp, quint16 port)
{
    // "  sl  local_address rem_address   st ..." with addresses as HEX:PORT; 0A is LISTEN.
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : procNetTcp.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the local address and field 3 the state. The size check skips the empty last
        // line, and the heading line fails the state test.
        if (fields.size() > 3 && fields.at(1).endsWith(wanted) && fields.at(3) == "0A")
            return true;
    }
    return false;
}

SslTunnel::SslTunnel(QString programFolder, QString dataFolder)
    : m_programFolder(std::move(programFolder)), m_dataFolder(std::move(dataFolder))
{
}

SslTunnel::~SslTunnel()
{
    // A tunnel still held goes through the normal stop, so its last output is logged too.
    if (m_process)
        StopSSL();
}

// Returns the path of the written file, or an empty string when the address would break its line
// or the file could not be written.
QString SslTunnel::WriteSTunnelConfig(const AccountRecord &acc, qint32 localPort)
{
    if (!fitsOneLine(acc.POPAddress))
        return QString();
    QFile templateFile(TunnelTemplateFile(m_programFolder));
    const QByteArray templateText = templateFile.open(QIODevice::ReadOnly) ? templateFile.readAll() : QByteArray();
    QByteArray text = FillTunnelTemplate(templateText, localPort, acc.POPAddress, acc.POPPort);
    const QByteArray caFile = qgetenv(kCaFileVariable);
    // A value that does not fit on one line is left out and the configuration is still written.
    // The leading line feed keeps the option on its own line even if the template does not end
    // with one.
    if (!caFile.isEmpty() && fitsOneLine(caFile))
        text += "\nCAfile = " + caFile + "\n";

    CreateFolderPath(m_dataFolder);
    const QString path = m_dataFolder + QLatin1Char('/') + TunnelConfigName(acc.POPusername);
    if (WriteFileAtomically(path, text).isSet())
        return QString();
    return path;
}

// A copy beside the program wins over those on the search path; an empty result means none was
// found.
QString SslTunnel::stunnelProgram() const
{
    const QFileInfo beside(m_programFolder + QStringLiteral("/stunnel"));
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    for (const char *name : {"stunnel4", "stunnel"}) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

// True only once the local port is listening. After false, the caller can still call StopSSL to
// log what stunnel said and drop the process object.
bool SslTunnel::StartSSL(const AccountRecord &acc, qint32 localPort)
{
    if (m_running)
        StopSSL();
    m_failure.clear();
    m_output.clear();
    m_configPath = WriteSTunnelConfig(acc, localPort);
    // Set before the checks, so that after a failed start the next one still cleans up through
    // StopSSL.
    m_running = true;
    if (m_configPath.isEmpty()) {
        m_failure = QStringLiteral("configuration not written");
        return false;
    }
    // Must come before the narrowing to 16 bits, where 65537 would turn into port 1.
    if (localPort < 1 || localPort > 65535) {
        m_failure = QStringLiteral("local port %1 out of range").arg(localPort);
        return false;
    }
    const quint16 port = quint16(localPort);
    // With another listener already there, the wait below would take that one for stunnel and
    // report success at once.
    if (PortListening(port)) {
        m_failure = QStringLiteral("local port %1 is in use").arg(port);
        return false;
    }
    const QString program = stunnelProgram();
    if (program.isEmpty()) {
        m_failure = QStringLiteral("stunnel not found");
        return false;
    }

    m_process = std::make_unique<QProcess>();
    // Both output channels arrive as one stream, so error lines are found whichever channel
    // stunnel writes them to.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // stunnel must not outlive the program, whatever ends it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Drains the output as it comes. The process object is also the context, so the connection
    // goes away with it.
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(), [this] { collectOutput(); });
    m_process->start(program, {m_configPath});
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_failure = m_process->errorString();
        return false;
    }
    return waitUntilListening(port);
}

bool SslTunnel::waitUntilListening(quint16 port)
{
    // No test connection: the server behind the tunnel would see one more
    // connection without a login for every session.
    // The process is the guard: a stop from a handler inside the wait ends it.
    const QDeadlineTimer deadline(kStartTimeoutMs, Qt::PreciseTimer);
    // A handler running inside the wait may reset m_process, so the conditions use this pointer,
    // which the wait guards.
    QProcess *const process = m_process.get();
    // A port that begins to listen sends no signal, hence the polling; the end of the process does
    // send one and wakes the wait early.
    const NestedWait::End end = NestedWait(process).wakeOn(process, &QProcess::finished).whileHolds(
        [&] { return !PortListening(port) && process->state() != QProcess::NotRunning; },
        [&] { return deadline.remainingTime(); }, kListenPollMs);
    // The wait is done when the port listens or when the process has ended, so the port is looked
    // at once more to tell the two apart.
    if (end == NestedWait::End::Done && PortListening(port))
        return true;
    if (end == NestedWait::End::TimedOut) {
        m_failure = QStringLiteral("not listening on port %1 after %2 ms").arg(port).arg(kStartTimeoutMs);
        return false;
    }
    collectOutput();
    m_failure = QStringLiteral("stunnel ended");
    return false;
}

// Keeps the tail, where the latest errors are: 8000 bytes held and 500 new ones lose the first
// 308. The oldest line kept may therefore be cut.
void SslTunnel::collectOutput()
{
    if (!m_process)
        return;
    m_output += m_process->readAll();
    if (m_output.size() > kOutputKept)
        m_output = m_output.right(kOutputKept);
}

// Blocks for up to about four seconds: three after the request to terminate, one more after the
// kill. m_failure is left alone, so the reason for a failed start can still be read afterwards.
void SslTunnel::StopSSL(bool sessionFailed)
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(kStopGraceMs)) {
                m_process->kill();
                m_process->waitForFinished(kKillGraceMs);
            }
        }
        // Output not yet read would be lost with the process object, and the state must also be
        // taken before the reset.
        collectOutput();
        const bool ended = m_process->state() == QProcess::NotRunning;
        m_process.reset();
        // stunnel's own errors (levels 0 to 3) say why a session over it failed.
        // Its lines quote the server (a certificate's names), so they are
        // matched byte for byte and logged as peer text.
        static const QRegularExpression errorLine(QStringLiteral("LOG[0-3]\\[[^\\]]*\\]: (.*)"));
        // After a failed session the errors are logged at level 0, like other failures; otherwise
        // at the level of the protocol trace.
        const qint16 level = sessionFailed ? 0 : 4;
        for (const QByteArray &line : m_output.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // Latin-1 makes one character of each byte, so the match position is also a byte
            // offset: in "LOG3[1]: bad" the text starts at 9 in both.
            const QRegularExpressionMatch m = errorLine.match(QString::fromLatin1(trimmed));
            if (m.hasMatch())
                AppLog().AddLog("stunnel: " + PeerText(trimmed.mid(m.capturedStart(1))), level);
        }
        if (!ended)
            AppLog().AddErrorLog(ErrorRecord{5, QStringLiteral("stunnel did not end")}, QStringLiteral("StopSSL"));
    }
    m_output.clear();
    m_running = false;
}

qint64 SslTunnel::processId() const { return m_process ? m_process->processId() : 0; }
