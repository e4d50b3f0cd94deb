#pragma once
#include <QLatin1String>
#include <QString>
#include <span>

class QWidget;
class SettingsPage;
struct PanelFlags;

// The pages of the settings stack `picInfo`, by index.
enum SettingsPageIndex {
    AccountPageIndex = 0,
    SmtpPageIndex = 1,
    AccountsHintIndex = 2,
    AboutIndex = 3,
    ArchivePageIndex = 4,
    LoggingPageIndex = 5,
    STunnelPageIndex = 6,
};

// What applying a page writes.
enum class PageSaves {
    Nothing,      // the page holds nothing to apply
    AtOnce,       // each control stores its value itself as it changes
    SettingsFile, // the page goes into the engine, then the settings file is written
};

// One node of the settings tree and the page it brings to the front.
struct SettingsNode {
    QLatin1String key;  // the node's key
    QLatin1String text; // the text of a top-level node
    int page;           // its index in `picInfo`
    PageSaves saves;
    SettingsPage *(*make)(const PanelFlags &flags, QWidget *parent);
    // The account nodes: key & n under "POP 3 Accounts", each the engine's account n.
    bool perAccount = false;
};

namespace NodeKey {
inline constexpr QLatin1String Smtp("SMTP");
inline constexpr QLatin1String Accounts("POP 3 Accounts");
inline constexpr QLatin1String About("About");
inline constexpr QLatin1String Add("AddNode"); // "Add...", which adds an account and has no page of its own
inline constexpr QLatin1String Account("POPAccount");
}

// Every node with a page: the top-level nodes in tree order, then the row of
// the account nodes. Adding a page is adding a row.
std::span<const SettingsNode> SettingsNodes();
// The row of a node's key; null for a key without a page.
const SettingsNode *SettingsNodeFor(const QString &key);
// The row whose page has that index; null past the last page.
const SettingsNode *SettingsNodeForPage(int page);
