#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/Clock.h"
#include "model/Prompts.h"
#include "placement/RuleEditing.h"
#include "placement/forms/ModifyPlacementForm.h"
#include "reports/Report.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace ardmark::forms {

// "Add Placement Sequence", also used to edit the name (subject and letter then fixed).
class TAddSequenceForm : public QDialog {
    Q_OBJECT
public:
    // `existing`: the row whose name is edited; nothing when adding.
    TAddSequenceForm(const std::filesystem::path& root,
                     const std::optional<placement::SequenceRow>& existing, Prompts& prompts,
                     QWidget* parent = nullptr);

    std::string Subject() const;
    std::string Letter() const;
    std::string Name() const;
    // The checks, then "Use Upper Case for Sequence Name" written and the dialog accepted.
    void btnOKClick();

private:
    std::filesystem::path m_root;
    Prompts& m_prompts;
    QComboBox *m_cbSubject, *m_cbSequence;
    QLineEdit* m_edtName;
    QCheckBox* m_chkUpperCase;
};

// "Placement Sequences": the sequences of a chosen testing period.
class TPlacementSequencesForm : public QDialog {
    Q_OBJECT
public:
    TPlacementSequencesForm(const std::filesystem::path& root, Prompts& prompts, const Clock& clock,
                            QWidget* parent = nullptr);

    // False when the periods could not be read: the dialog is not to be shown.
    bool Opened() const { return m_opened; }
    void SetDialogRunner(DialogRunner runner) { m_run = std::move(runner); }
    // Where "&View Sequence" sends the report (the preview window unless set).
    void SetReportSink(std::function<void(const reports::ReportContent&)> sink) {
        m_sink = std::move(sink);
    }

    QComboBox* PeriodList() const { return m_cbTP; }
    QTableWidget* Grid() const { return m_grid; }
    std::filesystem::path SetupDir() const;

    // tag 1: add, tag 2: edit the name.
    void btnAddClick(int tag);
    void btnDeleteClick();
    void btnViewClick();
    void btnLevelsClick();

private:
    void cbTPChange();
    void ShowSequences(int row);
    void UpdateButtons();
    std::optional<placement::StoredSequence> Current() const;
    // Closes the dialog, which its opener takes as the program ending.
    void EndProgram();
    // A table the user gave up opening: the program is to end.
    void GaveUp();

    std::filesystem::path m_root;
    Prompts& m_prompts;
    const Clock& m_clock;
    DialogRunner m_run;
    std::function<void(const reports::ReportContent&)> m_sink;
    bool m_opened = false;
    std::vector<placement::PeriodEntry> m_periods;
    std::vector<placement::StoredSequence> m_sequences;
    QComboBox* m_cbTP;
    QTableWidget* m_grid;
    QPushButton *m_btnAdd, *m_btnEdit, *m_btnDelete, *m_btnView, *m_btnLevels;
};

}  // namespace ardmark::forms
