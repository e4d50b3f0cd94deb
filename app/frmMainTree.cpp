// The settings tree of the main window: page switching, the pending-changes
// prompt, adding and deleting accounts, and applying the page of the
// selected node.
#include "app/AccountPage.h"
#include "app/ArchivePage.h"
#include "app/SettingsTree.h"
#include "app/SimplePages.h"
#include "app/SmtpPage.h"
#include "app/frmMain.h"
#include "engine/clsPOP.h"
#include "platform/Prompt.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

namespace {
const QString kSmtpKey = QStringLiteral("SMTP");
const QString kAccountsKey = QStringLiteral("POP 3 Accounts");
const QString kLoggingKey = QStringLiteral("Logging Options");
const QString kArchiveKey = QStringLiteral("Mail Archive");
const QString kSTunnelKey = QStringLiteral("STunnel Config");
const QString kAboutKey = QStringLiteral("About");
const QString kAddKey = QStringLiteral("AddNode");
const QString kAccountKey = QStringLiteral("POPAccount");

QString AccountKey(int number) { return kAccountKey + QString::number(number); }

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};
}

void frmMain::BuildSettingsTree()
{
    m_lastNode = nullptr; // its node goes with the others
    m_tree->clear();
    for (const QString &key : {kSmtpKey, kAccountsKey, kLoggingKey, kArchiveKey, kSTunnelKey, kAboutKey})
        m_tree->addNode(nullptr, key, key == kSmtpKey ? QStringLiteral("SMTP Server") : key);
    AddAccountNodes();
    QTreeWidgetItem *about = m_tree->node(kAboutKey);
    m_tree->selectNode(about);
    TreeView1_NodeClick(about);
}

void frmMain::AddAccountNodes()
{
    QTreeWidgetItem *accounts = m_tree->node(kAccountsKey);
    for (qint16 n = 1; m_popAccounts && n <= m_popAccounts->count(); ++n) {
        m_popAccounts->setIndex(n);
        m_tree->addNode(accounts, AccountKey(n), AccountNodeText(*m_popAccounts));
    }
    m_tree->addNode(accounts, kAddKey, QStringLiteral("Add..."));
    accounts->setExpanded(true);
}

void frmMain::TreeView1_NodeClick(QTreeWidgetItem *node)
{
    if (!node)
        return;
    for (QAction *entry : m_popup->actions())
        entry->setVisible(true);
    if (!m_tree->holds(m_lastNode))
        m_lastNode = node;

    if (m_flags.ChangesPending) {
        if (node == m_lastNode && !m_flags.Closing)
            return;
        const PromptAnswer answer =
            MsgBox(QStringLiteral("Do you want to apply the changes you have made?"), PromptButtons::YesNoCancel,
                   QStringLiteral("Confirm"), PromptIcon::Question);
        if (answer == PromptAnswer::Cancel) {
            m_tree->selectNode(m_lastNode);
            return;
        }
        if (answer == PromptAnswer::Yes) {
            m_tree->selectNode(m_lastNode); // the page applied is that of the selected node
            if (!ApplyChanges())
                return;
            m_tree->selectNode(node);
        } else {
            m_tree->selectNode(node);
            setApplyPending(false);
        }
    }

    SettingsTree::setBold(m_lastNode, false);
    m_lastNode = node;
    SettingsTree::setBold(node, true);
    const bool rightButton = m_tree->Tag.toInt() == 2;
    const QString key = SettingsTree::key(node);

    if (key.startsWith(kAccountKey)) {
        if (m_popAccounts)
            m_popAccounts->setIndex(qint16(key.mid(kAccountKey.size()).toInt()));
        DisplayPOPAccount();
        if (rightButton)
            openPopup(true);
        return;
    }
    m_cmdDelete->setEnabled(false);
    m_cmdCollect->setEnabled(false);
    if (key == kAddKey) {
        addAccount();
    } else if (key == kSmtpKey) {
        DisplaySMTPSettings();
    } else if (key == kAccountsKey) {
        ShowInfoPage(AccountsHintIndex);
        if (rightButton)
            openPopup(false);
    } else if (key == kAboutKey) {
        ShowInfoPage(AboutIndex);
    } else if (key == kArchiveKey) {
        ShowInfoPage(ArchivePageIndex);
    } else if (key == kLoggingKey) {
        ShowInfoPage(LoggingPageIndex);
    } else if (key == kSTunnelKey) {
        ShowInfoPage(STunnelPageIndex);
    }
}

void frmMain::openPopup(bool accountEntries)
{
    m_popupCollect->setVisible(accountEntries);
    m_popupSeparator->setVisible(accountEntries);
    m_popupDelete->setVisible(accountEntries);
    m_popup->popup(QCursor::pos());
}

void frmMain::addAccount()
{
    if (m_tree->Tag.toInt() == 2 || !m_popAccounts)
        return; // a right click on "Add..." only makes it bold
    WaitCursor wait;
    const qint16 last = m_popAccounts->TotalPOPTransfers();
    QTreeWidgetItem *result = m_tree->node(AccountKey(last));
    if (result && result->text(0) == QLatin1String("New")) {
        // An added account not applied yet is reused; it must also be the one shown.
        m_popAccounts->setIndex(last);
    } else {
        if (!m_popAccounts->AddAccount()) {
            if (!m_cannotAddShown) {
                m_cannotAddShown = true;
                MsgBox(QStringLiteral("Cannot add an account while downloading.  For significant configuration "
                                      "changes,\r\nyou are advised to suspend POP collection."),
                       PromptButtons::Ok, QStringLiteral("Cannot add account"), PromptIcon::Information);
            }
            return;
        }
        QTreeWidgetItem *accounts = m_tree->node(kAccountsKey);
        result = m_tree->addNode(accounts, AccountKey(m_popAccounts->Index()), QStringLiteral("New"),
                                 accounts->indexOfChild(m_tree->node(kAddKey)));
    }
    m_tree->selectNode(result);
    DisplayPOPAccount();
    SettingsTree::setBold(m_lastNode, false);
    SettingsTree::setBold(result, true);
    m_lastNode = result;
    SettingsChanged();
}

void frmMain::cmdDeletePOPAccount_Click()
{
    QTreeWidgetItem *selected = m_tree->currentItem();
    if (!selected || !m_popAccounts)
        return;
    if (MsgBox(QStringLiteral("Delete ") + selected->text(0) + QStringLiteral("\r\n\r\nAre you sure?"),
               PromptButtons::YesNo, QStringLiteral("Delete Account"), PromptIcon::Question) != PromptAnswer::Yes)
        return;
    WaitCursor wait;
    m_popAccounts->DeleteAccount();

    // The nodes are numbered anew from the engine's list.
    QTreeWidgetItem *accounts = m_tree->node(kAccountsKey);
    if (m_lastNode && m_lastNode->parent() == accounts)
        m_lastNode = nullptr;
    qDeleteAll(accounts->takeChildren());
    AddAccountNodes();
    setApplyPending(false);
    // The delete may come from the popup of a right click: the node click
    // that follows must not open the popup again.
    m_tree->Tag.clear();
    m_tree->selectNode(accounts);
    TreeView1_NodeClick(accounts);
}

void frmMain::mnuAdd_Click()
{
    m_tree->Tag = QStringLiteral("1"); // the add goes ahead although the menu came from a right click
    TreeView1_NodeClick(m_tree->node(kAddKey));
}

// Help > About: as a click on the About node, with the apply prompt when the
// page shown holds edits.
void frmMain::HelpAbout_Click()
{
    QTreeWidgetItem *about = m_tree->node(kAboutKey);
    m_tree->selectNode(about);
    TreeView1_NodeClick(about);
}

void frmMain::ShowInfoPage(int index)
{
    if (index < 0 || index >= m_pages->count())
        return;
    m_pages->setCurrentIndex(index);
    m_pages->raise();
}

void frmMain::BringButtonsToFront()
{
    for (QPushButton *button : {m_cmdCollect, m_cmdDelete, m_cmdApply})
        if (button->isEnabled())
            button->raise();
}

void frmMain::DisplayPOPAccount()
{
    ShowInfoPage(AccountPageIndex);
    if (!m_popAccounts)
        return;
    m_flags.LoadingAccount = true;
    m_accountPage->Display(*m_popAccounts);
    setApplyPending(false);
    m_cmdDelete->setEnabled(true);
    m_cmdCollect->setEnabled(true);
    m_flags.LoadingAccount = false;
    BringButtonsToFront();
}

void frmMain::DisplaySMTPSettings()
{
    ShowInfoPage(SmtpPageIndex);
    if (m_popAccounts)
        m_smtpPage->ShowMaxMailSize(*m_popAccounts);
    setApplyPending(false);
    BringButtonsToFront();
}

void frmMain::SettingsChanged()
{
    if (m_flags.ChangesPending || m_flags.LoadingAccount || m_flags.LoadingSettings)
        return;
    setApplyPending(true);
    BringButtonsToFront();
}

void frmMain::setApplyPending(bool pending)
{
    m_flags.ChangesPending = pending;
    m_cmdApply->setEnabled(pending);
}

void frmMain::cmdApply_Click()
{
    ApplyChanges();
    setApplyPending(false);
}

// Applies the page of the selected node, recognised by the node's key: an
// account may carry any name, also that of a page.
bool frmMain::ApplyChanges()
{
    QTreeWidgetItem *selected = m_tree->currentItem();
    const QString key = SettingsTree::key(selected);
    if (m_popAccounts) {
        if (key == kArchiveKey) {
            m_archivePage->Apply(*m_popAccounts);
            m_openArchive->setEnabled(m_popAccounts->DebugSaveMessages());
            m_popAccounts->Save();
        } else if (key == kSmtpKey) {
            m_smtpPage->Apply(*m_popAccounts);
            m_popAccounts->Save();
        } else if (key == kSTunnelKey) {
            m_stunnelPage->Apply(*m_popAccounts);
            m_popAccounts->Save();
        } else if (key.startsWith(kAccountKey)) {
            m_accountPage->Apply(*m_popAccounts);
            selected->setText(0, AccountNodeText(*m_popAccounts));
            m_popAccounts->Save();
        }
    }
    setApplyPending(false);
    return true;
}
