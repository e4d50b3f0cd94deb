/*
 * Three small settings pages: one edits the stunnel port, one shows a fixed hint, and one shows
 * product information with a clickable link and picture. The port travels from the engine into its
 * box in Load and back in Apply, and each change of the text is reported by `edited`. The about
 * page gets its mouse events through an event filter on the frame, the link and the picture. It
 * keeps no flag for what is lit: the colours in the palettes of the link and the picture are that
 * state, and each handler compares them before it changes anything.
 */
#include "app/SimplePages.h"
#include "app/PageControls.h"
#include "app/WebPages.h"
#include "common/Product.h"
#include "engine/clsPOP.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

STunnelPage::STunnelPage(QWidget *parent) : SettingsPage(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QGroupBox(QStringLiteral("STunnel Configuration"), this);
    layout->addWidget(frame);
    auto *grid = new QGridLayout(frame);
    m_port = NamedBox(frame, QStringLiteral("txtSTunnelListenPort"));
    // Set before the signal is connected below, so building the page reports no edit.
    m_port->setText(QStringLiteral("61340"));
    m_port->setFixedWidth(64);
    grid->addWidget(new QLabel(QStringLiteral("Local listen port:"), frame), 0, 0);
    grid->addWidget(m_port, 0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);
    connect(m_port, &QLineEdit::textChanged, this, &STunnelPage::edited);
}

// A number that differs from the one shown makes the box report a change, so `edited` goes out
// during loading too. This page does not hold it back; the receiver has to tell filling from
// typing.
void STunnelPage::Load(const clsPOP &engine) { m_port->setText(QString::number(engine.STunnelLocalPort())); }

void STunnelPage::Apply(clsPOP &engine)
{
    // Text that yields no port leaves the engine's value as it was. The type comes from the
    // getter, so the conversion follows if the engine's port type changes.
    if (const auto port = PortFromText<decltype(engine.STunnelLocalPort())>(m_port->text()))
        engine.setSTunnelLocalPort(*port);
}

AccountsHintPage::AccountsHintPage(QWidget *parent) : SettingsPage(parent)
{
    auto *layout = new QVBoxLayout(this);
    // This stretch and the one after the labels share the spare height, which keeps the lines in
    // the middle.
    layout->addStretch();
    for (const QString &text : {QStringLiteral("To create a new account, click Add..."),
                                QStringLiteral("Select an account on the left to edit.")}) {
        auto *label = new QLabel(text, this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addStretch();
}

namespace {
const QColor kPureBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);
constexpr int kDonateWidth = 92;
constexpr int kDonateHeight = 26;

// The donation button: a rounded tide-coloured plate with a heart and
// "Donate". A two-pixel rim stays clear so the picture's background shows
// round it; that background is what lights up under the mouse.
QPixmap DonatePicture(qreal ratio)
{
    // The bitmap grows with the screen's ratio while drawing stays in 92 by 26 units: at a ratio
    // of 2 it has 184 by 52 pixels.
    QPixmap picture(QSize(kDonateWidth, kDonateHeight) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The half units put the one-unit outline on whole pixels at a ratio of 1. The plate runs from
    // 2.5 to 89.5 across, its outline from 2 to 90, which leaves the rim of 2 on both sides.
    const QRectF plate(2.5, 2.5, kDonateWidth - 5, kDonateHeight - 5);
    QLinearGradient tide(plate.topLeft(), plate.bottomLeft());
    tide.setColorAt(0, QColor(0x35, 0xb5, 0xc9));
    tide.setColorAt(1, QColor(0x0e, 0x5a, 0x72));
    p.setPen(QPen(QColor(0x0b, 0x47, 0x5a), 1));
    p.setBrush(tide);
    p.drawRoundedRect(plate, 5, 5);

    QPainterPath heart;
    const QPointF c(17, 13);
    // Starts at the lower tip (17, 19), curves up the left side to the notch at (17, 10) and comes
    // back down the right side as its mirror image.
    heart.moveTo(c.x(), c.y() + 6);
    heart.cubicTo(c.x() - 9, c.y() - 1, c.x() - 4, c.y() - 8, c.x(), c.y() - 3);
    heart.cubicTo(c.x() + 4, c.y() - 8, c.x() + 9, c.y() - 1, c.x(), c.y() + 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xd1, 0x66));
    p.drawPath(heart);

    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text begins at 28, clear of the heart, whose curves cannot pass their outermost control
    // point at 26.
    p.drawText(QRectF(28, 2, kDonateWidth - 32, kDonateHeight - 4), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Donate"));
    return picture;
}
}

AboutPage::AboutPage(QWidget *parent) : SettingsPage(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new QGroupBox(QStringLiteral("About"), this);
    m_frame->setObjectName(QStringLiteral("FrameAbout"));
    layout->addWidget(m_frame);
    // Must be stored before setPictureBackground() uses it below; it is also the colour the
    // picture returns to when the mouse leaves it.
    m_buttonFace = palette().color(QPalette::Button);

    m_name = NamedLabel(m_frame, QStringLiteral("lblAboutName"), QString());
    m_name->setAlignment(Qt::AlignCenter);
    QFont font = m_name->font();
    font.setPointSizeF(13.5);
    font.setBold(true);
    m_name->setFont(font);
    m_name->setStyleSheet(QStringLiteral("color: #0000ff;"));
    m_author = NamedLabel(m_frame, QStringLiteral("Label10"), QStringLiteral("Written by Orvane"));
    m_author->setAlignment(Qt::AlignCenter);
    m_link = NamedLabel(m_frame, QStringLiteral("LabelLink"), QString());
    m_link->setAlignment(Qt::AlignCenter);
    m_link->setWordWrap(true);
    m_link->setCursor(Qt::PointingHandCursor);
    m_donate = NamedLabel(m_frame, QStringLiteral("PictureDonate"), QString());
    m_donate->setFixedSize(kDonateWidth, kDonateHeight);
    m_donate->setPixmap(DonatePicture(devicePixelRatioF()));
    // A label does not fill its background by default; without this the Window colour would not
    // show through the clear rim.
    m_donate->setAutoFillBackground(true);
    m_donate->setCursor(Qt::PointingHandCursor);
    setPictureBackground(m_buttonFace);
    m_version = NamedLabel(m_frame, QStringLiteral("LabelVersion"), QString());
    m_version->setAlignment(Qt::AlignRight | Qt::AlignBottom);

    auto *column = new QVBoxLayout(m_frame);
    column->addWidget(m_name);
    column->addWidget(m_author);
    column->addWidget(m_link);
    column->addStretch();
    auto *bottom = new QGridLayout;
    bottom->setColumnStretch(0, 1);
    bottom->setColumnStretch(2, 1);
    bottom->addWidget(m_donate, 0, 1);
    bottom->addWidget(m_version, 0, 2, Qt::AlignRight | Qt::AlignBottom);
    column->addLayout(bottom);

    // Without tracking, a widget gets moves only while a button is held down, and nothing would
    // light up on a plain hover.
    for (QWidget *watched : {static_cast<QWidget *>(m_frame), static_cast<QWidget *>(m_link), static_cast<QWidget *>(m_donate)}) {
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }
}

// The constructor leaves the name, version and link labels empty; they show nothing until this has
// run.
void AboutPage::ShowAboutInfo()
{
    m_name->setText(QLatin1String(ProductName));
    m_version->setText(QStringLiteral("Version ") + ProductVersion());
    // Only the host name is shown, while a click opens the full address. fromUserInput() also
    // accepts an address written without a scheme, from which a plain QUrl would get no host.
    m_link->setText(QStringLiteral("For support, queries, or requests, visit the support forums at ") +
                    QUrl::fromUserInput(SupportForumAddress()).host());
}

bool AboutPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        // A move over the link or the picture is theirs alone: passed on to
        // the page around them it would turn them off again.
        if (watched == m_link) {
            LabelLink_MouseMove();
            return true;
        }
        if (watched == m_donate) {
            PictureDonate_MouseMove();
            return true;
        }
        // A move over the frame puts both looks back and then goes on to the frame as usual.
        if (watched == m_frame)
            FrameAbout_MouseMove();
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // The event type checked above makes this cast valid. A left release at x = 95 on the
        // picture, which is 92 wide, lies outside it and opens nothing.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = static_cast<QWidget *>(watched);
        // A click ends on the control it began on, as a button's does.
        if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint())) {
            if (watched == m_link)
                LabelLink_Click();
            else if (watched == m_donate)
                PictureDonate_Click();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AboutPage::LabelLink_Click() { OpenWebPage(SupportForumAddress()); }

void AboutPage::PictureDonate_Click() { OpenWebPage(DonationPageAddress()); }

void AboutPage::LabelLink_MouseMove()
{
    // Moves arrive in quick succession; the comparison means the palette and font are set once on
    // entry and not at each move.
    if (m_link->palette().color(QPalette::WindowText) != kPureBlue)
        setLinkLook(kPureBlue, true);
}

void AboutPage::PictureDonate_MouseMove()
{
    if (m_donate->palette().color(QPalette::Window) != kPureBlue)
        setPictureBackground(kPureBlue);
}

void AboutPage::FrameAbout_MouseMove()
{
    if (m_donate->palette().color(QPalette::Window) != m_buttonFace)
        setPictureBackground(m_buttonFace);
    // Only a lit link is turned black, so one that was never hovered over keeps the colour it was
    // made with.
    if (m_link->palette().color(QPalette::WindowText) == kPureBlue)
        setLinkLook(kBlack, false);
}

void AboutPage::setLinkLook(const QColor &colour, bool underlined)
{
    // Works on a copy of the label's palette and font, so the other colours, the size and the
    // weight stay as they are.
    QPalette palette = m_link->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_link->setPalette(palette);
    QFont font = m_link->font();
    font.setUnderline(underlined);
    m_link->setFont(font);
}

void AboutPage::setPictureBackground(const QColor &colour)
{
    // The Window role is what the label's automatic fill paints with, and also what the two mouse
    // handlers read to see whether the picture is lit.
    QPalette palette = m_donate->palette();
    palette.setColor(QPalette::Window, colour);
    m_donate->setPalette(palette);
}
