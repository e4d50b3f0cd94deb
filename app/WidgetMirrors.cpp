#include "app/WidgetMirrors.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

#include <QApplication>
#include <QHash>
#include <QtMath>
#include <QPainter>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace {
constexpr int kPanelMargin = 2;

// A logged text may hold inner line breaks; a row and the panel show one line.
QString OneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Paints a row's text from a layout kept per text, so a row that moves down
// the list is not laid out again on every paint. The style still draws the
// row's background, selection and focus.
class ActivityRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        // A plain row shows its text on the list's own background; only a
        // selected, current or hovered row needs the style's panel.
        if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver)) {
            QStyleOptionViewItem panel = option;
            initStyleOption(&panel, index);
            panel.text.clear();
            (widget ? widget->style() : QApplication::style())
                ->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);
        }
        const QStaticText &line = layout(index.data(Qt::DisplayRole).toString(), option.font);
        const QRect area = option.rect.adjusted(margin(widget), 0, -margin(widget), 0);
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                                   : QPalette::Inactive;
        painter->save();
        painter->setClipRect(area);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(group, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                            : QPalette::Text));
        painter->drawStaticText(QPointF(area.left(), area.top() + (area.height() - line.size().height()) / 2), line);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (m_rowHeight < 0 || option.font != m_font) {
            QStyleOptionViewItem sample = option;
            sample.text = QStringLiteral("0");
            sample.features |= QStyleOptionViewItem::HasDisplay;
            m_rowHeight = option.widget ? option.widget->style()->sizeFromContents(QStyle::CT_ItemViewItem, &sample,
                                                                                     QSize(), option.widget).height()
                                        : option.fontMetrics.height();
        }
        return {qCeil(layout(text, option.font).size().width()) + 2 * margin(option.widget), m_rowHeight};
    }

private:
    static int margin(const QWidget *widget)
    {
        const QStyle *style = widget ? widget->style() : QApplication::style();
        return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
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

QSize StatusPanel::sizeHint() const { return {0, fontMetrics().height() + 2 * kPanelMargin}; }

void StatusPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect().adjusted(kPanelMargin, 0, -kPanelMargin, 0);
    const QString line = fontMetrics().elidedText(OneLine(m_text), Qt::ElideRight, area.width());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
}
