#pragma once
#include "logging/LogSinks.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <QWidget>

// The window's mirrors of the log. A line costs a change of the model or of
// a stored text and a request to repaint; the window paints at most once per
// frame (FramePacer), and nothing is measured per line. Each mirror unbinds
// itself from the log and the status routine when destroyed.

// The activity list's rows, newest first; the log keeps it at 101 rows.
class ActivityLogModel final : public QAbstractListModel, public IActivityList {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    ~ActivityLogModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    int count() const override { return int(m_rows.size()); }
    void removeLast() override;
    void insertTop(const QString &row) override;

private:
    QStringList m_rows;
};

// The list that shows the activity rows. All rows are one line of one font
// and as wide as the list, so no row is measured on an insert, and each
// row's text is laid out once, not on every paint; a row wider than the list
// is cut at its edge and shown whole as its tooltip.
class ActivityLogView final : public QListView {
    Q_OBJECT
public:
    explicit ActivityLogView(QWidget *parent = nullptr);

protected:
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
};

// One panel of the status bar: a line of text cut at the panel's edge. Its
// size does not follow its text, so a new text costs a repaint, never a new
// layout of the status bar.
class StatusPanel final : public QWidget, public IStatusPanel {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget *parent = nullptr);
    ~StatusPanel() override;

    QString text() const override { return m_text; }
    void setText(const QString &text) override;

    // A panel whose texts are known in advance is as wide as the widest of
    // them; otherwise it takes the width its status bar gives it.
    void fitTexts(const QStringList &texts);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QStringList m_fitted;
};
