#include "app/frmTest.h"
#include "common/DataPath.h"
#include "engine/TimeFrame.h"
#include "engine/clsPOP.h"
#include "support/AiosmtpdServer.h"
#include "support/DovecotServer.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"
#include "support/PopFixtures.h"
#include "support/gui/RecordingDesktop.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QtTest>

namespace {
// Two relays in the Received trail, two To recipients and one Cc.
const QByteArray kTrailMessage =
    "Received: from relay.example.test (relay.example.test [192.168.1.1])\r\n"
    "\tby mx.example.test; Tue, 01 Jan 2008 10:00:02 +0000\r\n"
    "Received: from origin.example.test (origin.example.test [10.0.0.1])\r\n"
    "\tby relay.example.test; Tue, 01 Jan 2008 10:00:01 +0000\r\n"
    "From: Ann Example <ann@example.test>\r\n"
    "To: Bob <bob@example.test>, Carol <carol@example.test>\r\n"
    "Cc: dave@example.test\r\n"
    "Subject: trail\r\n"
    "\r\n"
    "Hello.\r\n";

QStringList Rows(const QListWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

void DoubleClick(QListWidget *list, int row)
{
    QWidget *viewport = list->viewport();
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &twice);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
}

// "Debug Email Parsing": what the header reader finds in a stored message,
// the file dialog's start folder, and a window that holds up neither the
// collection timer nor a session already running.
class TestHeaderAnalysis : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UsePrivateSettingsStore(); }

    void analysisRows();
    void unreadableSourceChangesNothing_data();
    void unreadableSourceChangesNothing();
    void fileDialogStartFolder_data();
    void fileDialogStartFolder();
    void doubleClickShowsTheRow();
    void desktopFileDialogLeavesTheLoopRunning();
    void closingTheMainWindowTakesItAlong();
    void openedInsideASessionDoesNotHoldItUp();
    void collectionRunsWhileOpen();

private:
    frmTest *openWindow(PanelRig &rig);
};

frmTest *TestHeaderAnalysis::openWindow(PanelRig &rig)
{
    rig.control<QAction>("ToolsDebug")->trigger();
    auto *window = rig.window->findChild<frmTest *>(QStringLiteral("frmTest"));
    if (window && window->isVisible() && window->isModal() && window->windowTitle() == "Debug Email Parsing")
        return window;
    qWarning("no modal header-analysis window");
    return nullptr;
}

void TestHeaderAnalysis::analysisRows()
{
    RecordingDesktop desktop;
    PanelRig rig;
    const QString file = rig.dataPath() + QStringLiteral("/trail.eml");
    QVERIFY(WriteFile(file, kTrailMessage));
    frmTest *window = openWindow(rig);
    QVERIFY(window);
    QVERIFY(rig.text("txtSourceEmail").isEmpty());
    desktop.nextFileName = file;
    rig.click("cmdSelectMessage");
    QCOMPARE(rig.text("txtSourceEmail"), file);
    rig.click("cmdTest");

    QCOMPARE(Rows(rig.control<QListWidget>("lstResults")),
             (QStringList{"Tidewell parsed variables",
                          "",
                          "FromSMTPAddress: ann@example.test",
                          "From: ann@example.test",
                          "MailTo: bob@example.test;\ncarol@example.test",
                          "CC: dave@example.test",
                          "NumberOfRecipients: 3",
                          "IPHopCount: 2",
                          "FirstReceivedFromIP: 10.0.0.1",
                          "IPTrail: (Source)10.0.0.1 -> 192.168.1.1",
                          "",
                          "Raw mail headers",
                          "",
                          "received:  from relay.example.test (relay.example.test [192.168.1.1])\n"
                          "\tby mx.example.test; Tue, 01 Jan 2008 10:00:02 +0000\n"
                          " from origin.example.test (origin.example.test [10.0.0.1])\n"
                          "\tby relay.example.test; Tue, 01 Jan 2008 10:00:01 +0000",
                          "from:  Ann Example <ann@example.test>",
                          "to:  Bob <bob@example.test>, Carol <carol@example.test>",
                          "cc:  dave@example.test",
                          "subject:  trail"}));

    // A second analysis replaces the rows; "Close" ends the window.
    QVERIFY(WriteFile(file, "From: x@example.test\r\n\r\n"));
    rig.click("cmdTest");
    QCOMPARE(rig.control<QListWidget>("lstResults")->count(), 14);
    QCOMPARE(rig.control<QListWidget>("lstResults")->item(9)->text(), QStringLiteral("IPTrail: No IP trail found"));
    QPointer<frmTest> gone = window;
    rig.click("cmdClose");
    QTRY_VERIFY(gone.isNull());
    QVERIFY(openWindow(rig)); // a new window starts empty
    QVERIFY(rig.text("txtSourceEmail").isEmpty());
    QCOMPARE(rig.control<QListWidget>("lstResults")->count(), 0);
}

void TestHeaderAnalysis::unreadableSourceChangesNothing_data()
{
    QTest::addColumn<QString>("source"); // below the data folder; "-" for an empty box
    QTest::newRow("empty box") << "-";
    QTest::newRow("missing file") << "missing.eml";
    QTest::newRow("a folder") << "folder";
}

void TestHeaderAnalysis::unreadableSourceChangesNothing()
{
    QFETCH(QString, source);
    PanelRig rig;
    QVERIFY(QDir(rig.dataPath()).mkdir(QStringLiteral("folder")));
    const QString good = rig.dataPath() + QStringLiteral("/trail.eml");
    QVERIFY(WriteFile(good, kTrailMessage));
    QVERIFY(openWindow(rig));
    rig.type("txtSourceEmail", good);
    rig.click("cmdTest");
    const QStringList before = Rows(rig.control<QListWidget>("lstResults"));
    QCOMPARE(before.size(), 18);

    rig.type("txtSourceEmail", source == "-" ? QString() : rig.dataPath() + QLatin1Char('/') + source);
    rig.click("cmdTest");
    QCOMPARE(Rows(rig.control<QListWidget>("lstResults")), before);
    QVERIFY(rig.prompt.asked.isEmpty());
    QVERIFY(!QFile::exists(rig.dataPath() + QStringLiteral("/missing.eml"))); // never created
}

void TestHeaderAnalysis::fileDialogStartFolder_data()
{
    QTest::addColumn<QString>("box");     // "~" stands for the data folder
    QTest::addColumn<QString>("archive"); // the archive folder setting
    QTest::addColumn<QString>("folder");  // where the dialog starts; empty: its own default
    QTest::newRow("the box's file") << "~/box/a.eml" << "~/archive" << "~/box/";
    QTest::newRow("empty box: the archive folder") << "" << "~/archive" << "~/archive";
    QTest::newRow("an archive file setting: its folder") << "" << "~/archive/x.eml" << "~/archive/";
    QTest::newRow("both empty: the dialog's default") << "" << "" << "";
}

void TestHeaderAnalysis::fileDialogStartFolder()
{
    QFETCH(QString, box);
    QFETCH(QString, archive);
    QFETCH(QString, folder);
    RecordingDesktop desktop;
    QString data;
    PanelRig rig([&](clsPOP &engine) {
        data = DataPath();
        engine.setDebugSaveMessageFolder(QFile::encodeName(QString(archive).replace(QLatin1Char('~'), data)));
    });
    QVERIFY(QDir(data).mkpath(QStringLiteral("archive")));
    QVERIFY(openWindow(rig));
    rig.type("txtSourceEmail", QString(box).replace(QLatin1Char('~'), data));
    rig.click("cmdSelectMessage"); // cancelled: no file name given
    QCOMPARE(desktop.asked.size(), 1);
    QCOMPARE(desktop.asked.at(0).title, QStringLiteral("Select email source file"));
    QCOMPARE(desktop.asked.at(0).filters, QStringLiteral("Email files (*.eml);;All files (*.*)"));
    QCOMPARE(desktop.asked.at(0).folder, QString(folder).replace(QLatin1Char('~'), data));
    QCOMPARE(rig.text("txtSourceEmail"), QString(box).replace(QLatin1Char('~'), data)); // kept on cancel
}

// A row's whole text in a box titled with the program's name; an empty
// spacer row shows nothing.
void TestHeaderAnalysis::doubleClickShowsTheRow()
{
    PanelRig rig;
    const QString file = rig.dataPath() + QStringLiteral("/trail.eml");
    QVERIFY(WriteFile(file, kTrailMessage));
    QVERIFY(openWindow(rig));
    rig.type("txtSourceEmail", file);
    rig.click("cmdTest");
    auto *list = rig.control<QListWidget>("lstResults");

    DoubleClick(list, 1);
    QVERIFY(rig.prompt.asked.isEmpty());
    DoubleClick(list, 4);
    QCOMPARE(rig.prompt.asked.size(), 1);
    QCOMPARE(rig.prompt.asked.at(0).title, QStringLiteral("Tidewell"));
    QCOMPARE(rig.prompt.asked.at(0).text, QStringLiteral("MailTo: bob@example.test;\ncarol@example.test"));
    QCOMPARE(rig.prompt.asked.at(0).buttons, PromptButtons::Ok);
}

// The desktop's own file dialog opens over the window and returns at once;
// confirming a file fills the box.
void TestHeaderAnalysis::desktopFileDialogLeavesTheLoopRunning()
{
    PanelRig rig;
    const QString file = rig.dataPath() + QStringLiteral("/trail.eml");
    QVERIFY(WriteFile(file, kTrailMessage));
    frmTest *window = openWindow(rig);
    QVERIFY(window);
    rig.type("txtSourceEmail", file);
    rig.click("cmdSelectMessage");
    auto *dialog = window->findChild<QFileDialog *>();
    QVERIFY(dialog && dialog->isVisible() && dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Select email source file"));
    QCOMPARE(QDir(dialog->directory()).absolutePath(), rig.dataPath());
    QCOMPARE(dialog->nameFilters(), (QStringList{"Email files (*.eml)", "All files (*.*)"}));
    rig.type("txtSourceEmail", QString());
    dialog->selectFile(file);
    QMetaObject::invokeMethod(dialog, &QDialog::accept); // the dialog's Open button
    QCOMPARE(rig.text("txtSourceEmail"), file);
}

// A close request (File > Exit, SIGTERM) while the window is open takes it
// along with the main window.
void TestHeaderAnalysis::closingTheMainWindowTakesItAlong()
{
    RecordingDesktop desktop;
    PanelRig rig;
    QPointer<frmTest> window = openWindow(rig);
    QVERIFY(window);
    QVERIFY(rig.closeWindow());
    QVERIFY(window.isNull());
}

// Opened from a handler that runs inside a session's wait, the window must
// not stop that session: it returns at once, and the session ends with the
// window still up.
void TestHeaderAnalysis::openedInsideASessionDoesNotHoldItUp()
{
    PanelRig rig([](clsPOP &engine) {
        QVERIFY(engine.AddAccount());
        engine.setFriendlyName("box");
    });
    auto session = std::make_shared<RecordingSession>(&rig.engine());
    rig.engine().setPopSession(session);
    // Should the window ever wait in a loop of its own, this ends it instead of hanging the test.
    QTimer rescue;
    rescue.setSingleShot(true);
    connect(&rescue, &QTimer::timeout, [&] {
        if (auto *w = rig.window->findChild<frmTest *>())
            w->close();
    });
    bool openedInside = false;
    session->during = [&](clsPOP &engine, const AccountHandle &) {
        rescue.start(5000);
        rig.control<QAction>("ToolsDebug")->trigger();
        openedInside = engine.Busy();
    };
    rig.clickNode("POPAccount1");
    rig.click("cmdCollect");
    rescue.stop();

    QVERIFY(openedInside);
    QCOMPARE(session->calls.size(), size_t(1));
    QVERIFY(!rig.engine().Busy());
    auto *window = rig.window->findChild<frmTest *>();
    QVERIFY(window && window->isVisible()); // not closed by the rescue
}

// The collection timer ticks while the window is open: a message goes from
// dovecot to aiosmtpd and into the archive, and the open window analyses it.
void TestHeaderAnalysis::collectionRunsWhileOpen()
{
    DovecotServer pop;
    QVERIFY2(pop.start(), qPrintable(pop.lastError()));
    AiosmtpdServer smtp;
    QVERIFY2(smtp.start(), qPrintable(smtp.lastError()));
    QVERIFY(pop.addMessage(QStringLiteral("alice"), kTrailMessage));
    RecordingDesktop desktop;
    QString archive;
    PanelRig rig([&](clsPOP &engine) {
        PopAccount account;
        account.popPort = pop.port();
        account.smtpPort = smtp.port();
        account.forwardTo = "carol@example.test";
        AddPopAccount(engine, account);
        engine.setDefaultSMTPHELO("tidewell.test");
        engine.setcheckInterval(5);
        engine.setcheckTimeFrame(qint16(TimeFrame::Minutes));
        archive = DataPath() + QStringLiteral("/archive");
        engine.setDebugSaveMessages(true);
        engine.setDebugSaveMessageFolder(QFile::encodeName(archive));
    });
    frmTest *window = openWindow(rig);
    QVERIFY(window);

    rig.window->timerCheckPOP()->setInterval(1000); // past the start-up delay
    QTRY_COMPARE_WITH_TIMEOUT(smtp.messages().size(), 1, 20000);
    QCOMPARE(smtp.messages().at(0).data, kTrailMessage);
    QVERIFY(window->isVisible());
    const QStringList stored = QDir(archive).entryList({QStringLiteral("*.eml")}, QDir::Files);
    QCOMPARE(stored.size(), 1);

    desktop.nextFileName = archive + QLatin1Char('/') + stored.at(0);
    rig.click("cmdSelectMessage");
    QCOMPARE(desktop.asked.at(0).folder, archive); // the archive folder, as the engine holds it
    rig.click("cmdTest");
    const QStringList rows = Rows(rig.control<QListWidget>("lstResults"));
    QVERIFY(rows.contains("MailTo: bob@example.test;\ncarol@example.test"));
    QVERIFY(rows.contains("IPTrail: (Source)10.0.0.1 -> 192.168.1.1"));
    rig.click("cmdClose");
}

QTEST_MAIN(TestHeaderAnalysis)
#include "tst_headeranalysis.moc"
