/*
 * The table here ties each tree key to a stack index, a saving rule and a function that builds the
 * page; the lookups below search it by key or by index. A compile-time check keeps the indices
 * unique and without gaps, so each index leads back to one row. The table is constant, and callers
 * get pointers or a view into it that they must not free.
 */
#include "app/SettingsPages.h"
#include "app/AccountPage.h"
#include "app/ArchivePage.h"
#include "app/LoggingPage.h"
#include "app/SimplePages.h"
#include "app/SmtpPage.h"

#include <iterator>
#include <type_traits>

namespace {
template <typename Page>
SettingsPage *Make(const PanelFlags &flags, QWidget *parent)
{
    // A page gets the flags only if its constructor takes them; the branch not chosen is dropped
    // at compile time, so it need not fit the page.
    if constexpr (std::is_constructible_v<Page, const PanelFlags &, QWidget *>)
        return new Page(flags, parent);
    else
        return new Page(parent);
}

using L = QLatin1String;
constexpr SettingsNode kNodes[] = {
    // key                 node text                page               what applying writes     the page
    {NodeKey::Smtp,        L("SMTP Server"),        SmtpPageIndex,     PageSaves::SettingsFile, Make<SmtpPage>},
    {NodeKey::Accounts,    L("POP 3 Accounts"),     AccountsHintIndex, PageSaves::Nothing,      Make<AccountsHintPage>},
    {L("Logging Options"), L("Logging Options"),    LoggingPageIndex,  PageSaves::AtOnce,       Make<LoggingPage>},
    {L("Mail Archive"),    L("Mail Archive"),       ArchivePageIndex,  PageSaves::SettingsFile, Make<ArchivePage>},
    {L("STunnel Config"),  L("STunnel Config"),     STunnelPageIndex,  PageSaves::SettingsFile, Make<STunnelPage>},
    {NodeKey::About,       L("About"),              AboutIndex,        PageSaves::Nothing,      Make<AboutPage>},
    // every account node, "POPAccount" & n, shows the engine's account n
    {NodeKey::Account,     L(""),                   AccountPageIndex,  PageSaves::SettingsFile, Make<AccountPage>, true},
};

// The stack holds one page per index, from 0 without a gap, each shown by one row.
constexpr bool EveryPageOnce()
{
    // With seven rows, indices 0 to 6 are checked; a row numbered 7 would leave one of them empty
    // and stop the build.
    for (int page = 0; page < int(std::size(kNodes)); ++page) {
        int rows = 0;
        for (const SettingsNode &node : kNodes)
            rows += node.page == page ? 1 : 0;
        if (rows != 1)
            return false;
    }
    return true;
}
static_assert(EveryPageOnce(), "every page of the stack needs exactly one row");
}

std::span<const SettingsNode> SettingsNodes() { return kNodes; }

const SettingsNode *SettingsNodeFor(const QString &key)
{
    // "POPAccount12" matches the account row by its prefix. Other rows need the whole key, so
    // "AddNode" gives null.
    for (const SettingsNode &node : kNodes)
        if (node.perAccount ? key.startsWith(node.key) : key == node.key)
            return &node;
    return nullptr;
}

const SettingsNode *SettingsNodeForPage(int page)
{
    for (const SettingsNode &node : kNodes)
        if (node.page == page)
            return &node;
    return nullptr;
}
