/*
 * Edits the tests of one testing period in a grid and writes a changed cell to that period's table
 * at once. The combo box picks the period through the session; ShowRows then reads its rows and
 * gives the model a writer bound to that period's number. setData calls this writer before it
 * keeps an edit, so the grid doesn't show a value that failed to be stored. Giving up on a table
 * while a cell is written or the session closes asks the program to end. On closing, an open
 * editor must be committed before the session is closed.
 */
#include "periods/forms/TestListForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "model/Helpers.h"

namespace ardmark::forms {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Field widths of TEST, FORM and TESTABRV: the editors take no more than the table keeps.
int MaxLength(int column) {
    switch (column) {
        case TestGridModel::Test:
            return 20;
        case TestGridModel::Form:
            return 1;
        case TestGridModel::Abbreviation:
            return 7;
        default:
            return 0;
    }
}

class MaxLengthDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base delegate builds the editor and the limit comes from the model through
    // MaxLengthRole, so the delegate needs no knowledge of the columns.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        int n = index.data(TestGridModel::MaxLengthRole).toInt();
        // A limit of 0 means the column has none; passing it on would make an editor that takes no
        // text.
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && n > 0) line->setMaxLength(n);
        return editor;
    }
};

}  // namespace

// Rows and writer change within one reset, so no row can be written through the writer of an
// earlier period. An empty writer makes setData refuse every real change.
void TestGridModel::SetRows(std::vector<periods::TestRow> rows, Writer writer) {
    beginResetModel();
    m_rows = std::move(rows);
    m_writer = std::move(writer);
    endResetModel();
}

// A flat table: a valid parent is a cell, and cells have no children.
int TestGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TestGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TestGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& row = m_rows[static_cast<size_t>(index.row())];
    const int column = index.column();
    // Answered before the check columns are sorted out, so Scan and Print report 0 here.
    if (role == MaxLengthRole) return MaxLength(column);
    if (column == Scan || column == Print) {
        // The check columns carry only a check state; a display text would appear beside the box.
        if (role != Qt::CheckStateRole) return {};
        bool on = column == Scan ? row.scan : row.print;
        return on ? Qt::Checked : Qt::Unchecked;
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    switch (column) {
        case Code:
            return Q(row.code);
        case Test:
            return Q(row.test);
        case Form:
            return Q(row.form);
        case Abbreviation:
            return Q(row.abbreviation);
        default:
            return {};
    }
}

QVariant TestGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
        case Code:
            return QStringLiteral("Code");
        case Test:
            return QStringLiteral("Test");
        case Form:
            return QStringLiteral("Form");
        case Abbreviation:
            return QStringLiteral("Test Abbreviation");
        case Scan:
            return QStringLiteral("Scan?");
        case Print:
            return QStringLiteral("Print?");
        default:
            return {};
    }
}

Qt::ItemFlags TestGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    switch (index.column()) {
        case Code:
            return f;
        case Scan:
        case Print:
            return f | Qt::ItemIsUserCheckable;
        default:
            return f | Qt::ItemIsEditable;
    }
}

// Works on a copy of the row and puts it into m_rows only after the writer has stored it. Check
// columns take only CheckStateRole and text columns only EditRole; Code can't be changed at all.
bool TestGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount()) return false;
    const int column = index.column();
    periods::TestRow row = m_rows[static_cast<size_t>(index.row())];
    if (column == Scan || column == Print) {
        if (role != Qt::CheckStateRole) return false;
        bool on = value.toInt() == Qt::Checked;
        (column == Scan ? row.scan : row.print) = on;
    } else {
        if (role != Qt::EditRole || column == Code) return false;
        // Cut here too, since a value may arrive without the delegate's editor: "AB" for Form,
        // width 1, becomes "A".
        std::string text = value.toString().left(MaxLength(column)).toStdString();
        (column == Test ? row.test : column == Form ? row.form : row.abbreviation) = text;
    }
    // Leaving an editor without a change counts as success but costs no write.
    if (row == m_rows[static_cast<size_t>(index.row())]) return true;
    // The order matters: a refused write returns before m_rows is touched, so the view goes on
    // showing the stored value.
    if (!m_writer || !m_writer(row)) return false;
    m_rows[static_cast<size_t>(index.row())] = std::move(row);
    Q_EMIT dataChanged(index, index);
    return true;
}

TTestListForm::TTestListForm(const std::filesystem::path& root, Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_root(root), m_prompts(prompts), m_session(root, prompts) {
    setObjectName(QStringLiteral("TTestListForm"));
    setWindowTitle(QStringLiteral("Test/Scores"));
    setModal(true);

    auto* top = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Testing  Period:"), this);
    m_cbTP = new QComboBox(this);
    m_cbTP->setObjectName(QStringLiteral("cbTP"));
    m_cbTP->setEditable(false);
    m_cbTP->setMinimumWidth(220);
    label->setBuddy(m_cbTP);
    top->addWidget(label);
    top->addWidget(m_cbTP);
    top->addStretch();

    m_model = new TestGridModel(this);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("wwDBGrid1"));
    m_grid->setModel(m_model);
    // A view doesn't own its delegate, so the grid is made its parent to delete it.
    m_grid->setItemDelegate(new MaxLengthDelegate(m_grid));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->setVisible(false);
    m_grid->setColumnWidth(TestGridModel::Code, 50);
    m_grid->setColumnWidth(TestGridModel::Test, 170);
    m_grid->setColumnWidth(TestGridModel::Form, 50);
    m_grid->setColumnWidth(TestGridModel::Abbreviation, 120);
    m_grid->setColumnWidth(TestGridModel::Scan, 60);
    m_grid->setColumnWidth(TestGridModel::Print, 60);

    m_btnClose = new QPushButton(QStringLiteral("&Close"), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_grid);
    layout->addLayout(bottom);
    resize(580, 360);

    try {
        m_session.LoadPeriods();
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();  // the dialog is not shown
        return;
    }
    for (const auto& name : m_session.Labels())
        m_cbTP->addItem(Q(name));
    // Set before the signal is connected, so filling the box loads nothing; the call at the end
    // shows the preselected period once.
    m_cbTP->setCurrentIndex(m_session.PreselectedIndex());
    connect(m_cbTP, &QComboBox::currentIndexChanged, this, [this] { cbTPChange(); });
    // Set before cbTPChange, because giving up in there clears it again through EndProgram.
    m_opened = true;
    cbTPChange();
}

void TTestListForm::cbTPChange() {
    // Changing the current cell commits an open editor to the period it belongs to.
    m_grid->setCurrentIndex(QModelIndex());
    try {
        try {
            m_session.ShowPeriod(m_cbTP->currentIndex());
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
        // Runs even after ShowPeriod reported an error, as ShowRows asks the session which period
        // is shown and doesn't rely on the box.
        ShowRows();
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
}

void TTestListForm::ShowRows() {
    auto period = m_session.ShownPeriod();
    if (!period) {
        // Without a period the grid is empty and has no writer.
        m_model->SetRows({}, {});
        return;
    }
    std::vector<periods::TestRow> rows;
    try {
        rows = periods::ReadTests(m_root, *period, m_prompts);
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
        // An empty grid, so the previous period's rows don't stay under the newly chosen name.
        m_model->SetRows({}, {});
        return;
    }
    // Captured by value: when the user picks another period with an editor open, the box has
    // already moved on by the time the edit is committed, yet the row still goes to the period it
    // was read from.
    int n = *period;
    // Called by the model as a cell is written: the edit is kept only when the row was.
    m_model->SetRows(std::move(rows), [this, n](const periods::TestRow& row) {
        try {
            periods::UpdateTest(m_root, n, row, m_prompts);
            return true;
        } catch (const store::GaveUpOpening&) {
            // Falls through to the false below, so the model drops the edit while the dialog waits
            // to close.
            GaveUp();
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
        return false;
    });
}

void TTestListForm::EndProgram() {
    // Cleared so that a caller asking Opened() after construction learns not to show the dialog.
    m_opened = false;
    // Queued: this may run inside the model's setData or before exec().
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

void TTestListForm::GaveUp() {
    m_prompts.RequestTerminate();
    EndProgram();
}

void TTestListForm::done(int result) {
    // Commits an open editor while the session is still open, so a last change is written before
    // Close() runs.
    m_grid->setCurrentIndex(QModelIndex());
    // Once the program is asked to end, the session isn't closed here, as that could bring up the
    // same failed table again.
    if (!m_prompts.TerminateRequested()) {
        try {
            m_session.Close();
        } catch (const store::GaveUpOpening&) {
            // GaveUp() isn't used here: the dialog is already closing, so no further reject needs
            // queueing.
            m_prompts.RequestTerminate();
            m_opened = false;
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
    }
    // Reached after an error as well, so a failing Close() can't keep the dialog open.
    QDialog::done(result);
}

}  // namespace ardmark::forms
