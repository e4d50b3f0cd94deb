/*
 * Runs a Python SMTP server as a child process and reads back the messages it kept. start() turns
 * the options into command-line arguments, then waits for the script's READY line and an answering
 * port. The temporary folder is the link between the two: messageCount() and messages() look only
 * there, so both still work after stop().
 */
#include "AiosmtpdServer.h"

#include <QDir>
#include <QFile>
#include <QTest>

AiosmtpdServer::AiosmtpdServer() = default;

AiosmtpdServer::AiosmtpdServer(const Options &options) : m_options(options) {}

AiosmtpdServer::~AiosmtpdServer() { stop(); }

bool AiosmtpdServer::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_port = FreePort();
    QStringList args{QStringLiteral(TW_SOURCE_DIR "/tests/support/smtp_server.py"), QStringLiteral("--port"),
                     QString::number(m_port), QStringLiteral("--outdir"), m_dir.path()};
    if (!m_options.user.isEmpty())
        args << QStringLiteral("--user") << m_options.user << QStringLiteral("--password") << m_options.password;
    if (m_options.aiosmtpdChallenges)
        args << QStringLiteral("--aiosmtpd-challenges");
    for (auto it = m_options.refuseFrom.cbegin(); it != m_options.refuseFrom.cend(); ++it)
        args << QStringLiteral("--refuse-from") << it.key() + QLatin1Char('=') + it.value();
    for (auto it = m_options.refuseRcpt.cbegin(); it != m_options.refuseRcpt.cend(); ++it)
        args << QStringLiteral("--refuse-rcpt") << it.key() + QLatin1Char('=') + it.value();
    // Debian's interpreter: the one on PATH may lack Debian's modules.
    if (!m_process.start(QStringLiteral("/usr/bin/python3"), args)) {
        m_error = QStringLiteral("python3 did not start");
        return false;
    }
    // "READY" comes once the server has answered its own first connection: a
    // port that answers before then may still close if the start fails.
    const bool ready = QTest::qWaitFor(
        [this] { return m_process.output().contains("READY\n") || !m_process.running(); }, kPeerStartMs);
    // The wait also ends when the process exits, so READY is looked for again before the port is
    // tried.
    if (!ready || !m_process.output().contains("READY\n") || !WaitForPort(m_port, kPeerStartMs, &m_process.process())) {
        m_error = QStringLiteral("aiosmtpd is not ready: ") + QString::fromLocal8Bit(m_process.output());
        stop();
        return false;
    }
    return true;
}

void AiosmtpdServer::stop() { m_process.stop(); }

int AiosmtpdServer::messageCount() const
{
    return int(QDir(m_dir.path()).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
}

QList<AiosmtpdServer::Message> AiosmtpdServer::messages() const
{
    QList<Message> list;
    const QDir dir(m_dir.path());
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        Message m;
        QFile data(dir.filePath(name));
        // The envelope shares the message's base name: "a.eml" goes with "a.env". A pair that
        // cannot be opened in full is left out, so this list can be shorter than messageCount().
        QFile envelope(dir.filePath(name.chopped(4) + QStringLiteral(".env")));
        if (!data.open(QIODevice::ReadOnly) || !envelope.open(QIODevice::ReadOnly))
            continue;
        m.data = data.readAll();
        // The first envelope line is the sender, and the lines left after takeFirst() are the
        // recipients.
        QStringList lines = QString::fromUtf8(envelope.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            m.mailFrom = lines.takeFirst();
        m.rcptTo = lines;
        list << m;
    }
    return list;
}
