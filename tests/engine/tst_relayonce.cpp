#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/PopFixtures.h"
#include "engine/TimeFrame.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

// Each message relayed exactly once, counted at a real SMTP server (aiosmtpd)
// over several collection passes from a real dovecot, where the tracking of
// relayed messages is put to the test: two mailboxes that list the same
// UIDLs.
class TestRelayOnce : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void accountsWithEqualUidls();

private:
    PopAccount account(const QByteArray &user) const;
    QMap<QByteArray, int> relayedSubjects() const;
    QByteArrayList remainingSubjects(const QString &user) const;

    std::unique_ptr<DovecotServer> m_pop;
    std::unique_ptr<AiosmtpdServer> m_smtp;
    std::unique_ptr<LogCapture> m_log;
    qsizetype m_relayedBefore = 0;
};

namespace {
constexpr qint16 kDays = qint16(TimeFrame::Days);
const QString kAnn = QStringLiteral("ann");
const QString kBob = QStringLiteral("bob");

QByteArray Subject(const QByteArray &message)
{
    for (const QByteArray &line : message.split('\n'))
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    return QByteArray();
}
}

void TestRelayOnce::initTestCase()
{
    UsePrivateSettingsStore();
    m_pop = std::make_unique<DovecotServer>(
        QList<DovecotServer::User>{{kAnn, QStringLiteral("secret")}, {kBob, QStringLiteral("secret")}});
    // Every mailbox numbers its UIDLs 1, 2, 3, as small servers do (and as
    // dovecot does for two mailboxes made in the same second).
    m_pop->setExtraSettings(QStringLiteral("pop3_uidl_format = %u"));
    QVERIFY2(m_pop->start(), qPrintable(m_pop->lastError()));
    m_smtp = std::make_unique<AiosmtpdServer>();
    QVERIFY2(m_smtp->start(), qPrintable(m_smtp->lastError()));
}

void TestRelayOnce::init()
{
    for (const QString &user : {kAnn, kBob})
        for (const QString &file : m_pop->messages(user))
            QFile::remove(file);
    m_log = std::make_unique<LogCapture>(4);
    m_relayedBefore = m_smtp->messages().size();
}

void TestRelayOnce::cleanup() { m_log.reset(); }

PopAccount TestRelayOnce::account(const QByteArray &user) const
{
    PopAccount a;
    a.name = user;
    a.user = user;
    a.popPort = m_pop->port();
    a.forwardTo = user + "-copy@example.test";
    a.smtpPort = m_smtp->port();
    return a;
}

// Subject -> how many times the SMTP server took it, since the test began.
QMap<QByteArray, int> TestRelayOnce::relayedSubjects() const
{
    QMap<QByteArray, int> counts;
    for (const AiosmtpdServer::Message &m : m_smtp->messages().mid(m_relayedBefore))
        ++counts[Subject(m.data)];
    return counts;
}

QByteArrayList TestRelayOnce::remainingSubjects(const QString &user) const
{
    QByteArrayList subjects;
    for (const QString &path : m_pop->messages(user)) {
        QFile file(path);
        subjects << (file.open(QIODevice::ReadOnly) ? Subject(file.readAll()) : QByteArray());
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

void TestRelayOnce::accountsWithEqualUidls()
{
    for (const char *s : {"ann 1", "ann 2"})
        QVERIFY(m_pop->addMessage(kAnn, MailMessage("Ann <ann@example.test>", MailDateDaysAgo(1), s)));
    for (const char *s : {"bob 1", "bob 2"})
        QVERIFY(m_pop->addMessage(kBob, MailMessage("Bob <bob@example.test>", MailDateDaysAgo(1), s)));

    SessionRig rig;
    PopAccount kept = account("ann");
    PopAccount deleting = account("bob");
    deleting.deleteInterval = 0; // delete at once
    deleting.deleteTimeFrame = kDays;
    // The one that keeps its mail goes first: its ids are recorded when the
    // other lists the same ones.
    rig.addAccount(kept);
    rig.addAccount(deleting);

    for (int pass = 1; pass <= 3; ++pass) {
        for (qint16 number : {qint16(1), qint16(2)}) {
            rig.engine->setIndex(number);
            rig.collect();
        }
        // Nothing leaves the server before it was relayed.
        for (const QByteArray &subject : {QByteArray("bob 1"), QByteArray("bob 2")})
            QVERIFY2(remainingSubjects(kBob).contains(subject) || relayedSubjects().value(subject) == 1,
                     qPrintable(QStringLiteral("pass %1: %2").arg(pass).arg(QString::fromLatin1(subject))));
    }

    const QMap<QByteArray, int> expected{{"ann 1", 1}, {"ann 2", 1}, {"bob 1", 1}, {"bob 2", 1}};
    QCOMPARE(relayedSubjects(), expected);
    QCOMPARE(remainingSubjects(kAnn), (QByteArrayList{"ann 1", "ann 2"}));
    QCOMPARE(remainingSubjects(kBob), QByteArrayList());
    for (const AiosmtpdServer::Message &m : m_smtp->messages().mid(m_relayedBefore))
        QCOMPARE(m.rcptTo, QStringList{QString::fromLatin1(Subject(m.data).left(3)) + QStringLiteral("-copy@example.test")});
}

QTEST_GUILESS_MAIN(TestRelayOnce)
#include "tst_relayonce.moc"
