/*
 * Edits the message archive settings: whether received mail is archived, in which folder, and
 * whether each account gets a subfolder. Load copies the engine's values into the controls and
 * Apply copies them back. The switch decides whether the folder controls can be used, and through
 * enableFolderControls both Load and the click handler keep that in step. Each change ends in the
 * edited signal.
 */
#include "app/ArchivePage.h"
#include "app/PageControls.h"
#include "app/frmChoosePath.h"
#include "common/DataPath.h"
#include "common/ProgramFiles.h"
#include "engine/clsPOP.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

ArchivePage::ArchivePage(QWidget *parent) : SettingsPage(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QGroupBox(QStringLiteral("Mail Archive"), this);
    layout->addWidget(frame);
    auto *grid = new QGridLayout(frame);
    grid->setVerticalSpacing(4);
    m_enabled = NamedCheck(frame, QStringLiteral("chkMailArchiveEnabled"), QStringLiteral("Archive all received mail"));
    m_folder = NamedBox(frame, QStringLiteral("txtMailArchiveFolder"));
    m_browse = new QToolButton(frame);
    m_browse->setObjectName(QStringLiteral("cmdBrowseMailArchiveFolder"));
    m_browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_browse->setEnabled(false);
    m_subfolders = NamedCheck(frame, QStringLiteral("chkArchiveSubfolders"),
                              QStringLiteral("Create subfolder for each POP account"),
                              QStringLiteral("If selected, a subfolder will be created under the main archive folder "
                                             "for each POP account"));
    auto *note = new QLabel(QStringLiteral("Note: folder can get very large - ensure it is checked and cleared frequently!"), frame);
    note->setWordWrap(true);
    grid->addWidget(m_enabled, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Archive Folder"), frame), 1, 0);
    grid->addWidget(m_folder, 1, 1);
    grid->addWidget(m_browse, 1, 2);
    grid->addWidget(m_subfolders, 2, 0, 1, 3);
    grid->addWidget(note, 3, 0, 1, 3);
    grid->setRowStretch(4, 1);
    SetTabChain({m_enabled, m_folder, m_browse, m_subfolders});

    connect(m_enabled, &QCheckBox::toggled, this, &ArchivePage::chkMailArchiveEnabled_Click);
    connect(m_folder, &QLineEdit::textChanged, this, &ArchivePage::edited);
    connect(m_subfolders, &QCheckBox::toggled, this, &ArchivePage::edited);
    connect(m_browse, &QToolButton::clicked, this, &ArchivePage::cmdBrowseMailArchiveFolder_Click);
}

void ArchivePage::enableFolderControls(bool on)
{
    m_subfolders->setEnabled(on);
    m_folder->setEnabled(on);
    m_browse->setEnabled(on);
}

void ArchivePage::chkMailArchiveEnabled_Click()
{
    const bool on = m_enabled->isChecked();
    // Suggests a folder below the data path only when the box is empty, so a path chosen earlier
    // survives switching the archive off and on.
    if (on && m_folder->text().isEmpty())
        m_folder->setText(DataPath() + u'/' + kArchiveSaveFolder);
    enableFolderControls(on);
    emit edited();
}

void ArchivePage::Load(const clsPOP &engine)
{
    // This may run the click handler, which fills an empty folder box with the default. The stored
    // folder therefore has to be set after it, so that the box ends up showing what the engine
    // holds.
    m_enabled->setChecked(engine.DebugSaveMessages());
    // Called directly because the handler does not run when the switch already had this state.
    enableFolderControls(engine.DebugSaveMessages());
    SetBoxBytes(m_folder, engine.DebugSaveMessageFolder());
    m_subfolders->setChecked(engine.DebugSaveMessageSubfolders());
}

void ArchivePage::Apply(clsPOP &engine)
{
    // The folder and the subfolder choice are stored even with the archive off, so they are there
    // when it is switched on again.
    engine.setDebugSaveMessages(m_enabled->isChecked());
    engine.setDebugSaveMessageFolder(BoxBytes(m_folder));
    engine.setDebugSaveMessageSubfolders(m_subfolders->isChecked());
}

void ArchivePage::cmdBrowseMailArchiveFolder_Click()
{
    auto *chooser = new frmChoosePath(this);
    QString start = m_folder->text(); // a copy: the box keeps its text whatever the chooser shows
    chooser->SetPath(start);
    // Connected before GetPath, so that no answer is missed. An empty path leaves the box as it
    // was. The chooser is the sender of this signal, so it is deleted later from the event loop
    // and not inside its own call.
    connect(chooser, &frmChoosePath::pathChosen, this, [this, chooser](const QString &chosen) {
        if (!chosen.isEmpty())
            m_folder->setText(chosen); // its change handler marks the settings changed
        chooser->deleteLater();
    });
    chooser->GetPath();
}
