/*
 * Answers the program's prompts from queues in tests, so that code which asks the user runs
 * through without one. A box is recorded, then shown to a hook, then answered; text input has a
 * queue of its own. A test fills the public members before the call and reads them after it.
 */
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/Prompts.h"

namespace ardmark::test {

// Records every text shown and answers from a queue (the first offered button when the
// queue is empty).
class ScriptedPrompts final : public Prompts {
public:
    struct Shown {
        BoxKind kind;
        std::string text;
        std::vector<Button> buttons;
        Button defaultButton = Button::OK;  // the one Enter presses
    };

    Button Show(BoxKind kind, const std::string& text,
                const std::vector<Button>& buttons) override {
        return ShowWithDefault(kind, text, buttons, buttons.empty() ? Button::OK : buttons.front());
    }
    Button ShowWithDefault(BoxKind kind, const std::string& text,
                           const std::vector<Button>& buttons, Button defaultButton) override {
        // Recorded before the queue is looked at, so onShow may still push the answer that this
        // very box returns.
        shown.push_back({kind, text, buttons, defaultButton});
        if (onShow) onShow(shown.back());
        if (!answers.empty()) {
            Button b = answers.front();
            answers.pop_front();
            return b;
        }
        // The fallback ignores defaultButton: with two buttons and the second as default, an empty
        // queue returns the first.
        return buttons.empty() ? Button::OK : buttons.front();
    }
    std::optional<std::string> Input(const std::string&, const std::string&,
                                     const std::string& defaultValue) override {
        // An empty queue accepts the default text, while a queued nullopt is handed on as nullopt.
        if (inputs.empty()) return defaultValue;
        auto v = inputs.front();
        inputs.pop_front();
        return v;
    }
    void SetBusy(bool b) override { busyChanges.push_back(b); }
    void ProcessEvents() override { ++eventRuns; }
    void Pause(std::chrono::milliseconds) override {
        // Counted first, so the hook gets 1 on the first pause.
        ++pauses;
        if (onPause) onPause(pauses);
    }
    void RequestTerminate() override { terminate = true; }
    bool TerminateRequested() const override { return terminate; }

    std::vector<Shown> shown;
    std::deque<Button> answers;
    std::deque<std::optional<std::string>> inputs;
    std::vector<bool> busyChanges;
    std::function<void(int)> onPause;
    std::function<void(const Shown&)> onShow;  // looks at the windows as a box shows
    int eventRuns = 0;
    int pauses = 0;
    bool terminate = false;
};

}  // namespace ardmark::test
