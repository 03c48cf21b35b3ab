#pragma once

#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "model/Prompts.h"
#include "placement/RuleEditing.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace ardmark::forms {

// Runs a child dialog modally; tests put a runner in its place that fills the dialog in.
using DialogRunner = std::function<int(QDialog&)>;

// "Add Placement Level to ..." / "Modify Placement Level ... for ...".
class TAddPlacementLevelForm : public QDialog {
    Q_OBJECT
public:
    // `levels` are the levels offered ("0.0" ... shown); `current` the one chosen when
    // modifying (the list is then disabled).
    TAddPlacementLevelForm(const placement::SequenceKey& seq,
                           const std::vector<std::string>& levels,
                           const std::optional<std::string>& current,
                           const placement::LevelText& text, bool includeName, Prompts& prompts,
                           QWidget* parent = nullptr);

    // The level chosen, stored as "05"; empty when none.
    std::string Level() const;
    placement::LevelText Text() const;
    void btnOKClick();

private:
    Prompts& m_prompts;
    QComboBox* m_cbLevel;
    QLineEdit *m_edtPlacement, *m_edtComment;
    QPlainTextEdit* m_memMessage;
};

// "Placement Levels for: <name>": the levels of one sequence and the criteria of each level.
class TModifyPlacementForm : public QDialog {
    Q_OBJECT
public:
    // `root` gives the variable catalogue (the tests of `period`, the questionnaire) and the
    // settings.
    TModifyPlacementForm(const std::filesystem::path& root, int period,
                         const std::filesystem::path& setupDir, placement::SequenceKey seq,
                         Prompts& prompts, QWidget* parent = nullptr);

    bool Opened() const { return m_opened; }
    void SetDialogRunner(DialogRunner runner) { m_run = std::move(runner); }

    QTableWidget* Levels() const { return m_tblLevels; }
    QTableWidget* Criteria() const { return m_tblCriteria; }
    QString MessageText() const;
    // The level and the criterion shown as current (-1: none).
    int CurrentLevel() const;
    int CurrentCriterion() const;
    void SelectLevel(int row);
    void SelectCriterion(int row);

    // tag 2: add, tag 1: modify.
    void btnAddLClick(int tag);
    void btnDeleteLClick();
    void btnAddCClick(int tag);
    void btnDeleteCClick();
    void btnUpCClick();
    void btnDownCClick();
    // tag 1: Check Logic, tag 2: Show SQL.
    void btnCheckLogicClick(int tag);
    // What losing the activation does: writes "Include Sequence Name", rebuilds PCRITTMP.
    void Deactivate();

    void done(int result) override;

private:
    // Reads the levels again and shows the level with that record number (else the row).
    void ShowLevels(std::optional<std::int64_t> keep, int fallbackRow = 0);
    void ShowCriteria(std::optional<std::int64_t> keep, int fallbackRow = 0);
    void ShowMessage();
    void UpdateButtons();
    int RunChild(QDialog& dialog);
    // Exchanges the current criterion with the previous (-1) or next (+1) one.
    void MoveCurrentCriterion(int direction);
    // Closes the dialog, which its opener takes as the program ending when it was asked for.
    void EndProgram();
    // A table the user gave up opening: the program is to end.
    void GaveUp();

    std::filesystem::path m_root;
    int m_period;
    std::filesystem::path m_setupDir;
    placement::SequenceKey m_seq;
    Prompts& m_prompts;
    DialogRunner m_run;
    bool m_opened = false;
    std::vector<placement::StoredLevel> m_levels;
    std::vector<placement::StoredCriterion> m_criteria;
    QTableWidget *m_tblLevels, *m_tblCriteria;
    QLabel* m_lblCode;
    QPlainTextEdit* m_memMessage;
    QCheckBox* m_chkIncludeName;
    QPushButton *m_btnAddL, *m_btnModifyL, *m_btnDeleteL;
    QPushButton *m_btnAddC, *m_btnModifyC, *m_btnDeleteC, *m_btnUpC, *m_btnDownC;
    QPushButton *m_btnCheckLogic, *m_btnShowSQL;
};

}  // namespace ardmark::forms
