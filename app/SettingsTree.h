#pragma once
#include <QString>
#include <QTreeWidget>

// The tree `TreeView1` of the settings pages. Each node carries its key (the
// pages are told apart by keys, never by the text a user may give an
// account). A press on a node, with either button, records the button in
// `Tag` and then reports the node click; so does a selection by keyboard,
// which records no button. A press on a node's expand arrow records the
// button and expands or collapses, but is no node click.
class SettingsTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit SettingsTree(QWidget *parent = nullptr);

    static QString key(const QTreeWidgetItem *node);
    // Adds a child of `parent` (a top-level node when null) at `position`
    // (the end when -1).
    QTreeWidgetItem *addNode(QTreeWidgetItem *parent, const QString &key, const QString &text, int position = -1);
    QTreeWidgetItem *node(const QString &key) const; // null when no node has that key
    bool holds(const QTreeWidgetItem *node) const;    // still part of the tree
    static void setBold(QTreeWidgetItem *node, bool bold);
    // Selects a node without reporting a click.
    void selectNode(QTreeWidgetItem *node);

    // The mouse button of the last press on the tree: "1" left, "2" right,
    // "4" middle; empty before the first press.
    QString Tag;

signals:
    void NodeClick(QTreeWidgetItem *node);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
