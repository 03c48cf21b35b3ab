#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ardmark {

// The buttons and kinds of the program's message boxes.
enum class Button { OK, Cancel, Yes, No, Abort, Retry, Ignore, All, YesToAll, NoToAll };
enum class BoxKind { Plain, Error, Information, Warning, Confirmation };

// Everything logic code asks of the user goes through this seam: message boxes with named
// buttons, an input box, the hourglass cursor, letting pending events run, and the request
// that the program end. The windows use message boxes; tests use a scripted double; the
// command line answers with defaults and prints to stderr.
class Prompts {
public:
    virtual ~Prompts() = default;
    // Shows the text and returns the button chosen (the first button when none is offered).
    // The first button offered is the default one, which Enter presses.
    virtual Button Show(BoxKind kind, const std::string& text,
                        const std::vector<Button>& buttons) = 0;
    // As Show, with `defaultButton` (one of those offered) as the one Enter presses. A
    // question whose Yes destroys records names the answer that destroys nothing, so a key
    // pressed by habit deletes nothing. Where no key can be pressed by mistake it is Show.
    virtual Button ShowWithDefault(BoxKind kind, const std::string& text,
                                   const std::vector<Button>& buttons, Button defaultButton) {
        (void)defaultButton;
        return Show(kind, text, buttons);
    }
    // An input box; nullopt when cancelled.
    virtual std::optional<std::string> Input(const std::string& caption, const std::string& prompt,
                                             const std::string& defaultValue) = 0;
    virtual void SetBusy(bool busy) = 0;
    virtual void ProcessEvents() = 0;
    // Waits a moment while letting pending events run (between retries of a locked table).
    virtual void Pause(std::chrono::milliseconds ms) = 0;
    // The program must end once the current command returns.
    virtual void RequestTerminate() = 0;
    virtual bool TerminateRequested() const = 0;

    void Error(const std::string& text) { Show(BoxKind::Error, text, {Button::OK}); }
    void Information(const std::string& text) { Show(BoxKind::Information, text, {Button::OK}); }
    void Warning(const std::string& text) { Show(BoxKind::Warning, text, {Button::OK}); }
    bool Confirm(const std::string& text) {
        return Show(BoxKind::Confirmation, text, {Button::Yes, Button::No}) == Button::Yes;
    }
    // A question whose Yes deletes: No is the default answer.
    bool ConfirmDelete(const std::string& text) {
        return ShowWithDefault(BoxKind::Confirmation, text, {Button::Yes, Button::No},
                               Button::No) == Button::Yes;
    }
};

// The hourglass for the length of a scope: on when made, off when the scope ends, however
// the work ends (an error passing through leaves no hourglass behind).
class BusyCursor {
public:
    explicit BusyCursor(Prompts& prompts) : m_prompts(prompts) { m_prompts.SetBusy(true); }
    ~BusyCursor() { m_prompts.SetBusy(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    Prompts& m_prompts;
};

// Runs `work` with the hourglass on and returns what it returns.
template <typename Work>
decltype(auto) WhileBusy(Prompts& prompts, Work&& work) {
    BusyCursor busy(prompts);
    return std::forward<Work>(work)();
}

// Two lines of a message are joined with a line feed followed by a carriage return.
inline constexpr const char* kLineBreak = "\n\r";

}  // namespace ardmark
