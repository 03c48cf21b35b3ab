#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>

#include "model/Clock.h"
#include "model/Prompts.h"
#include "periods/RetestReport.h"

class QPushButton;
class QRadioButton;

namespace ardmark::forms {

// "Duplicate Test Report": the ATB period's retests, previewed or printed.
class TDuplicateTestForm : public QDialog {
    Q_OBJECT
public:
    TDuplicateTestForm(const std::filesystem::path& root, Prompts& prompts, const Clock& clock,
                       QWidget* parent = nullptr);
    void btnDisplayPrintClick();
    // Where the report goes instead of the preview or the printer (tests): the report and
    // whether it was to be previewed.
    void SetReportSink(std::function<void(const reports::ReportContent&, bool)> sink) {
        m_sink = std::move(sink);
    }

private:
    std::filesystem::path m_root;
    Prompts& m_prompts;
    const Clock& m_clock;
    QRadioButton* m_preview;
    QRadioButton* m_print;
    QPushButton* m_displayPrint;
    std::function<void(const reports::ReportContent&, bool)> m_sink;
};

}  // namespace ardmark::forms
