/*
 * Drives MoveNoReplace, and WriteFileAtomically with overwriting off, through tables of simulated
 * system call failures, and compares the errno values they return with what is left on disk. Each
 * row plants its files in a fresh temporary folder, puts ScopedFileCallFaults in force around just
 * the call under test, and inspects the folder once the faults are gone. The four numbers handed
 * to the faults stand, in order, for renameat2, link, rename and unlink.
 */
#include "common/AtomicFile.h"
#include "common/FileRoutines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

namespace {
// The marker keeps a file that cannot be opened apart from an empty one, which reads as an empty
// array.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// NewOnly makes the open fail if the name is already used, so a row starts from exactly the files
// it plants.
void plant(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
}

class TestFileMove : public QObject {
    Q_OBJECT
private slots:
    void moveNoReplace_data();
    void moveNoReplace();
    void writeWithoutOverwrite_data();
    void writeWithoutOverwrite();
};

void TestFileMove::moveNoReplace_data()
{
    // The errno each call fails with (0: it runs), whether a file holds the
    // target name, what the move answers and where the content ends up.
    QTest::addColumn<int>("renameat2");
    QTest::addColumn<int>("link");
    QTest::addColumn<int>("rename");
    QTest::addColumn<int>("unlink");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("sourceError");
    QTest::addColumn<bool>("sourceLeft");
    QTest::newRow("every call there") << 0 << 0 << 0 << 0 << false << 0 << 0 << false;
    // No call is made to fail here: EEXIST is the real answer to a target name that exists, and
    // the source stays.
    QTest::newRow("name taken") << 0 << 0 << 0 << 0 << true << EEXIST << 0 << true;
    // These four errno values count as a missing no-replace flag, so the move goes on to link plus
    // unlink.
    QTest::newRow("no flag: EINVAL, link") << EINVAL << 0 << 0 << 0 << false << 0 << 0 << false;
    QTest::newRow("no flag: ENOSYS, link") << ENOSYS << 0 << 0 << 0 << false << 0 << 0 << false;
    QTest::newRow("no flag: ENOTSUP, link") << ENOTSUP << 0 << 0 << 0 << false << 0 << 0 << false;
    QTest::newRow("no flag: EPERM, link") << EPERM << 0 << 0 << 0 << false << 0 << 0 << false;
    QTest::newRow("no flag, link: name taken") << EINVAL << 0 << 0 << 0 << true << EEXIST << 0 << true;
    // With link refused as well, plain rename does the move. It would replace a file under the
    // target name, so the EEXIST expected for a taken name cannot come from rename itself.
    QTest::newRow("no flag, no link: EPERM") << EPERM << EPERM << 0 << 0 << false << 0 << 0 << false;
    QTest::newRow("no flag, no link: ENOSYS") << ENOSYS << ENOSYS << 0 << 0 << false << 0 << 0 << false;
    QTest::newRow("no flag, no link: EOPNOTSUPP") << EINVAL << EOPNOTSUPP << 0 << 0 << false << 0 << 0 << false;
    QTest::newRow("no flag, no link: name taken") << ENOTSUP << EPERM << 0 << 0 << true << EEXIST << 0 << true;
    QTest::newRow("nothing moves") << EPERM << EPERM << EPERM << 0 << false << EPERM << 0 << true;
    // The link succeeds and puts the content under the target name, so error is 0. Removing the
    // source then fails, which is told apart in sourceError, and the file keeps both names.
    QTest::newRow("append-only folder") << EPERM << 0 << EPERM << EPERM << false << 0 << EPERM << true;
    // Answers that are not a missing call end the move as they are.
    QTest::newRow("renameat2: EACCES") << EACCES << 0 << 0 << 0 << false << EACCES << 0 << true;
    QTest::newRow("renameat2: ENOSPC") << ENOSPC << 0 << 0 << 0 << false << ENOSPC << 0 << true;
    QTest::newRow("link: EACCES") << EPERM << EACCES << 0 << 0 << false << EACCES << 0 << true;
}

void TestFileMove::moveNoReplace()
{
    QFETCH(int, renameat2);
    QFETCH(int, link);
    QFETCH(int, rename);
    QFETCH(int, unlink);
    QFETCH(bool, taken);
    QFETCH(int, error);
    QFETCH(int, sourceError);
    QFETCH(bool, sourceLeft);
    QTemporaryDir tmp;
    const QString from = tmp.filePath(".work-1");
    const QString to = tmp.filePath("message.eml");
    plant(from, "new copy");
    if (taken)
        plant(to, "first copy");

    MoveResult result;
    {
        // The inner scope ends the faults before the results are checked.
        const ScopedFileCallFaults faults({renameat2, link, rename, unlink});
        result = MoveNoReplace(from, to);
    }
    QCOMPARE(result.error, error);
    QCOMPARE(result.sourceError, sourceError);
    // A file under the name is never replaced.
    QCOMPARE(contents(to), taken ? QByteArray("first copy") : error == 0 ? QByteArray("new copy") : "<missing>");
    // In the append-only row the source is still there although the move itself succeeded, so
    // error alone does not tell whether it is gone.
    QCOMPARE(QFileInfo::exists(from), sourceLeft);
}

void TestFileMove::writeWithoutOverwrite_data()
{
    QTest::addColumn<int>("renameat2");
    QTest::addColumn<int>("link");
    QTest::addColumn<bool>("taken");
    QTest::newRow("every call there") << 0 << 0 << false;
    QTest::newRow("every call there, name taken") << 0 << 0 << true;
    QTest::newRow("no flag, no link") << EPERM << EPERM << false;
    QTest::newRow("no flag, no link, name taken") << EINVAL << ENOSYS << true;
}

// A file written only where none is uses the same move, also where the
// file system has neither the flag nor a second name.
void TestFileMove::writeWithoutOverwrite()
{
    QFETCH(int, renameat2);
    QFETCH(int, link);
    QFETCH(bool, taken);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("POPTransfer.ini");
    if (taken)
        plant(path, "edited meanwhile");
    ErrorRecord result;
    {
        const ScopedFileCallFaults faults({renameat2, link, 0, 0});
        result = WriteFileAtomically(path, "written", false);
    }
    QCOMPARE(result.number, taken ? EEXIST : 0);
    QCOMPARE(contents(path), taken ? QByteArray("edited meanwhile") : QByteArray("written"));
    // Hidden files are listed too, so a temporary left behind by a successful or a refused write
    // would show up as a second entry.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"POPTransfer.ini"});
}

QTEST_GUILESS_MAIN(TestFileMove)
#include "tst_filemove.moc"
