#include "app/DialogPrompt.h"
#include "app/Startup.h"
#include "app/frmMain.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

namespace {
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
}

PromptAnswer DialogPrompt::ask(const PromptRequest &request)
{
    QString text = request.text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // On the heap and watched: a stop signal closes the main window while the
    // box waits, and the window deletes the box with it; the answer is then
    // that of the box's close button.
    const QPointer<QMessageBox> box =
        new QMessageBox(BoxIcon(request.icon), request.title, text, BoxButtons(request.buttons), MainForm.data());
    box->setDefaultButton(BoxButton(request.defaultAnswer));
    const int chosen = box->exec();
    delete box.data();
    switch (chosen) {
    case QMessageBox::Ok:
        return PromptAnswer::Ok;
    case QMessageBox::Yes:
        return PromptAnswer::Yes;
    case QMessageBox::No:
        return PromptAnswer::No;
    default:
        // The window's close box on a box: Cancel where there is one, else its only button.
        return request.buttons == PromptButtons::YesNo ? PromptAnswer::No
               : request.buttons == PromptButtons::Ok  ? PromptAnswer::Ok
                                                       : PromptAnswer::Cancel;
    }
}

bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
