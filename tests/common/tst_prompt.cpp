/*
 * Checks what MsgBox answers when nobody is there to click and when a ScriptedPrompt supplies the
 * answers. Without a script, a box is answered with its default and leaves one log line; with one,
 * the queued answers are used up first and the default follows.
 */
#include "platform/Prompt.h"
#include "support/LogCapture.h"
#include "support/ScriptedPrompt.h"

#include <QtTest>

class tst_prompt : public QObject {
    Q_OBJECT
    LogCapture m_log;

private slots:
    void withoutPersonTheBoxIsLoggedAndAnsweredByDefault_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("expected");
        QTest::newRow("ok") << int(PromptButtons::Ok) << int(PromptAnswer::Ok);
        QTest::newRow("ok-cancel") << int(PromptButtons::OkCancel) << int(PromptAnswer::Ok);
        QTest::newRow("yes-no") << int(PromptButtons::YesNo) << int(PromptAnswer::Yes);
        QTest::newRow("yes-no-cancel") << int(PromptButtons::YesNoCancel) << int(PromptAnswer::Yes);
    }
    void withoutPersonTheBoxIsLoggedAndAnsweredByDefault()
    {
        QFETCH(int, buttons);
        QFETCH(int, expected);
        // One capture serves the whole class, so it is emptied to count only this row's box.
        m_log.clear();
        const PromptAnswer answer =
            MsgBox(QStringLiteral("First line\r\nsecond line"), PromptButtons(buttons), QStringLiteral("Title"));
        QCOMPARE(int(answer), expected);
        // The CR LF inside the text is logged as a single space, which keeps the box on one log
        // line.
        QCOMPARE(m_log.countLines(QStringLiteral("Message box: Title - First line second line")), 1);
    }

    void aChosenDefaultIsKept()
    {
        // Yes is the usual default for these buttons, so getting Cancel shows that the request's
        // own default wins.
        PromptRequest request{QStringLiteral("Confirm"), QStringLiteral("Apply?"), PromptIcon::Question,
                              PromptButtons::YesNoCancel, PromptAnswer::Cancel};
        QCOMPARE(MsgBox(request), PromptAnswer::Cancel);
    }

    void scriptedAnswersComeInOrderThenTheDefault()
    {
        ScriptedPrompt prompt;
        prompt.answer(PromptAnswer::No);
        QCOMPARE(MsgBox(QStringLiteral("a"), PromptButtons::YesNo, QStringLiteral("t")), PromptAnswer::No);
        // Only one answer was queued, so this second box falls back to Yes. It is still recorded
        // in asked.
        QCOMPARE(MsgBox(QStringLiteral("b"), PromptButtons::YesNo, QStringLiteral("t")), PromptAnswer::Yes);
        QCOMPARE(prompt.asked.size(), 2);
        QCOMPARE(prompt.asked.at(1).text, QStringLiteral("b"));
    }
};

QTEST_GUILESS_MAIN(tst_prompt)
#include "tst_prompt.moc"
