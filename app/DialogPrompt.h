#pragma once
#include "platform/Prompt.h"

#include <functional>

class QObject;

// Shows each box as a modal message box over the main window. Installed only
// where a display exists; without one boxes stay logged and answered with
// their default button, so a service never waits for a person. Once the
// window is stopping, or a stop signal came during the start, no box is shown: it is logged and answered as its close
// button would answer it.
class DialogPrompt final : public IPrompt {
public:
    PromptAnswer ask(const PromptRequest &request) override;
};

// Runs `then` from the event loop once no box shown by DialogPrompt waits
// for its answer, and not at all if `context` is gone by then. When a box
// waits, the call is queued as the last one is answered, so it runs once
// the code that raised the box has gone back to the loop.
void WhenNoBoxWaits(QObject *context, std::function<void()> then);

// Answers every box on screen as its close button would: a stop does not
// wait for a person.
void RejectOpenDialogs();

// True when the program shows its windows on a real screen.
bool HasDisplay();
