/*
 * Tests how stored settings turn into a POP server attached to a main window, and what the window
 * and the log show of it. For each test init() makes a new log capture, maildrop folder, window
 * and port; enable() then stores a working configuration, and StartPOPServer() gives back a host,
 * or null when the server is not switched on. The settings have to be stored before that call. The
 * host is a local of the test, so it is gone before cleanup() destroys the window it was given.
 */
#include "support/LogCapture.h"
#include "app/POPServerHost.h"
#include "app/WidgetMirrors.h"
#include "app/frmPOPSession.h"
#include "common/SettingsStore.h"
#include "common/ComputerName.h"
#include "popserver/POPServerSettings.h"
#include "popserver/PasswordHash.h"
#include "popserver/clsPOPServer.h"
#include "support/PeerProcess.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

// The server as the main window runs it: its status panel, the session
// details window (shown only while the main window is visible), and what it
// logs at start.
class TestPopServerHost : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void settings_data();
    void settings();
    void disabledSaysSoOnce_data();
    void disabledSaysSoOnce();
    void enabledAsOne();
    void retryFailingOtherwiseSaysWhy();
    void sessionWindowFollowsItsSession();
    void noSessionWindow_data();
    void noSessionWindow();

private:
    void enable(const QMap<QString, QString> &extra = {});

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QMainWindow> m_window;
    quint16 m_port = 0;
};

namespace {
const QString kSection = QStringLiteral("POP Server");

// The session windows are windows of their own on the screen but children of the main window as
// objects, so findChildren() reaches them.
QList<frmPOPSession *> SessionWindows(QWidget &main) { return main.findChildren<frmPOPSession *>(); }

// A field that is not there gives a text of its own instead of a null pointer, so a comparison
// fails with a readable message and the field is not mistaken for an empty one.
QString Field(QWidget &window, const char *name)
{
    auto *box = window.findChild<QLineEdit *>(QLatin1String(name));
    return box ? box->text() : QStringLiteral("<missing>");
}
}

void TestPopServerHost::init()
{
    m_log = std::make_unique<LogCapture>(0);
    m_root = std::make_unique<QTemporaryDir>();
    // The folder carries the name of the user that enable() stores.
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("alice"))));
    m_window = std::make_unique<QMainWindow>();
    // statusBar() creates the bar at its first call, so the window has one before the server adds
    // its panel.
    m_window->statusBar();
    m_port = FreePort();
}

void TestPopServerHost::cleanup()
{
    // The window goes first, so that lines written while it is destroyed still find the capture in
    // place.
    m_window.reset();
    m_log.reset();
}

// Values in extra win, because insert() with a map replaces the entries whose key is already
// there: with Enabled given as yes, the port, user and folder stay as they are. The port is read
// from m_port at the time of the call.
void TestPopServerHost::enable(const QMap<QString, QString> &extra)
{
    QMap<QString, QString> values{{"Enabled", "true"}, {"Port", QString::number(m_port)}, {"User", "alice"},
                                  {"PasswordHash", MakePasswordHash("secret", 100)}, {"MaildropRoot", m_root->path()}};
    values.insert(extra);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QVERIFY(RegWriteValue(kSection, it.key(), it.value()));
}

// A row holds the name of one setting, the text stored for it and the text that must be read back.
// With an empty stored text nothing is written, which tests the default.
void TestPopServerHost::settings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored"); // empty: not stored
    QTest::addColumn<QString>("read");
    const QString host = GetComputerName();
    QTest::newRow("Enabled default") << "Enabled" << "" << "false";
    QTest::newRow("Enabled") << "Enabled" << "TRUE" << "true";
    QTest::newRow("Enabled 1") << "Enabled" << "1" << "true";
    QTest::newRow("Enabled 0") << "Enabled" << "0" << "false";
    QTest::newRow("ShowSessions 0") << "ShowSessions" << "0" << "false";
    QTest::newRow("ListenAddress default") << "ListenAddress" << "" << "127.0.0.1";
    QTest::newRow("Port default") << "Port" << "" << "110";
    // Ports from 1 to 65535 are kept, and 40000 shows that the value is not forced into a signed
    // 16-bit number. 0, 65536 and a text that is no number fall back to 110.
    QTest::newRow("Port above 32767") << "Port" << "40000" << "40000";
    QTest::newRow("Port 65535") << "Port" << "65535" << "65535";
    QTest::newRow("Port 0") << "Port" << "0" << "110";
    QTest::newRow("Port too large") << "Port" << "65536" << "110";
    QTest::newRow("Port not a number") << "Port" << "pop" << "110";
    QTest::newRow("Domain default") << "Domain" << "" << host;
    QTest::newRow("DefaultDomain default") << "DefaultDomain" << "" << host;
    QTest::newRow("DefaultDomain") << "DefaultDomain" << "mail.example.test" << "mail.example.test";
    QTest::newRow("User default") << "User" << "" << "";
    QTest::newRow("MaildropRoot default") << "MaildropRoot" << "" << "/srv/archive";
    QTest::newRow("MaildropRoot") << "MaildropRoot" << "/srv/other" << "/srv/other";
    // The timeout has to be above 0 and below 3600: 3599 is kept, while 0 and 3600 give the
    // default of 60.
    QTest::newRow("IdleTimeout default") << "IdleTimeout" << "" << "60";
    QTest::newRow("IdleTimeout") << "IdleTimeout" << "3599" << "3599";
    QTest::newRow("IdleTimeout an hour") << "IdleTimeout" << "3600" << "60";
    QTest::newRow("IdleTimeout zero") << "IdleTimeout" << "0" << "60";
    QTest::newRow("ShowSessions default") << "ShowSessions" << "" << "true";
    QTest::newRow("ShowSessions") << "ShowSessions" << "False" << "false";
}

void TestPopServerHost::settings()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);
    if (!stored.isEmpty())
        QVERIFY(RegWriteValue(kSection, name, stored));
    const POPServerSettings s = ReadPOPServerSettings(QStringLiteral("/srv/archive"));
    // Turns the fields into text so that a row can pick one by its name. A name missing here would
    // read as an empty string, so a row for a new setting needs an entry in this map.
    const QMap<QString, QString> read{{"Enabled", s.Enabled ? "true" : "false"},
                                      {"ListenAddress", s.ListenAddress},
                                      {"Port", QString::number(s.Port)},
                                      {"Domain", s.Domain},
                                      {"DefaultDomain", s.DefaultDomain},
                                      {"User", s.User},
                                      {"MaildropRoot", s.MaildropRoot},
                                      {"IdleTimeout", QString::number(s.IdleTimeout)},
                                      {"ShowSessions", s.ShowSessions ? "true" : "false"}};
    QTEST(read.value(name), "read");
    // These two do not depend on the row: a first argument that is not empty is the root as it
    // stands, an empty one gives the folder Messages below the second argument.
    QCOMPARE(DefaultMaildropRoot(QByteArray(), QStringLiteral("/var/lib/Tidewell")), QStringLiteral("/var/lib/Tidewell/Messages"));
    QCOMPARE(DefaultMaildropRoot("/srv/archive", QStringLiteral("/var/lib/Tidewell")), QStringLiteral("/srv/archive"));
}

void TestPopServerHost::disabledSaysSoOnce_data()
{
    QTest::addColumn<QString>("enabled"); // empty: not stored, "-": no server setting at all
    QTest::addColumn<QString>("line");
    // An empty cell stores just a user, so the server counts as set up but not switched on, and
    // the log says so. With "-" nothing is stored, and then no line is wanted at all.
    QTest::newRow("not stored") << "" << "POP Server not started: Enabled is not set";
    QTest::newRow("nothing stored") << "-" << "";
    QTest::newRow("false") << "false" << "POP Server not started: Enabled is \"false\", not true or 1";
    QTest::newRow("yes") << "yes" << "POP Server not started: Enabled is \"yes\", not true or 1";
}

void TestPopServerHost::disabledSaysSoOnce()
{
    QFETCH(QString, enabled);
    m_window->show();
    if (enabled.isEmpty())
        QVERIFY(RegWriteValue(kSection, QStringLiteral("User"), QStringLiteral("alice"))); // set up, but not on
    else if (enabled != QLatin1String("-"))
        enable({{"Enabled", enabled}});
    QVERIFY(!StartPOPServer(*m_window, QByteArray(), false));
    QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("ServerStatusBar")));
    QFETCH(QString, line);
    QCOMPARE(m_log->lines, line.isEmpty() ? QStringList() : QStringList{line}); // once
}

void TestPopServerHost::enabledAsOne()
{
    enable({{"Enabled", "1"}});
    std::unique_ptr<POPServerHost> host = StartPOPServer(*m_window, QByteArray(), false);
    QVERIFY(host);
    QVERIFY(host->server()->active());
}

void TestPopServerHost::retryFailingOtherwiseSaysWhy()
{
    // The port is in use, so the server retries every second; then no new
    // socket can be made (no descriptor free below the limit, the server's
    // last one included), so the next retry fails otherwise. That ended the
    // retrying without a word.
    QTcpServer holder;
    QVERIFY(ListenOnTestPort(holder));
    // enable() stores m_port, so the occupied port has to be set before it is called.
    m_port = holder.serverPort();
    enable();
    // Descriptors below the server's: closed, they are the lowest free ones.
    int below[3];
    // dup() gives the lowest free number each time, so these three fill the gaps and the server's
    // sockets get higher numbers.
    for (int &fd : below)
        QVERIFY((fd = ::dup(0)) >= 0);
    // A port in use still gives a host, because the server goes on trying; the failure shows in
    // the log and not in the return value.
    std::unique_ptr<POPServerHost> host = StartPOPServer(*m_window, QByteArray(), false);
    QVERIFY(host);
    for (int fd : below)
        ::close(fd);
    const QString where = QStringLiteral("POP Server cannot listen on 127.0.0.1:%1: ").arg(m_port);
    QCOMPARE(m_log->lines.size(), 1);
    QVERIFY2(m_log->lines.at(0).startsWith(where) && m_log->lines.at(0).endsWith(QLatin1String(" (trying again every second)")),
             qPrintable(m_log->lines.at(0)));

    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit none = saved;
    // The limit is one above the highest number a new descriptor may have. If dup() gave 12, 13
    // and 14, the limit becomes 12; 0 to 11 were taken at that time, so no new socket can be made.
    // The server's own descriptor lies above 12, so closing it frees no usable number either.
    none.rlim_cur = rlim_t(*std::min_element(std::begin(below), std::end(below))); // those open stay usable
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &none) == 0);
    // The result is kept and checked only after the old limit is back: a failed check returns from
    // the test at once and would leave the process unable to open further files.
    const bool said = QTest::qWaitFor([&] { return m_log->lines.size() >= 2; }, 10000); // the next retry, a second on
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
    QVERIFY2(said, qPrintable(m_log->lines.join(QLatin1Char('\n'))));
    QCOMPARE(m_log->lines.size(), 2);
    // The second line starts like the first but may not end with the remark on trying again.
    QVERIFY2(m_log->lines.at(1).startsWith(where) && !m_log->lines.at(1).endsWith(QLatin1String("second)")),
             qPrintable(m_log->lines.at(1)));
    QVERIFY(!host->server()->active());
}

void TestPopServerHost::sessionWindowFollowsItsSession()
{
    enable();
    m_window->show();
    std::unique_ptr<POPServerHost> host = StartPOPServer(*m_window, QByteArray(), false);
    QVERIFY(host);
    QCOMPARE(m_log->lines, QStringList{QStringLiteral("POP Server listening on 127.0.0.1:%1, serving %2/alice")
                                           .arg(m_port)
                                           .arg(m_root->path())});
    auto *panel = m_window->findChild<StatusPanel *>(QStringLiteral("ServerStatusBar"));
    QVERIFY(panel);
    QCOMPARE(panel->text(), QStringLiteral("POP Server Active"));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_port);
    // The server runs in this process, so it needs the event loop, which runs while the test waits
    // here.
    QTRY_COMPARE(SessionWindows(*m_window).size(), 1);
    // The pointer is good only while the session lasts, so it is not used after QUIT.
    frmPOPSession *details = SessionWindows(*m_window).at(0);
    QVERIFY(details->isWindow());
    QCOMPARE(details->windowTitle(), QStringLiteral("POP Session In Progress"));
    // What the server calls the remote port is the client's local one. It is polled because
    // localPort() is 0 until the client is connected.
    QTRY_COMPARE(Field(*details, "txtRemotePort"), QString::number(client.localPort()));
    QCOMPARE(Field(*details, "txtRemoteIP"), QStringLiteral("127.0.0.1"));
    QCOMPARE(Field(*details, "txtConnectTime"), QStringLiteral("00:00:00"));
    QTRY_VERIFY(client.bytesAvailable() > 0);
    QVERIFY(client.readAll().startsWith("+OK "));

    QDir().mkpath(QStringLiteral(TW_BINARY_DIR "/test-pictures"));
    QVERIFY(details->grab().save(QStringLiteral(TW_BINARY_DIR "/test-pictures/frmPOPSession.png")));

    client.write("QUIT\r\n");
    QTRY_COMPARE(SessionWindows(*m_window).size(), 0); // gone with its session

    // Destroying the host must take the panel off the window and close the port, which the failed
    // connection below shows.
    host.reset();
    QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("ServerStatusBar")));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(!refused.waitForConnected(5000));
}

void TestPopServerHost::noSessionWindow_data()
{
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<bool>("showSessions");
    QTest::addColumn<bool>("serviceMode");
    // In each row just one condition stands against the session window, so a failure points to the
    // condition that was not heeded.
    QTest::newRow("main window hidden") << false << true << false;
    QTest::newRow("ShowSessions off") << true << false << false;
    QTest::newRow("service mode") << true << true << true;
}

void TestPopServerHost::noSessionWindow()
{
    QFETCH(bool, windowShown);
    QFETCH(bool, showSessions);
    QFETCH(bool, serviceMode);
    enable({{"ShowSessions", showSessions ? "true" : "false"}});
    if (windowShown)
        m_window->show();
    std::unique_ptr<POPServerHost> host = StartPOPServer(*m_window, QByteArray(), serviceMode);
    QVERIFY(host);
    // The server's flag follows the stored setting alone: it is true in the rows with a hidden
    // main window and with service mode as well.
    QCOMPARE(host->server()->showSessionInfo(), showSessions);
    // Waiting for the session gives the count of zero its meaning, since without a session no
    // window is expected anyway. QPointer turns null when the session is deleted, so the wait ends
    // only on a live one.
    QPointer<POPSession> session;
    connect(host->server(), &clsPOPServer::sessionStarted, this, [&](POPSession *s) { session = s; });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_port);
    QTRY_VERIFY(session);
    QCOMPARE(SessionWindows(*m_window).size(), 0);
}

QTEST_MAIN(TestPopServerHost)
#include "tst_popserverhost.moc"
