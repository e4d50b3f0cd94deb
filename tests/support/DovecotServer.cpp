/*
 * Runs a private dovecot whose configuration, users file, log and mailboxes live in one temporary
 * folder. start() must come before addMessage(), because it creates the maildirs as well as
 * launching the server. Messages are then delivered and listed through the file system, not over
 * POP3, so a test sees what the server really left on disk. When the tests run as root, mail files
 * are handed to the unprivileged uid that the users file names.
 */
#include "DovecotServer.h"

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QFileInfo>
#include <QFile>
#include <unistd.h>

namespace {

constexpr uid_t kMailUid = 65534; // dovecot refuses to serve mail as root

// Replaces the whole file. A write that takes fewer bytes than given counts as a failure.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Gives a folder and what it lists to the mail uid, the folder first and then its entries. Only
// root may give files away, so for other users this does nothing and the files keep their owner.
void ChownTree(const QString &path)
{
    if (::geteuid() != 0)
        return;
    (void)::chown(QFile::encodeName(path).constData(), kMailUid, kMailUid);
    const QDir dir(path);
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString child = dir.filePath(entry);
        if (QFileInfo(child).isDir())
            ChownTree(child);
        else
            (void)::chown(QFile::encodeName(child).constData(), kMailUid, kMailUid);
    }
}

} // namespace

DovecotServer::DovecotServer(const QList<User> &users) : m_users(users) {}

DovecotServer::~DovecotServer() { stop(); }

QString DovecotServer::maildir(const QString &user) const { return m_dir.filePath(QStringLiteral("mail/") + user + QStringLiteral("/Maildir")); }

bool DovecotServer::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString w = m_dir.path();
    // dovecot's unprivileged processes must reach the folder.
    QFile::setPermissions(w, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QDir().mkpath(w + QStringLiteral("/run"));
    QDir().mkpath(w + QStringLiteral("/state"));

    QByteArray users;
    for (const User &u : std::as_const(m_users)) {
        const QString home = w + QStringLiteral("/mail/") + u.name;
        for (const char *sub : {"tmp", "new", "cur"})
            QDir().mkpath(maildir(u.name) + QLatin1Char('/') + QLatin1String(sub));
        // Must follow the mkpath calls, so that tmp, new and cur change owner too.
        ChownTree(home);
        // One passwd-style line per user, for example
        // "alice:{PLAIN}secret:65534:65534::<folder>/mail/alice". The ids must match kMailUid, and
        // the home must be the parent of maildir(), since mail_location is ~/Maildir.
        users += (u.name + QStringLiteral(":{PLAIN}") + u.password + QStringLiteral(":65534:65534::") + home).toUtf8() + '\n';
    }
    if (!WriteFile(w + QStringLiteral("/users"), users)) {
        m_error = QStringLiteral("cannot write the users file");
        return false;
    }

    m_port = FreePort();
    // arg() fills only the numbered markers, so dovecot's own %u survives. The extra settings are
    // joined on after both arg() calls, which leaves any percent sign in them untouched, and they
    // come last so that they can override a setting above.
    const QString conf = QStringLiteral(
                             "base_dir = %1/run\n"
                             "state_dir = %1/state\n"
                             "log_path = %1/dovecot.log\n"
                             "protocols = pop3\n"
                             "listen = 127.0.0.1\n"
                             "ssl = no\n"
                             "disable_plaintext_auth = no\n"
                             "auth_mechanisms = plain login apop\n"
                             "auth_failure_delay = 0\n"
                             "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1/users\n}\n"
                             "userdb {\n  driver = passwd-file\n  args = username_format=%u %1/users\n}\n"
                             "mail_location = maildir:~/Maildir\n"
                             "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = %2\n  }\n}\n")
                             .arg(w)
                             .arg(m_port)
                             + m_extraSettings + QLatin1Char('\n');
    if (!WriteFile(w + QStringLiteral("/dovecot.conf"), conf.toUtf8())) {
        m_error = QStringLiteral("cannot write the configuration");
        return false;
    }
    // -F keeps dovecot in the foreground, so the process held here is the server itself and stop()
    // reaches it.
    if (!m_process.start(QStringLiteral("/usr/sbin/dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), w + QStringLiteral("/dovecot.conf")})) {
        m_error = QStringLiteral("dovecot did not start");
        return false;
    }
    if (!WaitForPort(m_port, kPeerStartMs, &m_process.process())) {
        // dovecot writes its messages to log_path, so the error text needs the log as well as the
        // process output.
        m_error = QStringLiteral("dovecot is not listening: ") + QString::fromLocal8Bit(m_process.output()) + logText();
        stop();
        return false;
    }
    return true;
}

void DovecotServer::stop() { m_process.stop(); }

bool DovecotServer::addMessage(const QString &user, const QByteArray &message)
{
    // The counter keeps names apart within one second: the third message at 1700000000 from pid
    // 4321 is "1700000000.M000003P4321.tidewell-test". The name must hold no colon, because
    // messages() cuts there to remove the flags.
    const QString name = QStringLiteral("%1.M%2P%3.tidewell-test").arg(QDateTime::currentSecsSinceEpoch()).arg(++m_delivered, 6, 10, QLatin1Char('0')).arg(::getpid());
    const QString tmp = maildir(user) + QStringLiteral("/tmp/") + name;
    const QString target = maildir(user) + QStringLiteral("/new/") + name;
    if (!WriteFile(tmp, message))
        return false;
    // The owner changes while the file is still in tmp/, so a message that shows up in new/ can
    // already be read by the server.
    if (::geteuid() == 0 && ::chown(QFile::encodeName(tmp).constData(), kMailUid, kMailUid) != 0)
        return false;
    return QFile::rename(tmp, target);
}

QStringList DovecotServer::messages(const QString &user) const
{
    // Dovecot moves a message from new/ to cur/ (adding ":2,<flags>" to its
    // name) while a session it serves, or one just cut off, opens the box:
    // a message seen in both listings is one message, at its later place.
    QMap<QString, QString> byName;
    // new/ has to be listed first. A message that moves between the two listings is then found in
    // cur/, whereas the other order could miss it altogether.
    for (const char *sub : {"new", "cur"}) {
        const QDir dir(maildir(user) + QLatin1Char('/') + QLatin1String(sub));
        // "X:2,S" in cur/ and "X" in new/ share the key "X", and the later insert replaces the
        // path.
        for (const QString &entry : dir.entryList(QDir::Files))
            byName.insert(entry.section(QLatin1Char(':'), 0, 0), dir.filePath(entry));
    }
    QStringList files = byName.values();
    // Whole paths are compared, so files in cur/ come before those in new/, whatever their
    // delivery times.
    files.sort();
    return files;
}

QByteArrayList DovecotServer::messageTexts(const QString &user) const
{
    QByteArrayList texts;
    // A file that moved after the listing fails to open, which spoils the round: the remaining
    // files are not opened, and everything is listed and read afresh. After ten rounds the last
    // result is returned as it stands.
    for (int attempt = 0; attempt < 10; ++attempt) {
        texts.clear();
        bool whole = true;
        for (const QString &path : messages(user)) {
            QFile file(path);
            whole = whole && file.open(QIODevice::ReadOnly);
            texts << file.readAll();
        }
        if (whole)
            break;
    }
    return texts;
}

QString DovecotServer::logText() const
{
    QFile log(m_dir.filePath(QStringLiteral("dovecot.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}
