// The menus of the main window: the log and the archive in the desktop's own
// programs, installing and removing the service, the header-analysis window
// and the support page. The About entry lives with the tree.
#include "app/Desktop.h"
#include "app/WebPages.h"
#include "app/frmMain.h"
#include "app/frmTest.h"
#include "common/Cp1252.h"
#include "engine/clsPOP.h"
#include "logging/clsLogFile.h"
#include "platform/Prompt.h"
#include "service/ServiceControl.h"

#include <QFileInfo>
#include <QUrl>

void frmMain::mnuFileViewLog_Click() { Desktop().openUrl(QUrl::fromLocalFile(AppLog().FullFilename())); }

void frmMain::mnuFileOpenMailArchive_Click()
{
    if (!m_popAccounts || !m_popAccounts->DebugSaveMessages())
        return;
    const QString folder = Cp1252ToUnicode(m_popAccounts->DebugSaveMessageFolder());
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        MsgBox(QStringLiteral("Mail archive folder not found"), PromptButtons::Ok, QStringLiteral("Cannot open folder"),
               PromptIcon::Warning);
        return;
    }
    Desktop().openUrl(QUrl::fromLocalFile(folder));
}

void frmMain::ToolsInstallService_Click()
{
    ServiceControl().InstallAsService();
    setServiceEntries();
}

void frmMain::ToolsRemoveService_Click()
{
    ServiceControl().RemoveService();
    setServiceEntries();
}

void frmMain::ToolsDebug_Click()
{
    if (m_debugWindow) {
        m_debugWindow->raise();
        return;
    }
    m_debugWindow = new frmTest(this);
    m_debugWindow->open();
}

void frmMain::mnuSupport_Click() { OpenWebPage(SupportForumAddress()); }
