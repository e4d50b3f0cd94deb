/*
 * Passes a status text to the registered panel and, when asked, to the log; the panel pointer is
 * borrowed and may be null.
 */
#include "logging/Status.h"
#include "logging/clsLogFile.h"

namespace {
IStatusPanel *g_panel = nullptr;
}

void SetStatusTarget(IStatusPanel *panel) { g_panel = panel; }
IStatusPanel *StatusTarget() { return g_panel; }

QString SetStatus(const QString &text, bool logIt, bool debugOnly)
{
    // Returning here leaves the panel's earlier text showing.
    if (debugOnly && AppLog().LogDetailLevel() < 5)
        return QString();
    QString previous;
    if (g_panel) {
        previous = g_panel->text();
        g_panel->setText(text);
    }
    if (logIt && text.toLower() != QLatin1String("idle"))
        AppLog().AddLog(text, 0);
    return previous;
}
