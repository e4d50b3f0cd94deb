#pragma once
#include <QString>

class IStatusPanel;

// Shows a short status in panel 1 of the main window's status bar and, when
// asked, logs it at level 0 (never the text "idle"). Debug-only texts pass only
// at log level 5. Returns the text the panel showed before.
QString SetStatus(const QString &text, bool logIt = false, bool debugOnly = false);

// The main window registers its panel 1 here; null when it goes away.
void SetStatusTarget(IStatusPanel *panel);
IStatusPanel *StatusTarget();
