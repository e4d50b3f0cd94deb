/*
 * Prepares and starts the built program as a separate process on folders a test chooses.
 * WriteProgramSettings() lets a short-lived engine of the test process write the settings file,
 * and DateSettingsFileBack() can then alter that file in place. StartProgram() launches the
 * program with the variables from ProgramEnvironment(), which point it at the same data folder
 * when the caller passes the same path.
 */
#include "support/ProgramUnderTest.h"
#include "engine/TimeFrame.h"
#include "engine/clsPOP.h"
#include "support/EngineFixtures.h"
#include "support/FakeSystemctl.h"
#include "support/PeerProcess.h"
#include "support/PopFixtures.h"

#include <QDir>
#include <QFile>

QProcessEnvironment ProgramEnvironment(const QString &dataFolder, const QString &configHome,
                                       const FakeSystemctl &systemctl)
{
    // Starts from the test's own environment, so variables not replaced below reach the program
    // unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TIDEWELL_DATA_DIR"), dataFolder);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PATH"), systemctl.binFolder() + u':' + env.value(QStringLiteral("PATH")));
    return env;
}

bool StartProgram(PeerProcess &process, const QString &dataFolder, const QString &configHome,
                  const FakeSystemctl &systemctl, const QString &program)
{
    process.setEnvironment(ProgramEnvironment(dataFolder, configHome, systemctl));
    return process.start(program, {});
}

void WriteProgramSettings(const QString &dataFolder, const PopAccount &account,
                          const std::function<void(clsPOP &)> &more)
{
    // Supplies the rest of the engine's environment; only the data folder is replaced. Declared
    // before the engine, so the temporary folders outlive it.
    EngineTestFolders folders;
    QDir().mkpath(dataFolder);
    clsPOP::Environment environment = folders.environment();
    environment.dataFolder = dataFolder;
    clsPOP engine(environment);
    engine.setDefaultSMTPHELO("tidewell.test");
    AddPopAccount(engine, account);
    engine.setcheckInterval(1);
    engine.setcheckTimeFrame(qint16(TimeFrame::Minutes));
    // Runs after the defaults, so it can override them, and before the engine is released, so its
    // changes get into the file.
    if (more)
        more(engine);
} // the engine's release writes the file

QDateTime DateSettingsFileBack(const QString &dataFolder)
{
    QFile file(dataFolder + QStringLiteral("/POPTransfer.ini"));
    if (!file.open(QIODevice::ReadWrite))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    // The split at LF leaves the CR on each line, hence the "\r" in the test. A file of another
    // shape is left untouched and an invalid time returned.
    if (lines.size() < 12 || !lines[0].endsWith(", 10\r"))
        return {};
    bool number = false;
    const int count = lines[0].left(lines[0].indexOf(',')).toInt(&number);
    if (!number)
        return {};
    // A first line "1, 10" becomes "2, 10", while the account data below stays as it was.
    lines[0] = QByteArray::number(count + 1) + ", 10\r"; // one account more than it holds
    const QByteArray older = lines.join('\n');
    const QDateTime old = QDateTime::currentDateTime().addDays(-1);
    // The order matters: data still buffered when the time is set would be written later and move
    // the file's date to now. The size check catches a short write.
    if (!file.resize(0) || file.write(older) != older.size() || !file.flush()
        || !file.setFileTime(old, QFileDevice::FileModificationTime))
        return {};
    return old;
}
