/*
 * Sends both forms of MsgBox to the prompt installed at the moment of the call, or to a logging
 * one when none is. Only the pointer is kept, so an installed prompt must be replaced or cleared
 * with null before it is destroyed.
 */
#include "platform/Prompt.h"
#include "logging/clsLogFile.h"

namespace {
IPrompt *&installed()
{
    static IPrompt *value = nullptr;
    return value;
}
}

PromptAnswer FirstButton(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::Ok:
    case PromptButtons::OkCancel:
        return PromptAnswer::Ok;
    case PromptButtons::YesNo:
    case PromptButtons::YesNoCancel:
        return PromptAnswer::Yes;
    }
    return PromptAnswer::Ok;
}

PromptAnswer MsgBox(const QString &text, PromptButtons buttons, const QString &title, PromptIcon icon)
{
    return MsgBox(PromptRequest{title, text, icon, buttons, FirstButton(buttons)});
}

PromptAnswer MsgBox(const PromptRequest &request) { return CurrentPrompt().ask(request); }

void SetPrompt(IPrompt *prompt) { installed() = prompt; }

IPrompt &CurrentPrompt()
{
    static LoggedPrompt fallback;
    return installed() ? *installed() : fallback;
}

PromptAnswer LoggedPrompt::ask(const PromptRequest &request)
{
    QString text = request.text;
    // Puts a text with CR LF breaks on one log line; a lone LF stays.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    AppLog().AddLog(QStringLiteral("Message box: ") + request.title + QStringLiteral(" - ") + text, 0);
    return request.defaultAnswer;
}
