#pragma once

#include <QDialog>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reports/Filters.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QRadioButton;
class QTableWidget;

namespace ardmark::forms {

// The criterion dialog of one kind ("Filter Student Criteria", ...): the kind's fields on the
// left; for the current field its match, value (with the field's look-up choices), minimum
// and maximum, and the two options. Every field given a value is a criterion.
class TFilterDialog : public QDialog {
    Q_OBJECT
public:
    TFilterDialog(reports::CriterionKind kind, const std::filesystem::path& periodSetupDir,
                  QWidget* parent = nullptr);

    void SetCriteria(const std::vector<reports::Criterion>& criteria);
    // The criteria as the fields stand, in the dialog's field order.
    std::vector<reports::Criterion> Criteria() const;
    // Chooses the field of that row (the tests, and a click in the list).
    void ChooseField(int row);
    void accept() override;

private:
    void StoreCurrent();
    void ShowCurrent();
    void MatchChanged();
    void RefreshList();

    reports::CriterionKind m_kind;
    std::filesystem::path m_setupDir;
    std::vector<reports::CriterionField> m_fields;
    std::vector<std::optional<reports::Criterion>> m_criteria;  // one per field
    int m_current = -1;
    bool m_loading = false;

    QListWidget* m_fieldList = nullptr;
    std::vector<std::pair<reports::MatchType, QRadioButton*>> m_matches;
    QComboBox* m_value = nullptr;
    QLineEdit* m_min = nullptr;
    QLineEdit* m_max = nullptr;
    QCheckBox* m_case = nullptr;
    QCheckBox* m_nonMatching = nullptr;
    std::vector<reports::LookupChoice> m_choices;
};

// "Select Filter": the saved filters' names; Delete removes the chosen one from the list.
class TSelectSaveFilter : public QDialog {
    Q_OBJECT
public:
    TSelectSaveFilter(const std::vector<std::string>& names, QWidget* parent = nullptr);
    // The names removed from the list, and the one chosen (none when the list is empty).
    std::vector<std::string> Removed() const { return m_removed; }
    std::optional<std::string> Chosen() const;
    void RemoveCurrent();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QListWidget* m_list = nullptr;
    std::vector<std::string> m_removed;
};

// The selection-set log as text: one memo and "&OK".
class TViewSQLForm : public QDialog {
    Q_OBJECT
public:
    TViewSQLForm(const QString& text, QWidget* parent = nullptr);
};

}  // namespace ardmark::forms
