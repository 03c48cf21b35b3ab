/*
 * Turns each prompt into a line on m_err and picks the reply from what the caller offers, without
 * reading any input. Callers act on the button from Show as on a real answer, and have to cope
 * with Input giving nothing.
 */
#include "main/CliPrompts.h"

#include <algorithm>
#include <ostream>
#include <thread>

namespace ardmark::cli {

Button CliPrompts::Show(BoxKind kind, const std::string& text, const std::vector<Button>& buttons) {
    std::string oneLine = text;
    std::replace(oneLine.begin(), oneLine.end(), '\r', ' ');
    const char* prefix = kind == BoxKind::Error     ? "error: "
                         : kind == BoxKind::Warning ? "warning: "
                                                    : "";
    m_err << "ardmark: " << prefix << oneLine << '\n';
    // The order of this list decides, not that of the buttons: {No, Cancel} gives Cancel. With
    // {OK} alone the first button is returned.
    for (Button cautious : {Button::Cancel, Button::No, Button::Abort})
        if (std::find(buttons.begin(), buttons.end(), cautious) != buttons.end()) return cautious;
    return buttons.empty() ? Button::OK : buttons.front();
}

std::optional<std::string> CliPrompts::Input(const std::string&, const std::string& prompt,
                                             const std::string&) {
    m_err << "ardmark: " << prompt << " (no answer on the command line)\n";
    return std::nullopt;
}

void CliPrompts::Pause(std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms);
}

}  // namespace ardmark::cli
