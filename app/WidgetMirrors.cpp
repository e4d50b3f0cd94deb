#include "app/WidgetMirrors.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QtMath>
#include <algorithm>
#include <tuple>

namespace {
constexpr int kPanelMargin = 2;

// A logged text may hold inner line breaks; a row and the panel show one line.
QString OneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Paints a row's text from a layout kept per text, so a row that moves down
// the list is not laid out again on every paint; a plain row is copied from
// an image of it made once. The style still draws the background, selection
// and focus of a row that has them.
class ActivityRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect area = option.rect.adjusted(margin(widget), 0, -margin(widget), 0);
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                                   : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        const QColor ink = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        const QBrush &base = option.palette.brush(group, QPalette::Base);
        // A plain row shows its text on the list's own background; only a
        // selected, current or hovered row needs the style's panel.
        const bool plain = !(option.state & (QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver));
        if (plain && base.style() == Qt::SolidPattern && area.width() > 0) {
            const qreal ratio = painter->device()->devicePixelRatioF();
            const QPixmap &image = rowImage(text, option, ink, base.color(), area.height(), ratio);
            painter->drawPixmap(QPointF(area.topLeft()), image,
                                QRectF(0, 0, std::min<qreal>(image.width(), area.width() * ratio), image.height()));
            return;
        }
        if (!plain) {
            QStyleOptionViewItem panel = option;
            initStyleOption(&panel, index);
            panel.text.clear();
            (widget ? widget->style() : QApplication::style())
                ->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);
        }
        painter->save();
        painter->setClipRect(area);
        painter->setFont(option.font);
        painter->setPen(ink);
        drawLine(painter, area, layout(text, option.font));
        painter->restore();
    }

    // Every row is one line high and as wide as the list: nothing to measure.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        if (m_rowHeight < 0 || option.font != m_rowFont) {
            QStyleOptionViewItem sample = option;
            sample.text = QStringLiteral("0");
            sample.features |= QStyleOptionViewItem::HasDisplay;
            const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
            m_rowHeight = style->sizeFromContents(QStyle::CT_ItemViewItem, &sample, QSize(), option.widget).height();
            m_rowFont = option.font;
        }
        return {1, m_rowHeight};
    }

private:
    static int margin(const QWidget *widget)
    {
        const QStyle *style = widget ? widget->style() : QApplication::style();
        return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    }

    static void drawLine(QPainter *painter, const QRect &area, const QStaticText &line)
    {
        painter->drawStaticText(QPointF(area.left(), area.top() + (area.height() - line.size().height()) / 2), line);
    }

    // The row's text in its ink on the list's background, as wide as the
    // text. Kept for about twice the rows the list can show at once.
    const QPixmap &rowImage(const QString &text, const QStyleOptionViewItem &option, const QColor &ink,
                            const QColor &background, int height, qreal ratio) const
    {
        const auto look = std::make_tuple(option.font, ink.rgba(), background.rgba(), height, ratio);
        const qsizetype keep = 2 * (option.widget ? option.widget->height() / std::max(1, height) + 1 : 101);
        if (look != m_look || m_images.size() > std::max<qsizetype>(keep, 32)) {
            m_images.clear();
            m_look = look;
        }
        auto it = m_images.find(text);
        if (it == m_images.end()) {
            const QStaticText &line = layout(text, option.font);
            QPixmap image(QSize(std::max(1, qCeil(line.size().width())), height) * ratio);
            image.setDevicePixelRatio(ratio);
            image.fill(background);
            QPainter painter(&image);
            painter.setFont(option.font);
            painter.setPen(ink);
            drawLine(&painter, QRect(0, 0, qCeil(line.size().width()), height), line);
            painter.end();
            it = m_images.insert(text, image);
        }
        return *it;
    }

    const QStaticText &layout(const QString &text, const QFont &font) const
    {
        if (font != m_font || m_layouts.size() > kKeptLayouts) {
            m_layouts.clear();
            m_font = font;
        }
        auto it = m_layouts.find(text);
        if (it == m_layouts.end()) {
            QStaticText line(OneLine(text));
            line.setTextFormat(Qt::PlainText);
            line.prepare(QTransform(), font);
            it = m_layouts.insert(text, line);
        }
        return *it;
    }

    // The list shows at most 101 rows; a few frames' worth of layouts more
    // costs little, and the cache never grows past it.
    static constexpr qsizetype kKeptLayouts = 4 * 101;
    mutable QHash<QString, QStaticText> m_layouts;
    mutable QFont m_font;
    mutable QFont m_rowFont;
    mutable QHash<QString, QPixmap> m_images;
    mutable std::tuple<QFont, QRgb, QRgb, int, qreal> m_look;
    mutable int m_rowHeight = -1;
};
}

ActivityLogModel::~ActivityLogModel() { AppLog().unbind(static_cast<IActivityList *>(this)); }

int ActivityLogModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant ActivityLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return m_rows.at(index.row());
    return {};
}

void ActivityLogModel::removeLast()
{
    if (m_rows.isEmpty())
        return;
    const int last = count() - 1;
    beginRemoveRows(QModelIndex(), last, last);
    m_rows.removeLast();
    endRemoveRows();
}

void ActivityLogModel::insertTop(const QString &row)
{
    beginInsertRows(QModelIndex(), 0, 0);
    m_rows.prepend(row);
    endInsertRows();
}

ActivityLogView::ActivityLogView(QWidget *parent) : QListView(parent)
{
    setUniformItemSizes(true);
    // Rows are cut at the list's edge; the tooltip shows a row whole.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new ActivityRowDelegate(this));
}

void ActivityLogView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // Once the current row drops off the end, the view would make the next
    // oldest row current, and scroll to it, with every line that follows.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() >= start && current.row() <= end)
        selectionModel()->clearCurrentIndex();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

StatusPanel::StatusPanel(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

StatusPanel::~StatusPanel()
{
    AppLog().unbind(static_cast<IStatusPanel *>(this));
    if (StatusTarget() == this)
        SetStatusTarget(nullptr);
}

void StatusPanel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void StatusPanel::fitTexts(const QStringList &texts)
{
    m_fitted = texts;
    updateGeometry();
}

QSize StatusPanel::sizeHint() const
{
    int width = 0;
    for (const QString &text : m_fitted)
        width = std::max(width, fontMetrics().horizontalAdvance(OneLine(text)) + 2 * kPanelMargin);
    return {width, fontMetrics().height() + 2 * kPanelMargin};
}

void StatusPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect().adjusted(kPanelMargin, 0, -kPanelMargin, 0);
    const QString line = fontMetrics().elidedText(OneLine(m_text), Qt::ElideRight, area.width());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
}
