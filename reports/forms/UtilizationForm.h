#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>

#include "model/Clock.h"
#include "model/Prompts.h"
#include "reports/Utilization.h"

class QCheckBox;
class QComboBox;

namespace ardmark::forms {

// "Utilization Report": a range of months and the kinds of tests, then the report.
class TUtilizationForm : public QDialog {
    Q_OBJECT
public:
    TUtilizationForm(const std::filesystem::path& root, Prompts& prompts, const Clock& clock,
                     QWidget* parent = nullptr);
    reports::UtilizationChoice Choice() const;
    // Builds the work tables and shows the report; the report goes to `sink` instead of the
    // preview window when one is set (tests).
    void RunReport();
    void SetReportSink(std::function<void(const reports::ReportContent&)> sink) {
        m_sink = std::move(sink);
    }

private:
    std::filesystem::path m_root;
    Prompts& m_prompts;
    const Clock& m_clock;
    QComboBox *m_beginMonth, *m_beginYear, *m_endMonth, *m_endYear;
    QCheckBox *m_mail, *m_remote;
    std::function<void(const reports::ReportContent&)> m_sink;
};

}  // namespace ardmark::forms
