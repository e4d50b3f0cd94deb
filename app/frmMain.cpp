#include "app/frmMain.h"
#include "app/WidgetMirrors.h"
#include "common/Product.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {
constexpr int kStatusPanels = 3;
}

frmMain::frmMain(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QLatin1String(ProductName));
    setMinimumSize(650, 400);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *caption = new QLabel(QStringLiteral("Activity Log"), central);
    caption->setObjectName(QStringLiteral("lblActivityLog"));
    m_lstLog = new QListWidget(central);
    m_lstLog->setObjectName(QStringLiteral("lstLog"));
    layout->addWidget(caption);
    layout->addWidget(m_lstLog);
    setCentralWidget(central);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    for (int i = 1; i <= kStatusPanels; ++i) {
        auto *panel = new QLabel(m_statusBar);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        m_statusBar->addWidget(panel, i == 1 ? 1 : 0);
        m_panels.append(panel);
    }
    setStatusBar(m_statusBar);

    m_listMirror = std::make_unique<ListWidgetMirror>(m_lstLog);
    m_panelMirror = std::make_unique<StatusLabelMirror>(m_panels.first());
    SetStatusTarget(m_panelMirror.get());
}

frmMain::~frmMain() = default;

QLabel *frmMain::statusPanel(int number) const
{
    return (number >= 1 && number <= m_panels.size()) ? m_panels.at(number - 1) : nullptr;
}

void frmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
}

void frmMain::Form_Load()
{
    AppLog().ListBoxControl(m_listMirror.get());
    AppLog().AddLog(QLatin1String(ProductName) + QLatin1Char(' ') + ProductVersion() + QStringLiteral(" started"), 0);
}
