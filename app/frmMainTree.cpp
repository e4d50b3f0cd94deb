// The settings tree of the main window: page switching, the pending-changes
// prompt, adding and deleting accounts, and applying the page of the
// selected node.
#include "app/AccountPage.h"
#include "app/SettingsPage.h"
#include "app/SettingsTree.h"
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
QString AccountKey(int number) { return NodeKey::Account + QString::number(number); }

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
    for (const SettingsNode &node : SettingsNodes())
        if (!node.perAccount)
            m_tree->addNode(nullptr, node.key, node.text);
    AddAccountNodes();
    QTreeWidgetItem *about = m_tree->node(NodeKey::About);
    m_tree->selectNode(about);
    TreeView1_NodeClick(about);
}

void frmMain::AddAccountNodes()
{
    QTreeWidgetItem *accounts = m_tree->node(NodeKey::Accounts);
    for (qint16 n = 1; m_popAccounts && n <= m_popAccounts->count(); ++n) {
        m_popAccounts->setIndex(n);
        m_tree->addNode(accounts, AccountKey(n), AccountNodeText(*m_popAccounts));
    }
    m_tree->addNode(accounts, NodeKey::Add, QStringLiteral("Add..."));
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
    const SettingsNode *shows = SettingsNodeFor(key);

    if (shows && shows->perAccount) {
        if (m_popAccounts)
            m_popAccounts->setIndex(qint16(key.mid(shows->key.size()).toInt()));
        DisplayPOPAccount();
        if (rightButton)
            openPopup(true);
        return;
    }
    m_cmdDelete->setEnabled(false);
    m_cmdCollect->setEnabled(false);
    if (key == NodeKey::Add) {
        addAccount();
    } else if (shows) {
        showPage(*shows);
        if (key == NodeKey::Accounts && rightButton)
            openPopup(false);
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
        QTreeWidgetItem *accounts = m_tree->node(NodeKey::Accounts);
        result = m_tree->addNode(accounts, AccountKey(m_popAccounts->Index()), QStringLiteral("New"),
                                 accounts->indexOfChild(m_tree->node(NodeKey::Add)));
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
    QTreeWidgetItem *accounts = m_tree->node(NodeKey::Accounts);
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
    TreeView1_NodeClick(m_tree->node(NodeKey::Add));
}

// Help > About: as a click on the About node, with the apply prompt when the
// page shown holds edits.
void frmMain::HelpAbout_Click()
{
    QTreeWidgetItem *about = m_tree->node(NodeKey::About);
    m_tree->selectNode(about);
    TreeView1_NodeClick(about);
}

SettingsPage *frmMain::page(int index) const { return static_cast<SettingsPage *>(m_pages->widget(index)); }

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

// A page other than the account page: brought to the front with what it
// refreshes, and nothing pending.
void frmMain::showPage(const SettingsNode &node)
{
    ShowInfoPage(node.page);
    if (m_popAccounts)
        page(node.page)->Display(*m_popAccounts);
    setApplyPending(false);
    BringButtonsToFront();
}

void frmMain::DisplaySMTPSettings() { showPage(*SettingsNodeFor(NodeKey::Smtp)); }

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
    const SettingsNode *node = SettingsNodeFor(SettingsTree::key(selected));
    if (m_popAccounts && node && node->saves == PageSaves::SettingsFile) {
        page(node->page)->Apply(*m_popAccounts);
        if (node->perAccount)
            selected->setText(0, AccountNodeText(*m_popAccounts));
        m_openArchive->setEnabled(m_popAccounts->DebugSaveMessages()); // the File menu follows the archive switch
        m_popAccounts->Save();
    }
    setApplyPending(false);
    return true;
}
