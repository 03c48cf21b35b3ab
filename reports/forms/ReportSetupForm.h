#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "reports/LetterSetup.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace ardmark::forms {

// "Setup of Letter": each testing period's upper and lower letter blocks, the letter head and
// the heading options.
class TReportSetupForm : public QDialog {
    Q_OBJECT
public:
    // Runs the rich-text editor: the edited HTML, or nothing when cancelled.
    using Editor =
        std::function<std::optional<QString>(const QString& caption, const QString& html)>;

    TReportSetupForm(const ProgramState& state, Prompts& prompts, const Clock& clock,
                     QWidget* parent = nullptr);
    ~TReportSetupForm() override;

    bool Opened() const { return m_opened; }
    void SetEditor(Editor editor) { m_editor = std::move(editor); }

    void edtBeforeClick();
    void edtAfterClick();
    void btnLetterHeadClick();
    void btnPreviewClick();
    // Reads and writes the heading options as the dialog gains and loses activation.
    void Activated();
    void Deactivated();

protected:
    void changeEvent(QEvent* event) override;
    void done(int result) override;

private:
    void PeriodChanged(int row);
    void EditBlock(int which);
    void ShowBlocks();
    void HeadingChanged();

    ProgramState m_state;
    Prompts& m_prompts;
    const Clock& m_clock;
    bool m_opened = false;
    bool m_closed = false;
    Editor m_editor;
    std::unique_ptr<reports::LetterSetup> m_setup;

    QListWidget* m_lbTPs = nullptr;
    QTextEdit* m_memBefore = nullptr;
    QTextEdit* m_memAfter = nullptr;
    QTextEdit* m_letterHead = nullptr;
    QRadioButton* m_rbStandard = nullptr;
    QRadioButton* m_rbLetterHead = nullptr;
    QCheckBox* m_cbDate = nullptr;
    QPushButton* m_btnLetterHead = nullptr;
};

}  // namespace ardmark::forms
