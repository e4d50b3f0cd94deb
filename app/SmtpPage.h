#pragma once
#include "app/SettingsPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;
class clsPOP;

// Page 1: the default SMTP server, its authentication and the size limit.
class SmtpPage : public SettingsPage {
    Q_OBJECT
public:
    explicit SmtpPage(QWidget *parent = nullptr);

    void Load(const clsPOP &engine) override;
    void Display(const clsPOP &engine) override; // the size limit only
    void Apply(clsPOP &engine) override;

    QComboBox *ComboMaxMailUnit() const { return m_unit; }

private:
    // The size box and unit: the largest unit the limit is a whole multiple of.
    void ShowMaxMailSize(const clsPOP &engine);
    void chkSMTPAuthRequired_Click();

    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_server = nullptr, *m_port = nullptr, *m_helo = nullptr;
    QCheckBox *m_auth = nullptr;
    QLineEdit *m_user = nullptr, *m_password = nullptr;
    QLineEdit *m_size = nullptr;
    QComboBox *m_unit = nullptr;
};
