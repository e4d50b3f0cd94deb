/*
 * Checks how the data folder is chosen and then made ready. The choice is tested on made-up users
 * and variables, passed in through DataPathInputs, so the real environment does not affect it. The
 * set-up tests work on real folders below a temporary one, and capture in a string what would go
 * to standard error. SetUpDataPath also settles what DataPath() returns afterwards, a state the
 * whole program shares, so each of these tests runs the set-up before reading it.
 */
#include "common/DataPath.h"
#include "support/FileModes.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>
#include <unistd.h>

// The data folder: which one the program takes, and what it says on standard
// error when it cannot make or write it.
class TestDataPath : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void setUpMakesTheFolder();
    void unusableFolderIsSaid_data();
    void unusableFolderIsSaid();
};

namespace {
using Variables = QHash<QByteArray, QByteArray>;

DataPathInputs Inputs(uid_t user, const Variables &variables, const QString &home = QStringLiteral("/home/ann"))
{
    DataPathInputs inputs;
    inputs.effectiveUser = user;
    // The lambda holds its own copy of the table, so the inputs stay valid after the caller's
    // temporary is gone. A name missing from the table yields an empty value.
    inputs.variable = [variables](const char *name) { return variables.value(name); };
    inputs.home = home;
    return inputs;
}

// Start-up's data folder step as the user `user` with TIDEWELL_DATA_DIR set
// to `folder`; what it wrote on standard error.
QString SetUp(uid_t user, const QString &folder)
{
    // The stream writes straight into this string, so it must be declared first and outlive the
    // stream. An empty result means that nothing was reported.
    QString said;
    QTextStream err(&said);
    SetUpDataPath(Inputs(user, {{"TIDEWELL_DATA_DIR", QFile::encodeName(folder)}}), err);
    return said;
}
}

void TestDataPath::choice_data()
{
    QTest::addColumn<uint>("user");
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("folder");
    const uint root = 0;
    const uint ann = 1000;
    const Variables none;
    // The rows fix the order of precedence: TIDEWELL_DATA_DIR wins for everyone, then root gets
    // /var/lib, then a user's absolute XDG_DATA_HOME counts, and last comes .local/share in the
    // home folder. The variable names the folder itself, whereas Tidewell is appended to
    // XDG_DATA_HOME. A closing slash does not show in the result.
    QTest::newRow("root") << root << none << "/var/lib/Tidewell";
    QTest::newRow("root keeps /var/lib whatever XDG_DATA_HOME says")
        << root << Variables{{"XDG_DATA_HOME", "/root/data"}} << "/var/lib/Tidewell";
    QTest::newRow("a user") << ann << none << "/home/ann/.local/share/Tidewell";
    QTest::newRow("a user with XDG_DATA_HOME") << ann << Variables{{"XDG_DATA_HOME", "/home/ann/data/"}}
                                               << "/home/ann/data/Tidewell";
    QTest::newRow("a relative XDG_DATA_HOME is ignored") << ann << Variables{{"XDG_DATA_HOME", "data"}}
                                                         << "/home/ann/.local/share/Tidewell";
    QTest::newRow("the variable, for root") << root << Variables{{"TIDEWELL_DATA_DIR", "/srv/tw/"}} << "/srv/tw";
    QTest::newRow("the variable, for a user")
        << ann << Variables{{"TIDEWELL_DATA_DIR", "/srv/tw"}, {"XDG_DATA_HOME", "/home/ann/data"}} << "/srv/tw";
    QTest::newRow("an empty variable counts as unset") << ann << Variables{{"TIDEWELL_DATA_DIR", ""}}
                                                       << "/home/ann/.local/share/Tidewell";
}

void TestDataPath::choice()
{
    QFETCH(uint, user);
    QFETCH(Variables, variables);
    // QTEST compares with the current row's folder column itself, so that column needs no fetch.
    QTEST(ChooseDataPath(Inputs(uid_t(user), variables)), "folder");
}

void TestDataPath::setUpMakesTheFolder()
{
    QTemporaryDir dir;
    const UmaskScope usual;
    const QString folder = dir.filePath(QStringLiteral("var/lib/Tidewell")); // parents missing too
    // The real effective user is passed because real folders are made here. The empty string
    // expected means success is silent.
    QCOMPARE(SetUp(::geteuid(), folder), QString());
    QCOMPARE(DataPath(), folder);
    QVERIFY(QFileInfo(folder).isDir());
    // It holds mail and logs: the folders made for it are the user's alone.
    for (const char *made : {"var", "var/lib", "var/lib/Tidewell"})
        QCOMPARE(FileMode(dir.filePath(QLatin1String(made))), mode_t(0700));
}

void TestDataPath::unusableFolderIsSaid_data()
{
    QTest::addColumn<QString>("under");  // made in a fresh folder before the folder is set up
    QTest::addColumn<QString>("folder"); // the data folder, in the same fresh folder
    QTest::addColumn<QString>("reason");
    // A closing slash in the first column asks for a folder without write permission; without one,
    // an empty file is made. The reasons are the system's texts for ENOTDIR and EACCES.
    QTest::newRow("a file where a parent folder must be") << "file" << "file/Tidewell" << "Not a directory";
    QTest::newRow("a file in its place") << "Tidewell" << "Tidewell" << "Not a directory";
    QTest::newRow("a folder the user cannot write") << "readonly/" << "readonly" << "Permission denied";
}

void TestDataPath::unusableFolderIsSaid()
{
    QFETCH(QString, under);
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString made = dir.filePath(under);
    if (under.endsWith(QLatin1Char('/'))) {
        // Permission bits do not hold root back, so the set-up would succeed and there would be no
        // message to compare.
        if (::geteuid() == 0)
            QSKIP("root writes in any folder");
        QVERIFY(QDir().mkdir(made));
        // Read and search without write: the folder can be entered, but nothing can be created in
        // it.
        QVERIFY(QFile::setPermissions(made, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        QFile file(made);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString path = dir.filePath(folder);

    const QString said = SetUp(::geteuid(), path);

    // The whole output is compared, so exactly one line is allowed, with the full path and the
    // reason in it.
    QCOMPARE(said, QStringLiteral("Tidewell: the data folder ") + path + QStringLiteral(" cannot be used: ") + reason
                       + QLatin1Char('\n'));
    QCOMPARE(DataPath(), path); // start-up goes on with it all the same
    // Gives the owner write permission again before the temporary folder is removed at the end of
    // the scope.
    QFile::setPermissions(made, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_GUILESS_MAIN(TestDataPath)
#include "tst_datapath.moc"
