#pragma once

#include <QWidget>

#include "model/Prompts.h"

namespace ardmark::forms {

// Message boxes with the system's buttons and texts. Two lines joined by a line feed and a
// carriage return show as two lines.
class QtPrompts final : public Prompts {
public:
    explicit QtPrompts(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }

    Button Show(BoxKind kind, const std::string& text, const std::vector<Button>& buttons) override;
    Button ShowWithDefault(BoxKind kind, const std::string& text,
                           const std::vector<Button>& buttons, Button defaultButton) override;
    std::optional<std::string> Input(const std::string& caption, const std::string& prompt,
                                     const std::string& defaultValue) override;
    void SetBusy(bool busy) override;
    void ProcessEvents() override;
    void Pause(std::chrono::milliseconds ms) override;
    void RequestTerminate() override;
    bool TerminateRequested() const override { return m_terminate; }

    // The text as the box shows it: lines broken where the system's texts break them, a
    // range of dates kept on one line.
    static QString DisplayText(const std::string& text);

private:
    QWidget* m_parent;
    bool m_terminate = false;
    int m_busy = 0;
};

}  // namespace ardmark::forms
