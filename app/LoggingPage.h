#pragma once
#include "app/SettingsPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
struct PanelFlags;

// Page 5: the log's settings. Every control changes the log at once (which
// stores the value at once); nothing on this page is ever pending.
class LoggingPage : public SettingsPage {
    Q_OBJECT
public:
    LoggingPage(const PanelFlags &flags, QWidget *parent = nullptr);

    void Load(const clsPOP &engine) override; // from the log object, not the engine

private:
    struct SizeLimit {
        QCheckBox *check = nullptr;
        QLineEdit *box = nullptr;
        qint32 defaultMegabytes = 0;
        void (*store)(qint32 bytes) = nullptr;
    };
    void limitClicked(const SizeLimit &limit);
    void limitTextChanged(const SizeLimit &limit);
    void showLimit(const SizeLimit &limit, qint32 bytes);
    bool loading() const;

    const PanelFlags &m_flags;
    QCheckBox *m_enabled = nullptr;
    SizeLimit m_fileLimit;
    SizeLimit m_totalLimit;
    QComboBox *m_level = nullptr;
};
