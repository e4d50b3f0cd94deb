#include "app/WebPages.h"
#include "app/Desktop.h"
#include "common/SettingsStore.h"

#include <QUrl>

namespace {
const QString kSection = QStringLiteral("Control Panel");
}

QString SupportForumAddress()
{
    return RegReadText(kSection, QStringLiteral("SupportForumAddress"), QStringLiteral("https://tidewell.example/forum"));
}

QString DonationPageAddress()
{
    return RegReadText(kSection, QStringLiteral("DonationPageAddress"), QStringLiteral("https://tidewell.example/donate"));
}

void OpenWebPage(const QString &address)
{
    // An address typed without its scheme is a web address, as a browser reads it.
    const QUrl url = QUrl::fromUserInput(address);
    if (url.isValid())
        Desktop().openUrl(url);
}
