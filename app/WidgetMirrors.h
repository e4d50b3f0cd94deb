#pragma once
#include "logging/LogSinks.h"

#include <QPointer>

class QLabel;
class QListWidget;

// Widget adapters for the log's and the status routine's mirrors. Each one
// unbinds itself when destroyed, so nothing holds a dangling mirror.
class ListWidgetMirror final : public IActivityList {
public:
    explicit ListWidgetMirror(QListWidget *list) : m_list(list) {}
    ~ListWidgetMirror() override;
    int count() const override;
    void removeLast() override;
    void insertTop(const QString &row) override;

private:
    QPointer<QListWidget> m_list;
};

class StatusLabelMirror final : public IStatusPanel {
public:
    explicit StatusLabelMirror(QLabel *label) : m_label(label) {}
    ~StatusLabelMirror() override;
    QString text() const override;
    void setText(const QString &text) override;

private:
    QPointer<QLabel> m_label;
};
