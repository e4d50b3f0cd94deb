/*
 * Starts real copies of the built program, whose file name decides the role it takes. Each test
 * has a FakeSystemctl report the unit as loaded and active, copies the program into the fake's
 * folder, starts it with data and config folders there, and polls the log file for the "started"
 * line. The recorded systemctl calls and the files are compared only after that line, so whatever
 * they cover must be finished by then.
 */
#include "common/Product.h"
#include "service/ServiceExecutable.h"
#include "support/FakeSystemctl.h"
#include "support/IsolatedSettings.h"
#include "support/PeerProcess.h"
#include "support/ProgramUnderTest.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QtTest>

// The program itself with a fake systemctl first on its path: as TWService it
// runs without a display and never asks systemd; as the desktop copy it
// stops the running service and refreshes the service copy.
class TestServiceMode : public QObject {
    Q_OBJECT
private slots:
    void serviceModeRunsWithoutDisplay();
    void desktopStartStopsTheService();

private:
    QString copyProgram(const FakeSystemctl &fake, const QString &name) const;
    QProcessEnvironment environment(const FakeSystemctl &fake) const;
};

namespace {
// Reads the file afresh on each call, which the polling in both tests depends on.
QStringList logTexts(const QString &data)
{
    QStringList texts;
    for (const QByteArray &line : LogTexts(ReadLogLines(data + QStringLiteral("/Tidewell.log"))))
        texts.append(QString::fromLatin1(line));
    return texts;
}

QString startedLine() { return QLatin1String(ProductName) + u' ' + ProductVersion() + QStringLiteral(" started"); }
}

// Gives an empty string if the copy fails, for instance because the name is taken, as QFile::copy
// does not overwrite. Callers check this before they start anything.
QString TestServiceMode::copyProgram(const FakeSystemctl &fake, const QString &name) const
{
    const QString folder = fake.folder() + QStringLiteral("/program");
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    return QFile::copy(kProgramFile, path) ? path : QString();
}

QProcessEnvironment TestServiceMode::environment(const FakeSystemctl &fake) const
{
    // Offscreen, as the unit sets it, and no display to fall back on.
    QProcessEnvironment env =
        ProgramEnvironment(fake.folder() + QStringLiteral("/data"), fake.folder() + QStringLiteral("/config"), fake);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

void TestServiceMode::serviceModeRunsWithoutDisplay()
{
    FakeSystemctl fake;
    // The unit is reported as running on purpose: an instance that did ask would find a service to
    // stop, so the empty call list below carries weight.
    fake.setState(QStringLiteral("loaded"), QStringLiteral("active"));
    const QString program = copyProgram(fake, QStringLiteral("TWService"));
    QVERIFY(!program.isEmpty());
    PeerProcess service;
    service.setEnvironment(environment(fake));
    QVERIFY(service.start(program, {}));

    const QString data = fake.folder() + QStringLiteral("/data");
    // Waits up to 20 seconds and shows the program's own output if the line does not come.
    QTRY_VERIFY2_WITH_TIMEOUT(logTexts(data).contains(startedLine()), service.output().constData(), 20000);
    const QStringList texts = logTexts(data);
    QCOMPARE(texts.at(1), QStringLiteral("Running in service mode"));
    QVERIFY(!texts.contains(QStringLiteral("Checking for Tidewell service")));
    QVERIFY(service.running());
    QCOMPARE(fake.calls(), QStringList()); // a service never hands over from itself

    service.stop(); // SIGTERM, as systemd stops it
    QVERIFY(!service.running());
}

void TestServiceMode::desktopStartStopsTheService()
{
    FakeSystemctl fake;
    fake.setState(QStringLiteral("loaded"), QStringLiteral("active"));
    const QString program = copyProgram(fake, QStringLiteral("tidewell"));
    QVERIFY(!program.isEmpty());
    const QString data = fake.folder() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(data));
    // The refresh never creates a copy, so one has to be there first. Its contents need not be a
    // program, since any bytes with another digest call for a replacement.
    QFile old(data + QStringLiteral("/TWService"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older build");
    old.close();

    PeerProcess desktop;
    desktop.setEnvironment(environment(fake));
    QVERIFY(desktop.start(program, {}));
    QTRY_VERIFY2_WITH_TIMEOUT(logTexts(data).contains(startedLine()), desktop.output().constData(), 20000);

    // The comparison covers order and repeats: two questions about the state, then the stop. With
    // --no-block systemctl returns once the stop is queued, so the desktop start does not wait for
    // the service to end.
    const QString show = QStringLiteral("--no-ask-password show -p LoadState,ActiveState tidewell.service");
    QStringList handOver{show, show, QStringLiteral("--no-ask-password stop --no-block tidewell.service")};
    // Where systemd runs this machine, the window's load asks once more, for the Tools menu.
    if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir())
        handOver << show;
    QCOMPARE(fake.calls(), handOver);
    // The fake began as active, so this shows that the stop request took effect and was not merely
    // recorded.
    QCOMPARE(fake.activeState(), QStringLiteral("inactive"));
    // The program's folder holds no TWService, so the copy in the data folder is the one to be
    // refreshed.
    QCOMPARE(GetFileMD5(data + QStringLiteral("/TWService")), GetFileMD5(program));
    QVERIFY(logTexts(data).contains(QStringLiteral("Service updated to version ") + ProductVersion()));
    desktop.stop();
}

QTEST_GUILESS_MAIN(TestServiceMode)
#include "tst_servicemode.moc"
