#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QItemSelection>

class QProgressDialog;

#include <functional>
#include <memory>
#include <vector>

#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "reports/LetterData.h"
#include "reports/Letters.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QWidget;

namespace ardmark::forms {

class TExportPanel;
class TEmailForm;
class TSelectionPanel;

// The student list of the letter window: the students of the source in the chosen order.
class StudentListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetStudents(std::vector<reports::StudentInfo> students);
    const reports::StudentInfo& Student(int row) const {
        return m_students[static_cast<std::size_t>(row)];
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<reports::StudentInfo> m_students;
};

// The one window through which letters and rosters are printed and export and upload files
// written, from the temporary or the master tables of the current testing period.
class TLetterForm : public QDialog {
    Q_OBJECT
public:
    enum Mode { Letter = 0, Roster = 1, Export = 2, Upload = 3 };
    // What Preview/Print produce; the window previews or prints it unless a test takes it.
    using ReportSink = std::function<void(const reports::ReportContent&, bool preview, int copies)>;

    // `caption`: "Letter", "Roster", "Export" or "Prepare Upload File".
    TLetterForm(const ProgramState& state, Mode mode, reports::DataSource source,
                const QString& caption, Prompts& prompts, const Clock& clock,
                QWidget* parent = nullptr);
    ~TLetterForm() override;

    // False when a table could not be opened and the user gave up (the program ends).
    bool Opened() const { return m_opened; }
    void SetReportSink(ReportSink sink) { m_sink = std::move(sink); }
    // Runs the filled e-mail dialog in place of showing it modally (tests look at it there).
    void SetEmailHook(std::function<void(TEmailForm&)> hook) { m_emailHook = std::move(hook); }
    // How long Preview/Print work before the progress window shows (tests show it at once).
    void SetProgressDelay(int ms) { m_progressDelayMs = ms; }

    void btnDisplayPrintClick();
    void btnEmailClick();
    void OrderClick(int tag);
    void btnAllClick();
    void btnNoneClick();

    // The SSNs of the rows chosen on "Multiple", in the order they were chosen.
    std::vector<std::string> SelectedSsns() const;
    TSelectionPanel* Selection() const { return m_selection; }

protected:
    void done(int result) override;

private:
    // Prints the letters or the roster a student at a time (the progress window shows them
    // and can stop them).
    void PrintStreamed(const std::vector<reports::StudentResults>& students,
                       const reports::LetterRun& run, int copies, QProgressDialog& progress);
    QWidget* BuildListPage(int page);
    QWidget* BuildOutputPanel();
    void LoadStudents();
    void PageChanged();
    void SearchChanged(int page, const QString& text);
    void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void ShowSelectedCount();
    void Recount();
    void OutputChanged();
    void UpdateEmailControls();
    // The students chosen with their results; `progress` (when given) hears of each one read
    // and stops the reading with false: nothing is chosen then.
    std::vector<reports::StudentResults> ChosenStudents(
        bool forEmail, const std::function<bool(std::size_t, std::size_t)>& progress = {});

    ProgramState m_state;
    Mode m_mode;
    reports::DataSource m_source;
    Prompts& m_prompts;
    const Clock& m_clock;
    bool m_opened = false;
    ReportSink m_sink;
    std::function<void(TEmailForm&)> m_emailHook;
    int m_progressDelayMs = 400;  // work quicker than this shows no progress window

    std::unique_ptr<reports::LetterTables> m_tables;
    reports::LetterSettings m_settings;
    reports::StudentOrder m_order = reports::StudentOrder::LastName;
    std::vector<int> m_selectedRows;  // in the order chosen
    std::vector<std::string> m_institutions;

    StudentListModel* m_model = nullptr;
    QTabWidget* m_notebook = nullptr;
    QTableView* m_grids[3] = {};
    QLineEdit* m_search[3] = {};
    QRadioButton* m_orderButtons[3][3] = {};
    QWidget* m_panel1 = nullptr;
    QRadioButton* m_rbPreview = nullptr;
    QRadioButton* m_rbPrint = nullptr;
    QSpinBox* m_copies = nullptr;
    QCheckBox* m_chkPlacement = nullptr;
    QPushButton* m_btnDisplayPrint = nullptr;
    QComboBox* m_lookUpCode = nullptr;
    QPushButton* m_btnEmail = nullptr;
    TExportPanel* m_panel2 = nullptr;
    TSelectionPanel* m_selection = nullptr;
    QLabel* m_status1 = nullptr;
    QLabel* m_status2 = nullptr;
};

}  // namespace ardmark::forms
