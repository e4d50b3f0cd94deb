/*
 * A tree widget whose items carry a hidden key beside their text and which turns presses and
 * keyboard moves into one signal, NodeClick. The button is stored in Tag before the signal goes
 * out, so a receiver can read there what caused the click. Lookups walk the whole tree from the
 * top each time, and no index of keys is kept.
 */
#include "app/SettingsTree.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeWidgetItemIterator>

namespace {
constexpr int kKeyRole = Qt::UserRole;

QString ButtonNumber(Qt::MouseButton button)
{
    // Spells out Qt's own values for the three main buttons; another button gives its number too,
    // such as "8" for the back button.
    switch (button) {
    case Qt::LeftButton:
        return QStringLiteral("1");
    case Qt::RightButton:
        return QStringLiteral("2");
    case Qt::MiddleButton:
        return QStringLiteral("4");
    default:
        return QString::number(int(button));
    }
}
}

SettingsTree::SettingsTree(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("TreeView1"));
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::NoContextMenu); // the right press opens the popup itself
}

QString SettingsTree::key(const QTreeWidgetItem *node)
{
    return node ? node->data(0, kKeyRole).toString() : QString();
}

QTreeWidgetItem *SettingsTree::addNode(QTreeWidgetItem *parent, const QString &key, const QString &text, int position)
{
    auto *item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kKeyRole, key);
    if (parent)
        parent->insertChild(position < 0 ? parent->childCount() : position, item);
    else
        insertTopLevelItem(position < 0 ? topLevelItemCount() : position, item);
    return item;
}

QTreeWidgetItem *SettingsTree::node(const QString &wanted) const
{
    // The iterator takes only a non-const tree, hence the cast; nothing is changed. If two nodes
    // share a key, the upper one is found.
    for (QTreeWidgetItemIterator it(const_cast<SettingsTree *>(this)); *it; ++it)
        if (key(*it) == wanted)
            return *it;
    return nullptr;
}

bool SettingsTree::holds(const QTreeWidgetItem *wanted) const
{
    // Pointers are compared but never followed, so a node that has since been deleted may be asked
    // about.
    if (!wanted)
        return false;
    for (QTreeWidgetItemIterator it(const_cast<SettingsTree *>(this)); *it; ++it)
        if (*it == wanted)
            return true;
    return false;
}

void SettingsTree::setBold(QTreeWidgetItem *node, bool bold)
{
    if (!node)
        return;
    QFont font = node->font(0);
    font.setBold(bold);
    node->setFont(0, font);
}

void SettingsTree::selectNode(QTreeWidgetItem *node)
{
    if (node)
        setCurrentItem(node);
}

void SettingsTree::mousePressEvent(QMouseEvent *event)
{
    Tag = ButtonNumber(event->button());
    const QPoint at = event->position().toPoint();
    // Looked up before the base class handles the press, which may expand or collapse a node.
    QTreeWidgetItem *pressed = itemAt(at);
    QTreeWidget::mousePressEvent(event);
    // itemAt() answers for the whole row, the expand arrow and the indent
    // before the node included; a press there only expands or collapses.
    if (!pressed || !visualItemRect(pressed).contains(at))
        return;
    setCurrentItem(pressed); // a right press selects as a left press does
    emit NodeClick(pressed);
}

void SettingsTree::keyPressEvent(QKeyEvent *event)
{
    // A key that leaves the current node where it was, such as Up on the first node, reports no
    // click.
    QTreeWidgetItem *before = currentItem();
    QTreeWidget::keyPressEvent(event);
    if (currentItem() && currentItem() != before) {
        Tag.clear(); // a key is not a right-button press: no popup
        emit NodeClick(currentItem());
    }
}
