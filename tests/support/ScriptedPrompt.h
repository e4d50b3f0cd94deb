#pragma once
#include "platform/Prompt.h"

#include <QList>

// Answers boxes from a queue and records every box asked; installed while it
// lives. With the queue empty a box gets its default button.
class ScriptedPrompt final : public IPrompt {
public:
    ScriptedPrompt() { SetPrompt(this); }
    ~ScriptedPrompt() override { SetPrompt(nullptr); }
    ScriptedPrompt(const ScriptedPrompt &) = delete;
    ScriptedPrompt &operator=(const ScriptedPrompt &) = delete;

    void answer(PromptAnswer next) { m_answers.append(next); }
    PromptAnswer ask(const PromptRequest &request) override
    {
        asked.append(request);
        return m_answers.isEmpty() ? request.defaultAnswer : m_answers.takeFirst();
    }

    QList<PromptRequest> asked;

private:
    QList<PromptAnswer> m_answers;
};
