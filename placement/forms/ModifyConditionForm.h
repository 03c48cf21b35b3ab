#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "model/Prompts.h"
#include "placement/Catalogue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace ardmark::forms {

// "Add Criterion" / "Modify Criterion": one criterion of a level. OK runs the checks in their
// order, then hands the input to the saver, which composes and posts the row; the dialog
// stays open while either fails.
class TModifyConditionForm : public QDialog {
    Q_OBJECT
public:
    // True when the row was saved; false keeps the dialog open (the saver told the user why).
    using Saver = std::function<bool(const placement::CriterionInput&)>;

    TModifyConditionForm(std::vector<placement::Variable> catalogue,
                         const placement::CriterionInput& initial, bool modifying, Saver saver,
                         Prompts& prompts, QWidget* parent = nullptr);

    // The criterion as the controls hold it.
    placement::CriterionInput Input() const;
    const placement::Variable* ChosenVariable() const;
    // Chooses the leaf of that display text; false when the tree has none.
    bool ChooseVariable(const std::string& display);
    QTreeWidget* VariableTree() const { return m_tvVariable; }

    void btnOKClick();

private:
    void BuildTree();
    // After another variable is chosen: values, weight and the connector list.
    void VariableChanged();
    // After the relation or the connector changed.
    void UpdateEnabling();
    void Focus(QWidget* w);

    std::vector<placement::Variable> m_catalogue;
    Saver m_saver;
    Prompts& m_prompts;
    const placement::Variable* m_shownVariable = nullptr;
    QComboBox* m_cbOpen;
    QTreeWidget* m_tvVariable;
    QLineEdit* m_edtWeight;
    QComboBox* m_cbRelation;
    QLineEdit *m_edtValue1, *m_edtValue2;
    QComboBox *m_cbValueStr1, *m_cbValueStr2;
    QLabel *m_lblValue1, *m_lblValue2;
    QComboBox* m_cbClose;
    QComboBox* m_cbConnect;
};

}  // namespace ardmark::forms
