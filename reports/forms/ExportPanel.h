#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "reports/Export.h"
#include "reports/ExportFields.h"
#include "reports/Report.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ardmark::forms {

// The records the letter window offers when the file is written: its current page and the
// SSNs of the selected rows ("&Multiple", in the order selected) or of every student of the
// list ("Selectio&n", in list order), and where that list lives when a selection set made a
// copy of it.
struct ExportRecords {
    reports::ExportPage page = reports::ExportPage::Multiple;
    std::vector<std::string> ssns;
    std::filesystem::path studentDir;  // empty: the period's StudMast or StudTemp
    std::string studentTable;
};
using ExportRecordsSource = std::function<ExportRecords()>;

// The export controls of the letter window in export and upload mode (its Panel2): the output
// file and its format, the field choice, the printed structure and the button that writes
// the file.
class TExportPanel : public QWidget {
    Q_OBJECT
public:
    // Sets itself up as the window opens: the button's caption, the field choice from the
    // choice file (else the built-in one) and the mode's file name and format from
    // ARDMARK.ini.
    TExportPanel(const ProgramState& state, reports::ExportMode mode, reports::ExportSource source,
                 Prompts& prompts, const Clock& clock, ExportRecordsSource records,
                 QWidget* parent = nullptr);

    // The buttons.
    void btnSelectedClick();
    void btnPrintFormatClick();
    void btnExportUploadClick();
    void btnSaveAsClick();
    // Writes the mode's Filename (unless empty) and FileType to ARDMARK.ini; the letter
    // window calls it when it closes.
    void SaveSettings();

    const reports::FieldTree& Tree() const { return m_tree; }
    // The output file as chosen (the edit box shows it in upper case).
    const std::string& Filename() const { return m_filename; }
    reports::FileFormat Format() const;
    const reports::ExportResult& LastResult() const { return m_lastResult; }

private:
    void ShowCount();
    void SetFilename(const std::string& name);

    ProgramState m_state;
    reports::ExportMode m_mode;
    reports::ExportSource m_source;
    Prompts& m_prompts;
    const Clock& m_clock;
    ExportRecordsSource m_records;
    reports::FieldTree m_tree;
    std::string m_filename;
    reports::ExportResult m_lastResult;

    QLineEdit* m_edtFilename = nullptr;
    QLabel* m_label7 = nullptr;
    QRadioButton* m_rbDelimited = nullptr;
    QRadioButton* m_rbFixed = nullptr;
};

}  // namespace ardmark::forms
