#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "reports/Selection.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace ardmark::forms {

// The controls of the letter window's "Selectio&n" page: the criterion kinds, Set Filter with
// its connectors, and Clear, View, Save, Load and Delete Filter. The selection set it builds
// becomes the window's student list (SetChanged tells the window to read it again).
class TSelectionPanel : public QWidget {
    Q_OBJECT
public:
    // Shows the criterion dialog of a kind holding `criteria`; the criteria on OK, nullopt on
    // Cancel. Tests give their own.
    using CriteriaPrompt = std::function<std::optional<std::vector<reports::Criterion>>(
        reports::CriterionKind, const std::vector<reports::Criterion>&)>;
    // The "Select Filter" dialog: the names removed and the one chosen, nullopt on Cancel.
    struct FilterChoice {
        std::vector<std::string> removed;
        std::optional<std::string> chosen;
    };
    using FilterChooser =
        std::function<std::optional<FilterChoice>(const std::vector<std::string>&)>;

    TSelectionPanel(const ProgramState& state, reports::DataSource source, Prompts& prompts,
                    QWidget* parent = nullptr);
    ~TSelectionPanel() override;

    // Forgets any set and empties the log (opening, "&Clear Filter"); false when the
    // station directory cannot hold the work tables (said in an error box).
    bool Reset();
    bool Built() const { return m_sets.Built(); }
    reports::SelectionSets& Sets() { return m_sets; }

    void SetCriteriaPrompt(CriteriaPrompt prompt) { m_criteriaPrompt = std::move(prompt); }
    void SetFilterChooser(FilterChooser chooser) { m_chooser = std::move(chooser); }

    void btnSetFiltClick();
    void btnClearClick();
    void btnViewClick();
    void btnSaveClick();
    void btnLoadClick();
    void btnDeleteClick();
    void SetKind(reports::CriterionKind kind);
    void SetConnector(reports::Connector connector);

    // The saved-filter file of a kind (in the data directory, shared by all periods).
    std::filesystem::path FilterFile(reports::CriterionKind kind) const;

Q_SIGNALS:
    void SetChanged();
    void Counted(qint64 count);

private:
    reports::CriterionKind Kind() const;
    reports::Connector Connector() const;
    void KindChanged();
    void UpdateCaption();
    // One step with the criteria: the set is rebuilt and the window told.
    void Step(reports::CriterionKind kind, const std::vector<reports::Criterion>& criteria);
    void LoadOrDelete(bool load);

    ProgramState m_state;
    Prompts& m_prompts;
    reports::SelectionSets m_sets;
    CriteriaPrompt m_criteriaPrompt;
    FilterChooser m_chooser;
    // Each kind's dialog keeps the criteria last entered or loaded (what Save Filter saves).
    std::array<std::vector<reports::Criterion>, 4> m_current;

    QGroupBox* m_group = nullptr;
    QComboBox* m_criteria = nullptr;
    QCheckBox* m_chkFilter = nullptr;
    QRadioButton* m_rbAnd = nullptr;
    QRadioButton* m_rbOr = nullptr;
    QRadioButton* m_rbOrp = nullptr;
};

}  // namespace ardmark::forms
