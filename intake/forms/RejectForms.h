#pragma once

#include <QDialog>

#include <filesystem>
#include <vector>

#include "intake/ReadScan.h"
#include "intake/RejectReport.h"
#include "model/Clock.h"
#include "model/Prompts.h"
#include "reports/Report.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace ardmark::forms {

// The sheets of the last reading that named another form than the batch (TEMPREAD).
class TRejectForm : public QDialog {
    Q_OBJECT
public:
    // The list of the reading in `workDir` (intake::ReadingWorkDir); `batchForm` is the batch's
    // form (1 to 4), shown after "You selected Scanning Batch:".
    TRejectForm(const std::filesystem::path& workDir, int batchForm, Prompts& prompts,
                const Clock& clock, QWidget* parent = nullptr);

    // False when the user gave up opening the list: the dialog is not to be shown.
    bool Opened() const { return m_opened; }
    QTableWidget* Grid() const { return m_grid; }
    const std::vector<intake::RejectRow>& Rows() const { return m_rows; }
    // The printed list as of today.
    reports::ReportContent Report() const;

    // Opens the printed list in the preview.
    void btnPrintClick();

private:
    const Clock& m_clock;
    bool m_opened = false;
    std::vector<intake::RejectRow> m_rows;
    QTableWidget* m_grid = nullptr;
};

// The students that posting held back: same SSN in temporary and master under another last
// name (TEMPMAST).
class TRejectTMForm : public QDialog {
    Q_OBJECT
public:
    TRejectTMForm(const std::filesystem::path& dataDir, Prompts& prompts, const Clock& clock,
                  QWidget* parent = nullptr);

    bool Opened() const { return m_opened; }
    QTableWidget* Grid() const { return m_grid; }
    QPlainTextEdit* TextBox() const { return m_text; }
    const std::vector<intake::ConflictRow>& Rows() const { return m_rows; }
    reports::ReportContent Report() const;

    void btnPrintClick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Keeps the Temporary and Master captions over their two name columns.
    void PlaceCaptions();

    const Clock& m_clock;
    bool m_opened = false;
    std::vector<intake::ConflictRow> m_rows;
    QPlainTextEdit* m_text = nullptr;
    QWidget* m_captionBand = nullptr;
    QLabel* m_temporaryCaption = nullptr;
    QLabel* m_masterCaption = nullptr;
    QTableWidget* m_grid = nullptr;
};

// After a posting: shows the conflict list when TEMPMAST holds records. False when the user
// gave up opening it (the program is to end).
bool ShowPostingConflicts(const std::filesystem::path& dataDir, Prompts& prompts,
                          const Clock& clock, QWidget* parent = nullptr);

}  // namespace ardmark::forms
