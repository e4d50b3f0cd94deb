#pragma once
#include <QString>

// Message boxes: every box the program shows goes through one prompt, so that
// tests script the answers and a program without a display never waits for a
// person. The window installs a prompt that shows real boxes; without one the
// box is logged with its title and text and answered with its default button.

enum class PromptIcon { None, Information, Question, Warning, Critical };
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };

struct PromptRequest {
    QString title;
    QString text;
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons = PromptButtons::Ok;
    // The button that Enter (and a program without a person) chooses.
    PromptAnswer defaultAnswer = PromptAnswer::Ok;
};

class IPrompt {
public:
    virtual ~IPrompt() = default;
    virtual PromptAnswer ask(const PromptRequest &request) = 0;
};

// The first button of a set: what a box answers when nobody chooses.
PromptAnswer FirstButton(PromptButtons buttons);

// Shows a box through the installed prompt; the short form defaults to the
// first button.
PromptAnswer MsgBox(const QString &text, PromptButtons buttons, const QString &title,
                    PromptIcon icon = PromptIcon::None);
PromptAnswer MsgBox(const PromptRequest &request);

// Installs the prompt boxes go through; null restores the logging one. The
// caller keeps ownership.
void SetPrompt(IPrompt *prompt);
IPrompt &CurrentPrompt();

// Logs "Message box: <title> - <text>" and answers the default button.
class LoggedPrompt final : public IPrompt {
public:
    PromptAnswer ask(const PromptRequest &request) override;
};
