#include "app/SimplePages.h"
#include "app/PageControls.h"
#include "common/Product.h"
#include "engine/clsPOP.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

STunnelPage::STunnelPage(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QGroupBox(QStringLiteral("STunnel Configuration"), this);
    layout->addWidget(frame);
    auto *grid = new QGridLayout(frame);
    m_port = NamedBox(frame, QStringLiteral("txtSTunnelListenPort"));
    m_port->setText(QStringLiteral("61340"));
    m_port->setFixedWidth(64);
    grid->addWidget(new QLabel(QStringLiteral("Local listen port:"), frame), 0, 0);
    grid->addWidget(m_port, 0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);
    connect(m_port, &QLineEdit::textChanged, this, &STunnelPage::edited);
}

void STunnelPage::Load(const clsPOP &engine) { m_port->setText(QString::number(engine.STunnelLocalPort())); }

void STunnelPage::Apply(clsPOP &engine)
{
    if (const auto port = PortFromText<decltype(engine.STunnelLocalPort())>(m_port->text()))
        engine.setSTunnelLocalPort(*port);
}

AccountsHintPage::AccountsHintPage(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    for (const QString &text : {QStringLiteral("To create a new account, click Add..."),
                                QStringLiteral("Select an account on the left to edit.")}) {
        auto *label = new QLabel(text, this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addStretch();
}

AboutPage::AboutPage(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QGroupBox(QStringLiteral("About"), this);
    frame->setObjectName(QStringLiteral("FrameAbout"));
    layout->addWidget(frame);
    auto *column = new QVBoxLayout(frame);
    m_name = NamedLabel(frame, QStringLiteral("lblAboutName"), QString());
    m_name->setAlignment(Qt::AlignCenter);
    QFont font = m_name->font();
    font.setPointSizeF(13.5);
    font.setBold(true);
    m_name->setFont(font);
    m_name->setStyleSheet(QStringLiteral("color: #0000ff;"));
    m_version = NamedLabel(frame, QStringLiteral("LabelVersion"), QString());
    m_version->setAlignment(Qt::AlignRight);
    column->addWidget(m_name);
    column->addStretch();
    column->addWidget(m_version);
}

void AboutPage::ShowAboutInfo()
{
    m_name->setText(QLatin1String(ProductName));
    m_version->setText(QStringLiteral("Version ") + ProductVersion());
}
