#pragma once
#include <QString>

// The project's two web pages that Help and the About page open: the settings
// store's "Control Panel" values "SupportForumAddress" and
// "DonationPageAddress", each with the project's own default.
QString SupportForumAddress();
QString DonationPageAddress();

// Shows `address` in the desktop's web browser; a failure shows nothing.
void OpenWebPage(const QString &address);
