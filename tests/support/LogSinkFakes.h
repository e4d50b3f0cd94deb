#pragma once
#include "logging/LogSinks.h"

#include <QStringList>

// Plain in-memory mirrors for tests that bind the log or the status routine
// themselves. Rows are kept newest first, as the activity list shows them.
class FakeList final : public IActivityList {
public:
    int count() const override { return int(rows.size()); }
    void removeLast() override { rows.removeLast(); }
    void insertTop(const QString &row) override { rows.prepend(row); }
    // The rows without their "hh:mm:ss " time.
    QStringList texts() const
    {
        QStringList out;
        for (const QString &row : rows)
            out << row.mid(9);
        return out;
    }
    QStringList rows;
};

class FakePanel final : public IStatusPanel {
public:
    QString text() const override { return shown; }
    void setText(const QString &text) override { shown = text; }
    QString shown;
};
