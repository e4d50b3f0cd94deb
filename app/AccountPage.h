#pragma once
#include "app/SettingsPage.h"

#include <QByteArray>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class clsPOP;

// The sender given to a single-recipient account that has no send-from
// address: the settings store's "Control Panel" value "FallbackSendFrom".
QByteArray FallbackSendFrom();

// The text of the current account's tree node: its friendly name, else
// "<server>: <user>".
QString AccountNodeText(const clsPOP &engine);

// Page 0: one POP3 account, always the engine's current one. Display copies
// the account into the controls, the handlers enable what the choices call
// for, and Apply copies the controls back. Edits are reported by `edited`.
class AccountPage : public SettingsPage {
    Q_OBJECT
public:
    explicit AccountPage(QWidget *parent = nullptr);

    // Fills the controls from the current account (the window holds its
    // loading flag meanwhile).
    void Display(const clsPOP &engine) override;
    // Copies the controls into the current account. A number box that does
    // not convert leaves its setting.
    void Apply(clsPOP &engine) override;

    QComboBox *comboPOPConnectTimePeriod() const { return m_connectPeriod; }
    QComboBox *comboPOPDeleteInterval() const { return m_deletePeriod; }
    QLineEdit *txtDefaultSendFrom() const { return m_sendFrom; }

private:
    QWidget *retrievalTab();
    QWidget *deliveryTab();
    QWidget *scheduleTab();
    QWidget *otherTab();
    QWidget *smtpTab();
    void connectHandlers();

    void chkSSL_Click();
    void deleteOption_Click(bool scheduled);
    void optForwardGlobal_Click();
    void optForwardUser_Click();
    void chkAccountUseDefaultSMTPSettings_Click();
    void chkAccountSMTPRequiresAuth_Click();

    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_server = nullptr, *m_port = nullptr, *m_user = nullptr, *m_password = nullptr;
    QCheckBox *m_ssl = nullptr, *m_validate = nullptr;
    QRadioButton *m_forwardUser = nullptr, *m_forwardGlobal = nullptr;
    QLineEdit *m_recipient = nullptr, *m_domain = nullptr, *m_failsafe = nullptr;
    QLabel *m_domainLabel = nullptr, *m_failsafeLabel = nullptr;
    QLineEdit *m_connectInterval = nullptr;
    QComboBox *m_connectPeriod = nullptr;
    QRadioButton *m_deleteNever = nullptr, *m_deleteNow = nullptr, *m_deleteSchedule = nullptr;
    QLineEdit *m_deleteTime = nullptr;
    QComboBox *m_deletePeriod = nullptr;
    QLineEdit *m_friendlyName = nullptr, *m_sendFrom = nullptr;
    QCheckBox *m_useDefaultSmtp = nullptr, *m_smtpAuth = nullptr;
    QLineEdit *m_smtpServer = nullptr, *m_smtpPort = nullptr, *m_smtpUser = nullptr, *m_smtpPassword = nullptr;
};
