/*
 * Turns each prompt request into a modal QMessageBox and the clicked button back into an answer,
 * or only logs the request once the program is stopping. exec() runs a nested event loop, so other
 * code, even another ask(), can run while a box is up. A shared count of open boxes lets
 * WhenNoBoxWaits hold its work back until the last ask() is done. RejectOpenDialogs closes boxes
 * from outside, which ask() reports as the close button's answer.
 */
#include "app/DialogPrompt.h"
#include "app/CloseSignals.h"
#include "app/Startup.h"
#include "app/frmMain.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <utility>
#include <vector>

namespace {
// Boxes whose ask() has not returned yet, nested ones counted each.
int g_waiting = 0;

// The guarded context turns null when its object is destroyed, and the entry is then skipped.
struct AfterBoxes {
    QPointer<QObject> context;
    std::function<void()> then;
};
std::vector<AfterBoxes> &Pending()
{
    static std::vector<AfterBoxes> pending;
    return pending;
}

// Posted even when called from the context's own thread, so `then` never runs inside the caller;
// Qt drops the call if `context` is destroyed first.
void Queue(QObject *context, std::function<void()> then)
{
    QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
}

QMessageBox::Icon BoxIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::Warning:
        return QMessageBox::Warning;
    case PromptIcon::Critical:
        return QMessageBox::Critical;
    case PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton BoxButton(PromptAnswer answer)
{
    switch (answer) {
    case PromptAnswer::Ok:
        return QMessageBox::Ok;
    case PromptAnswer::Cancel:
        return QMessageBox::Cancel;
    case PromptAnswer::Yes:
        return QMessageBox::Yes;
    case PromptAnswer::No:
        return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButtons BoxButtons(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::Ok:
        return QMessageBox::Ok;
    case PromptButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// The window's close box on a box: Cancel where there is one, else No, else its only button.
PromptAnswer ClosedAnswer(PromptButtons buttons)
{
    return buttons == PromptButtons::YesNo ? PromptAnswer::No
           : buttons == PromptButtons::Ok  ? PromptAnswer::Ok
                                           : PromptAnswer::Cancel;
}
}

PromptAnswer DialogPrompt::ask(const PromptRequest &request)
{
    if ((MainForm && MainForm->stopping()) || StopSignalled()) {
        LoggedPrompt().ask(request); // its text stays in the log
        return ClosedAnswer(request.buttons);
    }
    QString text = request.text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // On the heap and watched: the window deletes the box with it if it is
    // closed while the box waits; the answer is then that of the close button.
    const QPointer<QMessageBox> box =
        new QMessageBox(BoxIcon(request.icon), request.title, text, BoxButtons(request.buttons), MainForm.data());
    box->setDefaultButton(BoxButton(request.defaultAnswer));
    ++g_waiting;
    const int chosen = box->exec();
    // The pointer is null if the window has already deleted the box, and deleting null does
    // nothing.
    delete box.data();
    // With one box raised over another the count goes 2, 1, 0, so only the last ask() to return
    // releases the held calls. The list is emptied before they are queued.
    if (--g_waiting == 0) {
        for (AfterBoxes &after : std::exchange(Pending(), {}))
            if (after.context)
                Queue(after.context, std::move(after.then));
    }
    switch (chosen) {
    case QMessageBox::Ok:
        return PromptAnswer::Ok;
    case QMessageBox::Yes:
        return PromptAnswer::Yes;
    case QMessageBox::No:
        return PromptAnswer::No;
    // Cancel, a rejected box and one deleted while it waited all end here, so a Yes/No box gives
    // No.
    default:
        return ClosedAnswer(request.buttons);
    }
}

void WhenNoBoxWaits(QObject *context, std::function<void()> then)
{
    if (g_waiting == 0)
        Queue(context, std::move(then));
    else
        Pending().push_back({context, std::move(then)});
}

void RejectOpenDialogs()
{
    // Rejecting one dialog can run code that deletes others, so the list is taken first and each
    // guarded pointer is checked before use.
    QList<QPointer<QDialog>> open;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
            open.append(dialog);
    for (const QPointer<QDialog> &dialog : open)
        if (dialog)
            dialog->reject();
}

bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
