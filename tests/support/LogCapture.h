#pragma once
#include "logging/LogSinks.h"
#include "support/IsolatedSettings.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Records what the program reports while a test runs: every log line that
// passes the level filter (without its time) and every status text shown.
// The log file and the log settings go to a temporary folder. Create it
// before anything touches the log; one per test process.
class LogCapture : public IActivityList, public IStatusPanel {
public:
    explicit LogCapture(qint16 level = 5);
    ~LogCapture() override;

    QStringList lines;    // oldest first
    QStringList statuses; // oldest first
    void clear();
    // Lines or statuses that contain `text`.
    int countLines(const QString &text) const;
    int countStatuses(const QString &text) const;
    QStringList rows() const { return lines; }
    int countOf(const QString &line) const { return int(lines.count(line)); } // exact lines
    bool anyStartsWith(const QString &prefix) const;

    int count() const override { return int(lines.size()); }
    void removeLast() override {}
    void insertTop(const QString &row) override;
    QString text() const override { return m_status; }
    void setText(const QString &text) override;

private:
    QTemporaryDir m_dir;
    IsolatedSettings m_settings;
    QString m_status;
};
