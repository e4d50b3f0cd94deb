/*
 * Runs smtp-sink as a child process and reads back the mail it dumps. start() prepares the dump
 * folder, picks a port, turns the faults into options and returns true only once the port answers.
 * dumps() and dump() look at the disk on each call, so they also work after stop(), until the
 * object and its temporary folder go.
 */
#include "SmtpSink.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <unistd.h>

namespace {
const QString kProgram = QStringLiteral("/usr/sbin/smtp-sink");
}

SmtpSink::SmtpSink(const Faults &faults) : m_faults(faults) {}

SmtpSink::~SmtpSink() { stop(); }

bool SmtpSink::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString dumpDir = m_dir.filePath(QStringLiteral("dumps"));
    QDir().mkpath(dumpDir);
    // smtp-sink drops to nobody; the dump folder must be theirs.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
    // Only root can give the folder away; without root, smtp-sink keeps the test's user, who
    // already owns it.
    if (::geteuid() == 0)
        (void)::chown(QFile::encodeName(dumpDir).constData(), 65534, 65534);

    m_port = FreePort();
    QStringList args;
    // Joins the commands into one option: MAIL and RCPT in rejectHard become -f MAIL,RCPT. An
    // empty list adds no option at all.
    const auto addFault = [&args](const char *flag, const QStringList &commands) {
        if (!commands.isEmpty())
            args << QLatin1String(flag) << commands.join(QLatin1Char(','));
    };
    addFault("-f", m_faults.rejectHard);
    addFault("-r", m_faults.rejectSoft);
    addFault("-q", m_faults.dropWithoutReply);
    addFault("-Q", m_faults.reply421);
    // Each delayed command needs its own option, as the delay is part of the value: DATA becomes
    // -W DATA:10.
    for (const QString &command : std::as_const(m_faults.delayed))
        args << QStringLiteral("-W") << command + QStringLiteral(":10");
    if (::geteuid() == 0)
        args << QStringLiteral("-u") << QStringLiteral("nobody");
    // The dump names begin with hour, minute and second, which is what dumps() sorts by. The last
    // argument is the listen backlog.
    args << QStringLiteral("-c") << QStringLiteral("-d") << dumpDir + QStringLiteral("/%H%M%S.")
         << QStringLiteral("127.0.0.1:%1").arg(m_port) << QStringLiteral("10");
    if (!m_process.start(kProgram, args)) {
        m_error = QStringLiteral("smtp-sink did not start");
        return false;
    }
    // A started process may still fail to bind, so its output goes into the error text before it
    // is stopped.
    if (!WaitForPort(m_port, kPeerStartMs, &m_process.process())) {
        m_error = QStringLiteral("smtp-sink is not listening: ") + QString::fromLocal8Bit(m_process.output());
        stop();
        return false;
    }
    return true;
}

void SmtpSink::stop() { m_process.stop(); }

QStringList SmtpSink::dumps() const
{
    QStringList files;
    QDirIterator it(m_dir.filePath(QStringLiteral("dumps")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

QByteArray SmtpSink::dump(int index) const
{
    const QStringList files = dumps();
    if (index < 0 || index >= files.size())
        return QByteArray();
    QFile file(files.at(index));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
