/*
 * Shows the export fields as a two-level tree with check boxes and keeps the user's choice in the
 * dialog's own copy of the field tree. Each widget item carries the index of its tree item, by
 * which a check or uncheck is passed on to that copy. The caller reads the result from the dialog,
 * as the tree it passed in is not changed.
 */
#include "reports/forms/SelectFieldsForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ardmark::forms {

namespace {

constexpr int kIndexRole = Qt::UserRole;

}  // namespace

TSelectFieldsForm::TSelectFieldsForm(const reports::FieldTree& tree, QWidget* parent)
    : QDialog(parent), m_tree(tree) {
    setObjectName(QStringLiteral("TSelectFieldsForm"));
    setWindowTitle(QStringLiteral("Select Fields for Export File"));

    m_view = new QTreeWidget(this);
    m_view->setObjectName(QStringLiteral("tvFields"));
    m_view->setHeaderHidden(true);
    m_view->setColumnCount(1);
    QTreeWidgetItem* group = nullptr;
    const auto& items = m_tree.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        QTreeWidgetItem* w = nullptr;
        // The flat list is read in order: a group opens a branch, and the fields after it hang
        // below it. While no branch is open, the first item opens one even if it is a field.
        if (item.group || !group) {
            w = new QTreeWidgetItem(m_view);
            group = w;
        } else {
            w = new QTreeWidgetItem(group);
        }
        w->setText(0, QString::fromStdString(item.caption));
        w->setData(0, kIndexRole, static_cast<int>(i));
        if (item.group) {
            // Without a check state Qt draws no box, and without the selectable flag the row
            // cannot be picked either.
            w->setFlags(Qt::ItemIsEnabled);
        } else {
            w->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            w->setCheckState(0, item.chosen > 0 ? Qt::Checked : Qt::Unchecked);
        }
        m_items.push_back(w);
    }
    m_view->expandAll();
    // Connected only after filling, since setText, setData and setCheckState emit itemChanged too
    // and the initial marks would be passed to the tree as new choices.
    connect(m_view, &QTreeWidget::itemChanged, this, &TSelectFieldsForm::ItemChanged);

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addLayout(buttons);
    resize(360, 480);
}

// If several items have the same caption, the first in tree order is returned.
QTreeWidgetItem* TSelectFieldsForm::ItemOf(const QString& caption) const {
    for (auto* w : m_items)
        if (w->text(0) == caption) return w;
    return nullptr;
}

// itemChanged is emitted for other changes than the check mark too, such as a new caption, so the
// handler goes by the item's present check state. An item without a usable index, or one that
// stands for a group, is ignored.
void TSelectFieldsForm::ItemChanged(QTreeWidgetItem* item, int column) {
    if (column != 0) return;
    bool ok = false;
    int index = item->data(0, kIndexRole).toInt(&ok);
    if (!ok || index < 0 || static_cast<std::size_t>(index) >= m_tree.Items().size()) return;
    const auto i = static_cast<std::size_t>(index);
    if (m_tree.Items()[i].group) return;
    if (item->checkState(0) == Qt::Checked)
        m_tree.Choose(i);
    else
        m_tree.Unchoose(i);
}

}  // namespace ardmark::forms
