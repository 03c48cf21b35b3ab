#pragma once

#include <QDialog>

#include <vector>

#include "reports/ExportFields.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace ardmark::forms {

// "Select Fields for Export File": the tree of groups and fields, where field items are
// chosen by their check boxes (group items cannot be chosen). The choice keeps the order in
// which the fields were checked.
class TSelectFieldsForm : public QDialog {
    Q_OBJECT
public:
    explicit TSelectFieldsForm(const reports::FieldTree& tree, QWidget* parent = nullptr);

    const reports::FieldTree& Tree() const { return m_tree; }
    int ChosenCount() const { return m_tree.ChosenCount(); }
    QTreeWidget* TreeView() const { return m_view; }
    // The widget item of the tree item with this caption (exact), or nullptr.
    QTreeWidgetItem* ItemOf(const QString& caption) const;

private:
    void ItemChanged(QTreeWidgetItem* item, int column);

    reports::FieldTree m_tree;
    QTreeWidget* m_view = nullptr;
    std::vector<QTreeWidgetItem*> m_items;  // by index of the tree's items
};

}  // namespace ardmark::forms
