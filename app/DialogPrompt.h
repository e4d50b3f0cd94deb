#pragma once
#include "platform/Prompt.h"

// Shows each box as a modal message box over the main window. Installed only
// where a display exists; without one boxes stay logged and answered with
// their default button, so a service never waits for a person.
class DialogPrompt final : public IPrompt {
public:
    PromptAnswer ask(const PromptRequest &request) override;
};

// True when the program shows its windows on a real screen.
bool HasDisplay();
