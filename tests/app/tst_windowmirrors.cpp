#include "app/FramePacer.h"
#include "app/WidgetMirrors.h"
#include "app/frmMain.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"
#include "support/EngineFixtures.h"
#include "support/gui/PanelRig.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QPointer>
#include <QStatusBar>
#include <QtTest>
#include <memory>

namespace {
// Counts the paints a widget receives.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

QString rowText(const QAbstractItemModel *rows, int row) { return rows->index(row, 0).data().toString(); }
}

// The window's activity list and status panel 1: each line is in the list's
// model and the panel's text the moment it is logged, while the window paints
// them at most once per frame.
class TestWindowMirrors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listTakesEachLineAtOnce();
    void panelTakesEachTextAtOnce();
    void fittedPanelHoldsItsWidestText();
    void paintsAtMostOncePerFrame();
    void picture();

private:
    std::unique_ptr<PanelRig> m_rig;
    QPointer<frmMain> m_window;
};

void TestWindowMirrors::initTestCase() { UsePrivateSettingsStore(); }

void TestWindowMirrors::init()
{
    m_rig = std::make_unique<PanelRig>();
    m_window = m_rig->window;
    QVERIFY(m_window);
    m_window->resize(650, 400);
    AppLog().panelControl(m_window->statusPanel(1)); // as a POP3 session binds it
}

void TestWindowMirrors::cleanup()
{
    if (m_window)
        QVERIFY(m_rig->closeWindow());
    m_rig.reset();
}

void TestWindowMirrors::listTakesEachLineAtOnce()
{
    QListView *list = m_window->findChild<QListView *>(QStringLiteral("lstLog"));
    QVERIFY(list);
    QVERIFY(list->uniformItemSizes());
    const QAbstractItemModel *rows = list->model();
    QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(rows->rowCount(), 1); // the window's " started" line

    for (int i = 1; i <= 105; ++i) {
        AppLog().AddLog(QStringLiteral("line %1\r\n").arg(i));
        QVERIFY(rowText(rows, 0).endsWith(QStringLiteral(" line %1").arg(i)));
    }
    QCOMPARE(rows->rowCount(), 101);
    QCOMPARE(rowText(rows, 100).mid(8), QStringLiteral(" line 5"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d line 105$")).match(rowText(rows, 0)).hasMatch());
    // A row cut at the list's edge can be read whole in its tooltip.
    QCOMPARE(rows->index(0, 0).data(Qt::ToolTipRole).toString(), rowText(rows, 0));

    AppLog().setLoggingEnabled(false);
    AppLog().AddLog(QStringLiteral("not shown"));
    AppLog().setLoggingEnabled(true);
    QCOMPARE(rows->rowCount(), 101);
    QVERIFY(rowText(rows, 0).endsWith(QStringLiteral(" line 105")));
}

void TestWindowMirrors::panelTakesEachTextAtOnce()
{
    QVERIFY(m_window->findChild<QStatusBar *>(QStringLiteral("StatusBar1")));
    StatusPanel *panel = m_window->statusPanel(1);
    AppLog().AddLog(QStringLiteral("logged line\r\n"));
    QCOMPARE(panel->text(), QStringLiteral("logged line"));
    QCOMPARE(SetStatus(QStringLiteral("Received 10 of 20")), QStringLiteral("logged line"));
    QCOMPARE(panel->text(), QStringLiteral("Received 10 of 20"));
    // Its height is one line whatever the text; the bar is not laid out anew.
    const QSize size = panel->sizeHint();
    SetStatus(QString(300, QLatin1Char('x')));
    QCOMPARE(panel->sizeHint(), size);
}

// The local POP3 server's panel knows its texts in advance: wide enough for
// each, and no wider or narrower whatever it shows.
void TestWindowMirrors::fittedPanelHoldsItsWidestText()
{
    StatusPanel panel;
    const QString widest = QStringLiteral("POP Server Disabled");
    panel.fitTexts({QStringLiteral("POP Server Active"), widest});
    const QSize size = panel.sizeHint();
    QVERIFY(size.width() >= panel.fontMetrics().horizontalAdvance(widest));
    panel.setText(QString(300, QLatin1Char('x')));
    QCOMPARE(panel.sizeHint(), size);
    panel.setText(QString());
    QCOMPARE(panel.sizeHint(), size);
}

void TestWindowMirrors::paintsAtMostOncePerFrame()
{
    FramePacer *pacer = m_window->findChild<FramePacer *>();
    QVERIFY(pacer);
    QVERIFY(pacer->frameMs() >= 1 && pacer->frameMs() <= 50);
    pacer->setFrameMs(2000); // far longer than the lines below take
    PaintCounter listPaints(m_window->lstLog()->viewport());
    PaintCounter panelPaints(m_window->statusPanel(1));

    // As in a network wait: a pass of the event loop after every line.
    for (int i = 1; i <= 30; ++i) {
        AppLog().AddLog(QStringLiteral("line %1").arg(i));
        SetStatus(QStringLiteral("Received %1 of 30").arg(i));
        QCoreApplication::processEvents();
    }
    QVERIFY2(listPaints.paints <= 1, qPrintable(QString::number(listPaints.paints)));
    QVERIFY2(panelPaints.paints <= 1, qPrintable(QString::number(panelPaints.paints)));
    const int listBefore = listPaints.paints;
    const int panelBefore = panelPaints.paints;

    // The frame's end paints what changed meanwhile, once.
    QTRY_VERIFY_WITH_TIMEOUT(listPaints.paints > listBefore && panelPaints.paints > panelBefore, 10000);
    QCOMPARE(listPaints.paints, listBefore + 1);
    QCOMPARE(panelPaints.paints, panelBefore + 1);
    QCOMPARE(m_window->statusPanel(1)->text(), QStringLiteral("Received 30 of 30"));
}

void TestWindowMirrors::picture()
{
    AppLog().AddLog(QStringLiteral("POP: box (2) - 1 forwarding (from ann@example.test)"));
    AppLog().AddLog(QStringLiteral("POP: box (2) - 1 checking for delete"));
    AppLog().AddLog(QStringLiteral("A long line that does not fit in the list: ") + QString(30, QLatin1Char('x'))
                    + QStringLiteral(" and so on to the end of it, which the tooltip shows"));
    SetStatus(QStringLiteral("Received 1024 of 2048"));
    QListView *list = m_window->lstLog();
    list->setCurrentIndex(list->model()->index(1, 0)); // a selected row as the user picks one
    const QString folder = QStringLiteral(TW_BINARY_DIR "/test-pictures");
    QVERIFY(QDir().mkpath(folder));
    const QPixmap picture = m_window->grab();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(folder + QStringLiteral("/activity-log.png")));
}

QTEST_MAIN(TestWindowMirrors)
#include "tst_windowmirrors.moc"
