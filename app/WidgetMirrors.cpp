#include "app/WidgetMirrors.h"
#include "logging/Status.h"
#include "logging/clsLogFile.h"

#include <QLabel>
#include <QListWidget>

ListWidgetMirror::~ListWidgetMirror() { AppLog().unbind(this); }

int ListWidgetMirror::count() const { return m_list ? m_list->count() : 0; }

void ListWidgetMirror::removeLast()
{
    if (m_list && m_list->count() > 0)
        delete m_list->takeItem(m_list->count() - 1);
}

void ListWidgetMirror::insertTop(const QString &row)
{
    if (!m_list)
        return;
    m_list->insertItem(0, row);
    m_list->repaint();
}

StatusLabelMirror::~StatusLabelMirror()
{
    AppLog().unbind(this);
    if (StatusTarget() == this)
        SetStatusTarget(nullptr);
}

QString StatusLabelMirror::text() const { return m_label ? m_label->text() : QString(); }

void StatusLabelMirror::setText(const QString &text)
{
    if (m_label)
        m_label->setText(text);
}
