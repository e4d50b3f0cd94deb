/*
 * Declares the settings page for the message archive. Load and Apply exchange values with the
 * engine, and the private slots keep the folder controls in step with the switch.
 */
#pragma once
#include "app/SettingsPage.h"

class QCheckBox;
class QLineEdit;
class QToolButton;
class clsPOP;

// Page 4: the message archive switches and folder.
class ArchivePage : public SettingsPage {
    Q_OBJECT
public:
    explicit ArchivePage(QWidget *parent = nullptr);

    void Load(const clsPOP &engine) override;
    void Apply(clsPOP &engine) override;

private:
    void chkMailArchiveEnabled_Click();
    void cmdBrowseMailArchiveFolder_Click();
    void enableFolderControls(bool on);

    QCheckBox *m_enabled = nullptr;
    QLineEdit *m_folder = nullptr;
    QToolButton *m_browse = nullptr;
    QCheckBox *m_subfolders = nullptr;
};
