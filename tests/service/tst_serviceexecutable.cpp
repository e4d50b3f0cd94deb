/*
 * Checks the functions that keep the service's copy of the program current: the MD5 text of a
 * file, the choice between two copies, the refresh by digest and the verdict on a folder's
 * permissions. The cases work on real files in a temporary folder, with the program under bin and
 * the copy under data, so init must have run before a path helper is used. Results are read back
 * from the disk and from the captured log, where a replacement is expected to leave exactly one
 * line and an idle refresh none.
 */
#include "common/Product.h"
#include "service/ServiceExecutable.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

// The service copy kept current by digest: the copy is replaced beside the
// running one, never written in place.
class TestServiceExecutable : public QObject {
    Q_OBJECT
private slots:
    void init();
    void digest_data();
    void digest();
    void refresh_data();
    void refresh();
    void copyBesideTheProgramComesFirst();
    void runningCopyIsReplaced();
    void failedReplaceKeepsTheCopy();
    void folderSafety_data();
    void folderSafety();

private:
    // Gives back the path only if the file could be opened, and an empty string otherwise. The
    // parent folder must exist already, since QFile creates the file but no folders.
    QString put(const QString &name, const QByteArray &contents) const;
    QString data() const { return m_dir->filePath(QStringLiteral("data")); }
    QString program() const { return m_dir->filePath(QStringLiteral("bin/tidewell")); }
    QString copy() const { return data() + QStringLiteral("/TWService"); }
    // Lists temporary files from a replacement that were not renamed or removed. Hidden entries
    // are asked for as well, since QDir leaves out names that begin with a dot by default.
    QStringList leftovers(const QString &folder) const
    {
        return QDir(folder).entryList({QStringLiteral("*.new-*")}, QDir::Files | QDir::Hidden);
    }

    // Lives as long as the test object, so a line left by one row would upset the exact
    // comparisons in the next if init did not clear it.
    LogCapture m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestServiceExecutable::init()
{
    m_log.clear();
    // Qt Test calls init before each row of a table, and the assignment deletes the previous
    // folder, so no row sees another row's files.
    m_dir = std::make_unique<QTemporaryDir>();
    QDir(m_dir->path()).mkpath(QStringLiteral("data"));
    QDir(m_dir->path()).mkpath(QStringLiteral("bin"));
}

QString TestServiceExecutable::put(const QString &path, const QByteArray &contents) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(contents);
    return path;
}

void TestServiceExecutable::digest_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("md5");
    QTest::newRow("abc") << QByteArray("abc") << true << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("leading zero digits") << QByteArray("message digest") << true
                                         << "f96b697d7cb7938d525a2f31aaf161d0";
    // The length is 3 * 1048576 + 5 = 3145733 bytes, an odd number, so reading in blocks of an
    // even size ends with a partial block. The expected value is hashed in one go.
    QTest::newRow("several chunks") << QByteArray(3 * 1024 * 1024 + 5, 'a') << true
                                    << QString::fromLatin1(
                                           QCryptographicHash::hash(QByteArray(3 * 1024 * 1024 + 5, 'a'),
                                                                    QCryptographicHash::Md5)
                                               .toHex());
    // MD5 does define a digest for no bytes at all; the empty text is GetFileMD5's own rule, which
    // makes an empty file look the same as a missing one.
    QTest::newRow("empty file gives empty text") << QByteArray() << true << "";
    QTest::newRow("missing file") << QByteArray() << false << "";
}

void TestServiceExecutable::digest()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, exists);
    QFETCH(QString, md5);
    const QString path = m_dir->filePath(QStringLiteral("file"));
    if (exists)
        put(path, contents);
    QCOMPARE(GetFileMD5(path), md5);
}

void TestServiceExecutable::refresh_data()
{
    QTest::addColumn<QByteArray>("programBytes");
    QTest::addColumn<bool>("copyExists");
    QTest::addColumn<QByteArray>("copyBytes");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("identical: untouched") << QByteArray("build 2") << true << QByteArray("build 2") << false;
    QTest::newRow("different: replaced") << QByteArray("build 2") << true << QByteArray("build 1") << true;
    // GetFileMD5 gives an empty text for this copy just as it does for a missing one, yet here the
    // copy has to be replaced, while the next row must create nothing. The digest alone therefore
    // cannot decide between them.
    QTest::newRow("empty copy: replaced") << QByteArray("build 2") << true << QByteArray() << true;
    QTest::newRow("no copy: nothing made") << QByteArray("build 2") << false << QByteArray() << false;
}

void TestServiceExecutable::refresh()
{
    QFETCH(QByteArray, programBytes);
    QFETCH(bool, copyExists);
    QFETCH(QByteArray, copyBytes);
    QFETCH(bool, replaced);
    put(program(), programBytes);
    if (copyExists) {
        put(copy(), copyBytes);
        // The identical row must end with kServiceCopyPermissions although nothing touches the
        // file, so the copy has to start out with them whatever the umask is.
        QFile::setPermissions(copy(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QDateTime before = QFileInfo(copy()).lastModified();

    UpdateServiceExecutable(program(), data());

    QCOMPARE(QFileInfo::exists(copy()), copyExists);
    QCOMPARE(leftovers(data()), QStringList());
    if (!copyExists) {
        QVERIFY(m_log.lines.isEmpty());
        return;
    }
    QFile file(copy());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), replaced ? programBytes : copyBytes);
    // Qt keeps the owner, user, group and other rights in one hex digit each, so the mask 0x7777
    // compares all twelve flags.
    QCOMPARE(int(QFileInfo(copy()).permissions() & 0x7777), int(kServiceCopyPermissions));
    if (replaced) {
        QCOMPARE(m_log.lines, QStringList{QStringLiteral("Service updated to version ") + ProductVersion()});
    } else {
        QVERIFY(m_log.lines.isEmpty());
        // Equal bytes would not show that the copy was left alone, because a rewrite with the same
        // bytes looks alike; the time stamp does.
        QCOMPARE(QFileInfo(copy()).lastModified(), before);
    }
}

// Both places hold the same older build, so only the order of preference can decide which copy is
// found, and one call refreshes that copy alone.
void TestServiceExecutable::copyBesideTheProgramComesFirst()
{
    put(program(), "build 2");
    const QString beside = put(m_dir->filePath(QStringLiteral("bin/TWService")), "build 1");
    put(copy(), "build 1");

    QCOMPARE(ExistingServiceCopy(program(), data()), beside);
    UpdateServiceExecutable(program(), data());
    QCOMPARE(GetFileMD5(beside), GetFileMD5(program()));
    QVERIFY(GetFileMD5(copy()) != GetFileMD5(program())); // the data folder's copy waits its turn
}

// A running program's file cannot be opened for writing; a new file renamed
// over it can take its place while the old one runs on.
void TestServiceExecutable::runningCopyIsReplaced()
{
    // sleep keeps the copy busy for longer than the test needs, and true ends at once with code 0,
    // so starting the copy again later tells which file is in place.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copy()));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), program()));
    QProcess running;
    running.start(copy(), {QStringLiteral("30")});
    QVERIFY(running.waitForStarted());
    // Confirms the condition the test rests on before the update is tried. Append keeps the file
    // from being truncated should the open succeed after all.
    QFile inPlace(copy());
    QVERIFY2(!inPlace.open(QIODevice::WriteOnly | QIODevice::Append), "a running file should be busy");

    UpdateServiceExecutable(program(), data());

    QCOMPARE(m_log.lines, QStringList{QStringLiteral("Service updated to version ") + ProductVersion()});
    QCOMPARE(GetFileMD5(copy()), GetFileMD5(program()));
    QCOMPARE(running.state(), QProcess::Running);
    running.kill();
    running.waitForFinished();
    QProcess fresh;
    fresh.start(copy(), {});
    QVERIFY(fresh.waitForFinished());
    QCOMPARE(fresh.exitCode(), 0); // it is /bin/true now, whole and runnable
}

void TestServiceExecutable::failedReplaceKeepsTheCopy()
{
    put(program(), "build 2");
    // The inner folder also gives the test something to look for afterwards: it must outlive the
    // failed attempt.
    QVERIFY(QDir(data()).mkpath(QStringLiteral("TWService/keep"))); // a folder cannot be renamed over
    UpdateServiceExecutable(program(), data());
    QCOMPARE(m_log.lines.size(), 1);
    QVERIFY2(m_log.lines.first().startsWith(QStringLiteral("Failed to update service to latest version: ") + copy()),
             qPrintable(m_log.lines.first()));
    QVERIFY(m_log.lines.first().endsWith(u')'));
    QVERIFY(QFileInfo(copy() + QStringLiteral("/keep")).isDir());
    QCOMPARE(leftovers(data()), QStringList());
}

void TestServiceExecutable::folderSafety_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("safe");
    // The modes are octal, and write permission for group or others, 022, decides: 0755 & 022 is 0
    // and passes, while 0770 & 022 is 020 and fails.
    QTest::newRow("owner only") << 0700 << true;
    QTest::newRow("readable by all") << 0755 << true;
    QTest::newRow("group may write") << 0770 << false;
    QTest::newRow("anyone may write") << 0777 << false;
    QTest::newRow("sticky and open is still not a home") << 01777 << false;
}

void TestServiceExecutable::folderSafety()
{
    QFETCH(int, mode);
    QFETCH(bool, safe);
    // chmod is not subject to the umask, so the folder gets exactly the row's mode.
    QVERIFY(::chmod(QFile::encodeName(data()).constData(), mode_t(mode)) == 0);
    const QString problem = FolderSafetyProblem(data());
    QVERIFY2(problem.isEmpty() == safe, qPrintable(problem));
    // Below an open but sticky folder (as below /tmp) a closed one is safe.
    QDir(data()).mkpath(QStringLiteral("inner"));
    QVERIFY(::chmod(QFile::encodeName(data() + QStringLiteral("/inner")).constData(), 0700) == 0);
    // The inner folder is 0700 in each row, so the differences come from its parent. Under 0777
    // others could rename it away and put their own in its place; under 01777 the sticky bit
    // prevents that, so the parent is refused for itself but accepted as a parent.
    QCOMPARE(FolderSafetyProblem(data() + QStringLiteral("/inner")).isEmpty(), safe || mode == 01777);
}

QTEST_GUILESS_MAIN(TestServiceExecutable)
#include "tst_serviceexecutable.moc"
