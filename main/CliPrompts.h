#pragma once

#include <iosfwd>

#include "model/Prompts.h"

namespace ardmark::cli {

// Prompts of the command line: every message goes to stderr and every question takes the
// cautious answer (Cancel, No) without waiting for anyone, so scripts never hang.
class CliPrompts final : public Prompts {
public:
    explicit CliPrompts(std::ostream& err) : m_err(err) {}
    Button Show(BoxKind kind, const std::string& text, const std::vector<Button>& buttons) override;
    std::optional<std::string> Input(const std::string& caption, const std::string& prompt,
                                     const std::string& defaultValue) override;
    void SetBusy(bool) override {}
    void ProcessEvents() override {}
    void Pause(std::chrono::milliseconds ms) override;
    void RequestTerminate() override { m_terminate = true; }
    bool TerminateRequested() const override { return m_terminate; }

private:
    std::ostream& m_err;
    bool m_terminate = false;
};

}  // namespace ardmark::cli
