#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "intake/ItemAnalysis.h"
#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "reports/Report.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;

namespace ardmark::forms {

// "Item Analysis": a VOLRA form and a scope of the current period's records, then the report
// (preview, print, PDF) or the item and summary CSV files.
class TItemAnalysisForm : public QDialog {
    Q_OBJECT
public:
    TItemAnalysisForm(const ProgramState& state, Prompts& prompts, const Clock& clock,
                      QWidget* parent = nullptr);
    intake::ItemScope Scope() const;
    // The analysis of the scope, or nullopt after saying why there is none.
    std::optional<intake::ItemAnalysis> Run();
    void Preview();
    void SaveCsv();

    // Where the report goes in place of the preview window, and who names the CSV file in
    // place of a file dialog (tests).
    void SetReportSink(std::function<void(const reports::ReportContent&)> sink) {
        m_sink = std::move(sink);
    }

private:
    const ProgramState& m_state;
    Prompts& m_prompts;
    const Clock& m_clock;
    QComboBox* m_form;
    QRadioButton *m_master, *m_temporary;
    QCheckBox* m_useDates;
    QDateEdit *m_from, *m_to;
    QLineEdit* m_inst;
    std::function<void(const reports::ReportContent&)> m_sink;
};

}  // namespace ardmark::forms
