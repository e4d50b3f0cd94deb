/*
 * Pins down, by exact text and codes, how a unit file is written and how systemctl's answers are
 * read, without installing anything. The tables take the small steps: quoting a value, accepting a
 * program path, reading a state, naming a unit. The plain cases take the results built from
 * several values: the environment list, the full file for each scope and the set-up for each kind
 * of user. Cases share no state, and scopeFollowsTheUser redirects the config folder before it
 * reads it.
 */
#include "service/SystemctlRunner.h"
#include "service/SystemdServiceControl.h"
#include "service/UnitFile.h"
#include "support/IsolatedSettings.h"

#include <QtTest>

// The unit file's text, the quoting of its values and the reading of the
// manager's state: pure functions, driven by tables.
class TestUnitFile : public QObject {
    Q_OBJECT
private slots:
    void quoting_data();
    void quoting();
    void programPath_data();
    void programPath();
    void environmentOfTheInstaller();
    void systemUnit();
    void userUnit();
    void state_data();
    void state();
    void unitName_data();
    void unitName();
    void scopeFollowsTheUser();
};

void TestUnitFile::quoting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    // The outer quotes inside the raw string belong to the expected result: a value is quoted even
    // when nothing in it needs it.
    QTest::newRow("plain") << "/var/lib/Tidewell/TWService" << R"("/var/lib/Tidewell/TWService")";
    QTest::newRow("blank") << "/srv/mail data/TWService" << R"("/srv/mail data/TWService")";
    // systemd replaces %d and the like when it reads a unit, so each percent sign is doubled to
    // stand for itself.
    QTest::newRow("specifier") << "A=50%d" << R"("A=50%%d")";
    // Each double quote and each backslash gets a backslash in front, so \o/ comes out as \\o/.
    QTest::newRow("quote and backslash") << R"(A=say "hi" \o/)" << R"("A=say \"hi\" \\o/")";
    // Environment= does not expand variables, so the dollar sign stays as it is. A program path is
    // treated differently: programPath refuses one that has a dollar sign.
    QTest::newRow("dollar is literal") << "A=$HOME" << R"("A=$HOME")";
    // Each becomes \x and two hex digits: line feed 0a, tab 09, delete 7f. A raw line feed would
    // end the setting in the middle of its value.
    QTest::newRow("control characters escaped") << QStringLiteral("A=x\ny\tz\x7f")
                                                << R"("A=x\x0ay\x09z\x7f")";
    QTest::newRow("non-ASCII kept") << QStringLiteral("/home/jos\u00e9/TWService")
                                    << QStringLiteral("\"/home/jos\u00e9/TWService\"");
    QTest::newRow("empty") << "" << R"("")";
}

void TestUnitFile::quoting()
{
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(SystemdQuoted(value), quoted);
}

void TestUnitFile::programPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("data folder") << "/var/lib/Tidewell/TWService" << true;
    QTest::newRow("blank") << "/home/ann/my data/TWService" << true;
    // A percent sign is accepted because doubling it carries it through. Quotes, backslashes,
    // dollar signs and line feeds are refused outright, even where SystemdQuoted has a way to
    // write them.
    QTest::newRow("percent") << "/srv/100%/TWService" << true;
    QTest::newRow("relative") << "Tidewell/TWService" << false;
    // The path is absolute, but its ".." means it differs from its own cleaned form.
    QTest::newRow("not clean") << "/var/lib/../lib/Tidewell/TWService" << false;
    QTest::newRow("double quote") << R"(/srv/a"b/TWService)" << false;
    QTest::newRow("single quote") << "/srv/a'b/TWService" << false;
    QTest::newRow("backslash") << R"(/srv/a\b/TWService)" << false;
    QTest::newRow("dollar") << "/srv/$HOME/TWService" << false;
    QTest::newRow("newline") << QStringLiteral("/srv/a\nb/TWService") << false;
}

void TestUnitFile::programPath()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    // Only whether there is a problem is compared, so the wording of the message can change
    // freely.
    QCOMPARE(UnitProgramProblem(path).isEmpty(), accepted);
}

void TestUnitFile::environmentOfTheInstaller()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), QStringLiteral("/home/ann"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/home/ann/conf"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString()); // set but empty: as if unset
    env.insert(QStringLiteral("TIDEWELL_DATA_DIR"), QStringLiteral("/srv/mail data"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0")); // never passed on
    // The comparison includes the order, with the platform entry first, so the same environment
    // gives the same unit text each time.
    const EnvironmentList expected{{"QT_QPA_PLATFORM", "offscreen"},
                                   {"HOME", "/home/ann"},
                                   {"XDG_CONFIG_HOME", "/home/ann/conf"},
                                   {"TIDEWELL_DATA_DIR", "/srv/mail data"}};
    QCOMPARE(ServiceEnvironment(env), expected);
    // With nothing to pass on, the platform entry still stands, since the service must start
    // without a display; no empty HOME is made up.
    QCOMPARE(ServiceEnvironment(QProcessEnvironment()), (EnvironmentList{{"QT_QPA_PLATFORM", "offscreen"}}));
}

void TestUnitFile::systemUnit()
{
    const QString text = UnitFileText(UnitScope::System, QStringLiteral("/srv/mail data/TWService"),
                                      {{"QT_QPA_PLATFORM", "offscreen"}, {"TIDEWELL_DATA_DIR", "/srv/mail data"}});
    // The whole text is compared, so a change to any setting has to be made here too. Wants pulls
    // the network target in and After makes the service wait for it; neither does the other's
    // work. KillMode=mixed sends the first signal to the main process alone, which then has 720
    // seconds, or 12 minutes, to finish before everything left is killed.
    QCOMPARE(text, QStringLiteral("[Unit]\n"
                                  "Description=Tidewell POP3 mail fetcher and SMTP forwarder\n"
                                  "Wants=network-online.target\n"
                                  "After=network-online.target\n"
                                  "\n"
                                  "[Service]\n"
                                  "Type=simple\n"
                                  "ExecStart=\"/srv/mail data/TWService\"\n"
                                  "Environment=\"QT_QPA_PLATFORM=offscreen\"\n"
                                  "Environment=\"TIDEWELL_DATA_DIR=/srv/mail data\"\n"
                                  "Restart=on-failure\n"
                                  "KillMode=mixed\n"
                                  "TimeoutStopSec=720\n"
                                  "\n"
                                  "[Install]\n"
                                  "WantedBy=multi-user.target\n"));
}

void TestUnitFile::userUnit()
{
    const QString text = UnitFileText(UnitScope::User, QStringLiteral("/home/ann/.local/share/Tidewell/TWService"),
                                      {{"QT_QPA_PLATFORM", "offscreen"}});
    // A user's manager has no network-online target to wait for.
    QVERIFY(!text.contains(QStringLiteral("network-online")));
    QVERIFY(text.contains(QStringLiteral("\nExecStart=\"/home/ann/.local/share/Tidewell/TWService\"\n")));
    // Matched as one piece, so the three settings must stay together and equal those of the system
    // unit.
    QVERIFY(text.contains(QStringLiteral("\nRestart=on-failure\nKillMode=mixed\nTimeoutStopSec=720\n")));
    QVERIFY(text.endsWith(QStringLiteral("[Install]\nWantedBy=default.target\n")));
}

void TestUnitFile::state_data()
{
    QTest::addColumn<QByteArray>("show");
    QTest::addColumn<bool>("readable");
    // Code 0 means "not installed" in a readable answer but also accompanies an unreadable one, so
    // the readable flag has to be looked at first.
    QTest::addColumn<int>("code");
    // The load state is decisive here: inactive gives 0 for a unit that was not found, but 1 for
    // one that is loaded.
    QTest::newRow("not found") << QByteArray("LoadState=not-found\nActiveState=inactive\n") << true << 0;
    QTest::newRow("running") << QByteArray("LoadState=loaded\nActiveState=active\n") << true << 4;
    QTest::newRow("starting") << QByteArray("LoadState=loaded\nActiveState=activating\n") << true << 2;
    QTest::newRow("reloading") << QByteArray("LoadState=loaded\nActiveState=reloading\n") << true << 2;
    QTest::newRow("stopping") << QByteArray("LoadState=loaded\nActiveState=deactivating\n") << true << 3;
    QTest::newRow("stopped") << QByteArray("LoadState=loaded\nActiveState=inactive\n") << true << 1;
    // A failed unit is installed and not running, so it gets the same code as a stopped one.
    QTest::newRow("failed") << QByteArray("LoadState=loaded\nActiveState=failed\n") << true << 1;
    QTest::newRow("masked is installed") << QByteArray("LoadState=masked\nActiveState=inactive\n") << true << 1;
    QTest::newRow("either order") << QByteArray("ActiveState=active\nLoadState=loaded\n") << true << 4;
    // A word that is not known makes the whole answer unreadable; it is not taken for stopped.
    // Half an answer is treated the same way.
    QTest::newRow("unknown state") << QByteArray("LoadState=loaded\nActiveState=sideways\n") << false << 0;
    QTest::newRow("half an answer") << QByteArray("LoadState=loaded\n") << false << 0;
    QTest::newRow("nothing") << QByteArray() << false << 0;
    // The property name must match from the start of the line. A plain search for
    // "LoadState=loaded" would succeed here and give 4.
    QTest::newRow("look-alike property") << QByteArray("XLoadState=loaded\nActiveState=active\n") << false << 0;
}

void TestUnitFile::state()
{
    QFETCH(QByteArray, show);
    QFETCH(bool, readable);
    QFETCH(int, code);
    const UnitState state = ReadUnitState(show);
    QCOMPARE(state.readable, readable);
    QCOMPARE(state.code, code);
}

void TestUnitFile::unitName_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("unit");
    // The name is put in lower case and given the suffix. An empty result marks a name that must
    // not reach systemctl, where "--all" would be read as an option.
    QTest::newRow("Tidewell") << "Tidewell" << "tidewell.service";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("an option") << "--all" << "";
    QTest::newRow("a path") << "../x" << "";
    QTest::newRow("a blank") << "Tide well" << "";
}

void TestUnitFile::unitName()
{
    QFETCH(QString, service);
    QFETCH(QString, unit);
    QCOMPARE(UnitNameFor(service), unit);
}

void TestUnitFile::scopeFollowsTheUser()
{
    // Has to come before SystemdSetupFor, which takes the user's unit folder from this variable.
    IsolatedSettings config; // XDG_CONFIG_HOME points at a temporary folder
    // The kind of user is passed in rather than read from the process, so both scopes can be
    // tested from any account.
    const SystemdSetup root = SystemdSetupFor(true);
    QCOMPARE(root.scope, UnitScope::System);
    QCOMPARE(root.unitFolder, QStringLiteral("/etc/systemd/system"));
    QCOMPARE(root.runtimeMarker, QStringLiteral("/run/systemd/system"));
    const SystemdSetup user = SystemdSetupFor(false);
    QCOMPARE(user.scope, UnitScope::User);
    QCOMPARE(user.unitFolder, config.folder() + QStringLiteral("/systemd/user"));
    QCOMPARE(user.programFile, QCoreApplication::applicationFilePath());
}

// Creates a QCoreApplication, which applicationFilePath needs, without requiring a display.
QTEST_GUILESS_MAIN(TestUnitFile)
#include "tst_unitfile.moc"
