/*
 * Renders the program's pages, its main window and its small windows to PNG files for a person to
 * look at. Each test builds a PanelRig with its own settings, drives the window through it by the
 * names of its controls, and hands the widget to save(), which grabs and writes it. The pictures
 * go to one fixed folder, so a new run replaces those of the last one, and apart from that folder
 * the tests share no state. The test with the POP3 server also checks layout: the server's panel
 * must fit into the status bar beside the three numbered ones.
 */
#include "app/frmChoosePath.h"
#include "app/frmMain.h"
#include "app/WidgetMirrors.h"
#include "app/frmTest.h"
#include "engine/TimeFrame.h"
#include "engine/clsPOP.h"
#include "support/EngineFixtures.h"
#include "common/SettingsStore.h"
#include "popserver/PasswordHash.h"
#include "support/PeerProcess.h"
#include "support/gui/PanelRig.h"

#include <QAction>
#include <QDir>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

// A picture of every page, every tab of the tabbed pages, the whole window
// (also with the local POP3 server's panel) and its two small windows (the
// folder chooser and the header analysis), in <build>/test-pictures/, to
// look at after a change of layout.
// The picture of the window on the account page is the README's.
class TestPagePictures : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so the private settings store is chosen before a rig is
    // built.
    void initTestCase() { UsePrivateSettingsStore(); }
    void everyPage();
    void dialogs();
    void mainWindowWithPOPServer();

private:
    void save(QWidget *widget, const QString &name);
    QString m_folder = QStringLiteral(TW_BINARY_DIR "/test-pictures");
};

// The name comes without folder or extension, and a name used twice overwrites the earlier
// picture. A failed QVERIFY returns from save() alone: the caller goes on to its next picture, and
// the test is still reported as failed.
void TestPagePictures::save(QWidget *widget, const QString &name)
{
    QVERIFY(QDir().mkpath(m_folder));
    const QPixmap picture = widget->grab();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(m_folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

void TestPagePictures::everyPage()
{
    // Gives the pages values to show. The account is needed for the POPAccount1 node clicked
    // below.
    PanelRig rig([](clsPOP &engine) {
        engine.setDefaultSMTPServer("mail.example.test");
        engine.setDefaultSMTPPort(25);
        engine.setDefaultSMTPHELO("tidewell.example.test");
        engine.setDefaultSendLimit(5242880);
        engine.setSTunnelLocalPort(61340);
        QVERIFY(engine.AddAccount());
        engine.setFriendlyName("Office mailbox");
        engine.setPOPAddress("pop.example.test");
        engine.setPOPusername("alice");
        engine.setPOPpassword("secret");
        engine.setForwardTo("alice@example.test");
        engine.setcheckInterval(5);
        engine.setcheckTimeFrame(qint16(TimeFrame::Minutes));
        engine.setdeleteInterval(7);
        engine.setdeleteTimeFrame(qint16(TimeFrame::Days));
    });
    QVERIFY(rig.window);
    qInfo("layout scale %.2f, window %dx%d", rig.window->layoutScale(), rig.window->width(), rig.window->height());

    // Pairs of a node's key and the word used for it in the file name. The account has to stay
    // last: the loop leaves its page open, and the picture of the whole window below is taken on
    // it.
    const QList<QPair<QString, QString>> nodes{{"About", "about"},           {"POP 3 Accounts", "accounts"},
                                               {"SMTP", "smtp"},             {"Mail Archive", "archive"},
                                               {"Logging Options", "logging"}, {"STunnel Config", "stunnel"},
                                               {"POPAccount1", "account"}};
    for (const auto &[key, name] : nodes) {
        rig.clickNode(key);
        // Clicking a node brings its page to the front of this stack, so the page is read only
        // after the click.
        auto *stack = rig.control<QStackedWidget>(QStringLiteral("picInfo"));
        QWidget *page = stack->currentWidget();
        const auto tabs = page->findChildren<QTabWidget *>();
        if (tabs.isEmpty())
            save(page, QStringLiteral("page-") + name);
        // The number in the file name counts from 1: for a tabbed page named account, i = 0 gives
        // page-account-1.png.
        for (QTabWidget *tab : tabs) {
            for (int i = 0; i < tab->count(); ++i) {
                tab->setCurrentIndex(i);
                save(page, QStringLiteral("page-%1-%2").arg(name).arg(i + 1));
            }
            // Back to the first tab, so that the pictures of the whole window after the loop show
            // that tab of the account page.
            tab->setCurrentIndex(0);
        }
    }
    save(rig.window, QStringLiteral("main-window"));
    QVERIFY(rig.window->windowIcon().pixmap(64).save(m_folder + QStringLiteral("/icon.png")));
    // The larger size shows which controls grow or move with the window.
    rig.window->resize(rig.window->width() + 200, rig.window->height() + 100);
    save(rig.window, QStringLiteral("main-window-wider"));
}

void TestPagePictures::dialogs()
{
    PanelRig rig([](clsPOP &engine) { engine.setDebugSaveMessages(true); });
    rig.clickNode("About");
    QWidget *about = rig.control<QStackedWidget>(QStringLiteral("picInfo"))->currentWidget();
    for (const char *name : {"LabelLink", "PictureDonate"}) { // both lit, as the mouse leaves them
        QWidget *control = rig.control<QWidget>(QLatin1String(name));
        // The event goes straight to the control and is handled before sendEvent() returns, so no
        // real pointer is needed and the picture below has both hover states. The point (2, 2)
        // lies just inside the top left corner, and mapToGlobal() gives the matching screen
        // position.
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), control->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(control, &move);
    }
    save(about, QStringLiteral("page-about-hover"));

    // Two folders, to give the chooser something to list below the path typed in.
    const QString archive = rig.dataPath() + QStringLiteral("/Messages");
    QVERIFY(QDir().mkpath(archive + QStringLiteral("/Office mailbox")));
    QVERIFY(QDir().mkpath(archive + QStringLiteral("/pop.example.test-alice")));
    rig.clickNode("Mail Archive");
    rig.type("txtMailArchiveFolder", archive);
    rig.click("cmdBrowseMailArchiveFolder");
    // The click comes back with the chooser still open as a child of the main window, where it is
    // found by its type.
    auto *chooser = rig.window->findChild<frmChoosePath *>();
    QVERIFY(chooser);
    save(chooser, QStringLiteral("folder-chooser"));
    chooser->reject();
    {
        // As in a chroot whose "/" is not a mount point: no volume for any path.
        class NoVolume final : public VolumeSource {
            QStringList mountedRoots() const override { return {}; }
            QString rootOf(const QString &) const override { return {}; }
        } none;
        // The source is a local object passed by address, so it is withdrawn with nullptr before
        // the block ends and destroys it. The chooser is rejected before that, while the source is
        // still in place.
        SetVolumeSource(&none);
        frmChoosePath rootOnly(rig.window);
        QString start = archive;
        rootOnly.SetPath(start);
        rootOnly.show();
        save(&rootOnly, QStringLiteral("folder-chooser-no-volume"));
        rootOnly.reject();
        SetVolumeSource(nullptr);
    }

    const QString message = rig.dataPath() + QStringLiteral("/trail.eml");
    QFile file(message);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two hops, the newest on top as mail servers write them: the relay took the message at
    // 10:00:01 and the last server at 10:00:02, one second later. The lines that begin with a tab
    // continue the header above them.
    file.write("Received: from relay.example.test (relay.example.test [192.168.1.1])\r\n"
               "\tby mx.example.test; Tue, 01 Jan 2008 10:00:02 +0000\r\n"
               "Received: from origin.example.test (origin.example.test [10.0.0.1])\r\n"
               "\tby relay.example.test; Tue, 01 Jan 2008 10:00:01 +0000\r\n"
               "From: Ann Example <ann@example.test>\r\n"
               "To: Bob <bob@example.test>, Carol <carol@example.test>\r\n"
               "Subject: trail\r\n\r\nHello.\r\n");
    // Closing flushes the buffered text; the analysis gets only the path and could otherwise find
    // the file short or empty.
    file.close();
    rig.control<QAction>("ToolsDebug")->trigger();
    auto *analysis = rig.window->findChild<frmTest *>();
    QVERIFY(analysis);
    rig.type("txtSourceEmail", message);
    rig.click("cmdTest");
    save(analysis, QStringLiteral("header-analysis"));
    analysis->close();
}

// The local POP3 server's panel joins the window's status bar after the three
// numbered panels: all four are shown whole, side by side.
void TestPagePictures::mainWindowWithPOPServer()
{
    QTemporaryDir maildrops;
    QVERIFY(QDir().mkpath(maildrops.filePath(QStringLiteral("alice"))));
    // The user's name is also that of the folder made above under MaildropRoot. A free port is
    // used, so the test needs no right to open the usual POP3 port.
    const QMap<QString, QString> values{{"Enabled", "true"},
                                        {"Port", QString::number(FreePort())},
                                        {"User", "alice"},
                                        {"PasswordHash", MakePasswordHash("secret", 100)},
                                        {"MaildropRoot", maildrops.path()}};
    PanelRig rig([&](clsPOP &) { // the rig's own settings store
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QVERIFY(RegWriteValue(QStringLiteral("POP Server"), it.key(), it.value()));
    });
    QVERIFY(rig.window);
    auto *bar = rig.control<QStatusBar>(QStringLiteral("StatusBar1"));
    auto *server = rig.control<StatusPanel>(QStringLiteral("ServerStatusBar"));
    // Without a running server there is no panel to find, and the log lines in the message can
    // tell why.
    QVERIFY2(bar && server, rig.logTexts().join("\n").constData());
    QCOMPARE(server->text(), QStringLiteral("POP Server Active"));
    QTRY_VERIFY(server->isVisible());
    // The panel's geometry is in the coordinates of its parent, so it can be compared with the
    // bar's own rect() and, below, with the geometry of the other panels.
    QVERIFY(bar->rect().contains(server->geometry()));
    QVERIFY(server->width() >= server->sizeHint().width()); // the text is not cut off
    for (int i = 1; i <= 3; ++i) {
        auto *panel = rig.control<StatusPanel>(QStringLiteral("StatusBar1Panel%1").arg(i));
        QVERIFY(panel);
        QVERIFY2(!panel->geometry().intersects(server->geometry()), qPrintable(panel->objectName()));
    }
    save(rig.window, QStringLiteral("main-window-pop-server"));
}

QTEST_MAIN(TestPagePictures)
#include "tst_pagepictures.moc"
