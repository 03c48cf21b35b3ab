#include "admin/forms/UsersForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "reports/Utilization.h"
#include "reports/forms/PreviewForm.h"
#include "store/Errors.h"
#include "store/FieldDef.h"

namespace ardmark::forms {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Tells count columns by their field name's prefix, so that data() can align them right like
// numbers although their cells hold text.
bool IsCount(const char* field) {
    return std::string_view(field).starts_with("No_");
}

// The record view's text fields and labels.
constexpr std::pair<const char*, const char*> kRecordFields[] = {
    {"COLLEGE", "Institution Name"},
    {"CODE", "Institution Code"},
    {"TESTADMIN", "Test Admin Name"},
    {"TA-EMAIL", "Test Admin Email"},
    {"INSTCONT", "Institutional Contact"},
    {"IC-EMAIL", "Inst Contact Email"},
    {"ADDRESS", "Street Address"},
    {"CITY", "City"},
    {"STATE", "State"},
    {"ZIP", "Zip Code"},
    {"PHONE", "Telephone"}};

}  // namespace

InstitutionModel::InstitutionModel(std::filesystem::path setupDir, Prompts& prompts,
                                   QObject* parent)
    : QAbstractTableModel(parent), m_setupDir(std::move(setupDir)), m_prompts(prompts) {}

void InstitutionModel::SetRows(std::vector<admin::InstitutionRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Adds an empty row in memory alone; nothing is stored until setData writes its first value. The
// position is clamped to 0..size, so an insert into an empty grid lands at 0 and one past the end
// appends. Returns the row's actual place.
int InstitutionModel::InsertRow(int before) {
    int at = std::clamp(before, 0, static_cast<int>(m_rows.size()));
    beginInsertRows({}, at, at);
    m_rows.insert(m_rows.begin() + at, admin::InstitutionRow{});
    endInsertRows();
    return at;
}

// Deletes from the table first and from m_rows only after that succeeded, so a failed delete
// leaves the row visible. A row out of range returns false without a message.
bool InstitutionModel::DeleteRow(int row) {
    if (row < 0 || row >= rowCount()) return false;
    try {
        admin::DeleteInstitution(m_setupDir, m_rows[static_cast<std::size_t>(row)], m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        return false;
    } catch (const store::StoreError& e) {
        m_prompts.Error(e.what());
        return false;
    }
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    return true;
}

// Repaints the whole row instead of one cell, which also serves callers that wrote several fields
// or added units.
void InstitutionModel::RowChanged(int row) {
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int InstitutionModel::rowCount(const QModelIndex& parent) const {
    // Qt asks for the children of a cell by passing it as parent; a flat table must answer 0
    // there.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int InstitutionModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(admin::InstitutionColumns().size());
}

QVariant InstitutionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto& column = admin::InstitutionColumns()[static_cast<std::size_t>(index.column())];
    const auto& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case Qt::ToolTipRole:  // cell hints
            return Q(row.Text(column.field));
        case Qt::TextAlignmentRole:
            // Both branches are cast to int because Qt reads the alignment role from the variant
            // as a number.
            return IsCount(column.field) ? int(Qt::AlignRight | Qt::AlignVCenter)
                                         : int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant InstitutionModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Empty text replaces the row numbers Qt would show by default; the blank header cells serve
    // as buttons for the record view.
    if (orientation == Qt::Vertical) return QString();
    return QString::fromUtf8(admin::InstitutionColumns()[static_cast<std::size_t>(section)].title);
}

Qt::ItemFlags InstitutionModel::flags(const QModelIndex& index) const {
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

// Stores one edited cell. The row itself is handed to WriteInstitutionField, and there is no
// separate assignment to m_rows here. On failure it returns false and no change is signalled.
bool InstitutionModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    auto& row = m_rows[static_cast<std::size_t>(index.row())];
    const auto& column = admin::InstitutionColumns()[static_cast<std::size_t>(index.column())];
    const std::string text = value.toString().toStdString();
    // Leaving a cell unchanged costs no write. The recNo test exempts a new row: there even an
    // unchanged empty text goes on to the write.
    if (row.recNo != 0 && row.Text(column.field) == text) return true;
    try {
        admin::WriteInstitutionField(m_setupDir, row, column.field, store::Value{std::string(text)},
                                     m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        return false;
    } catch (const store::StoreError& e) {
        m_prompts.Error(e.what());
        return false;
    }
    RowChanged(index.row());
    return true;
}

// Fills the form from a copy of the row, kept in m_row so that Changes() can compare against the
// values shown at opening. The form writes nothing itself; its caller does that after OK.
TRecordViewForm::TRecordViewForm(const admin::InstitutionRow& row, const QString& focusField,
                                 QWidget* parent)
    : QDialog(parent), m_row(row) {
    setObjectName(QStringLiteral("TRecordViewForm"));
    setWindowTitle(QStringLiteral("Record View"));
    setToolTip(QStringLiteral("Users"));
    auto* form = new QFormLayout;
    for (const auto& [field, label] : kRecordFields) {
        auto* edit = new QLineEdit(Q(row.Text(field)), this);
        edit->setObjectName(QLatin1String(field));
        form->addRow(QString::fromUtf8(label), edit);
        m_edits.emplace_back(field, edit);
        // The caller passes the grid's current column, so the form opens on the same field. A
        // column without a text field here, such as a flag, matches nothing and leaves the focus
        // to Qt.
        if (focusField.compare(QLatin1String(field), Qt::CaseInsensitive) == 0) edit->setFocus();
    }
    auto* flags = new QGroupBox(this);
    auto* flagLayout = new QHBoxLayout(flags);
    for (const char* field : admin::InstitutionFlags()) {
        auto* box = new QCheckBox(QLatin1String(field), flags);
        box->setObjectName(QLatin1String(field));
        box->setChecked(row.Text(field) == "T");
        flagLayout->addWidget(box);
        m_flags.emplace_back(field, box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(flags);
    layout->addWidget(buttons);
    resize(520, 480);
}

// Compares each control with the row as it was when the form opened, so untouched fields are not
// written back. Text fields come first as strings, then the flags as booleans.
std::vector<std::pair<std::string, store::Value>> TRecordViewForm::Changes() const {
    std::vector<std::pair<std::string, store::Value>> changes;
    for (const auto& [field, edit] : m_edits) {
        std::string text = edit->text().toStdString();
        if (text != m_row.Text(field)) changes.emplace_back(field, store::Value{text});
    }
    // A flag counts as set only when its text is "T". An empty flag left unchecked compares false
    // with false and yields no change; checking it yields true.
    for (const auto& [field, box] : m_flags)
        if (box->isChecked() != (m_row.Text(field) == "T"))
            changes.emplace_back(field, store::Value{box->isChecked()});
    return changes;
}

TUsersForm::TUsersForm(const std::filesystem::path& root, Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_root(root), m_setupDir(store::SetupDir(root)), m_prompts(prompts) {
    setObjectName(QStringLiteral("TUsersForm"));
    setWindowTitle(QStringLiteral("Users"));
    m_model = new InstitutionModel(m_setupDir, prompts, this);
    m_view = new InstitutionGrid(this);
    m_view->setObjectName(QStringLiteral("grdUsers"));
    m_view->setModel(m_model);
    m_view->setWordWrap(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    // Each column as wide as its field's characters (digits' width) or its title.
    const QFontMetrics metrics = m_view->fontMetrics();
    for (std::size_t c = 0; c < admin::InstitutionColumns().size(); ++c) {
        const auto& column = admin::InstitutionColumns()[c];
        // For a field of 4 characters with digits 7 pixels wide and a title 60 wide, the larger of
        // 28 and 68 is 68, and the column becomes 80 wide.
        int width = std::max(metrics.horizontalAdvance(QString(column.width, QLatin1Char('0'))),
                             metrics.horizontalAdvance(QString::fromUtf8(column.title)) + 8);
        m_view->setColumnWidth(static_cast<int>(c), width + 12);
    }
    // The row indicator opens the record view.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 8);
    // The clicked row must become current first, because OpenRecordView works on the current row.
    // The column is kept, or 0 when no cell was current.
    connect(m_view->verticalHeader(), &QHeaderView::sectionClicked, this, [this](int row) {
        m_view->setCurrentIndex(m_model->index(row, std::max(0, m_view->currentIndex().column())));
        OpenRecordView();
    });

    auto* nav = new QHBoxLayout;
    // One entry for each navigator button. The function is copied into the connection below, so
    // this local table may go away when the constructor ends.
    struct NavButton {
        const char *name, *text, *hint;
        std::function<void()> run;
    };
    const NavButton navButtons[] = {
        {"navFirst", "|<", "First record", [this] { Move(0, true); }},
        {"navBack10", "<<", "Back 10 records", [this] { Move(-10); }},
        {"navPrior", "<", "Prior record", [this] { Move(-1); }},
        {"navNext", ">", "Next record", [this] { Move(1); }},
        {"navForward10", ">>", "Forward 10 records", [this] { Move(10); }},
        {"navLast", ">|", "Last record", [this] { Move(m_model->rowCount() - 1, true); }},
        {"navInsert", "+", "Insert record",
         [this] {
             // The new row takes the current row's place: with row 4 current it becomes row 4 and
             // the old one moves to 5. Without a current row it goes to the top.
             int at = m_model->InsertRow(std::max(0, CurrentRow()));
             m_view->setCurrentIndex(m_model->index(at, 0));
             m_view->edit(m_view->currentIndex());
         }},
        {"navDelete", "-", "Delete record",
         [this] {
             int row = CurrentRow();
             if (row < 0) return;
             // Cancel is the default, so confirming by habit does not delete.
             if (m_prompts.ShowWithDefault(BoxKind::Confirmation, "Delete record?",
                                           {Button::OK, Button::Cancel},
                                           Button::Cancel) == Button::OK)
                 m_model->DeleteRow(row);
         }},
        {"navEdit", "^", "Edit record", [this] { m_view->edit(m_view->currentIndex()); }},
        {"navPost", "\u2713", "Post edit", [this] { PostPending(); }},
        {"navCancel", "x", "Cancel edit",
         [this] {
             if (!m_view->Editing()) return;
             // The delegate of the open editor treats Escape as "discard and close". Clicking a
             // tool button does not take the focus, so the focus widget is still that editor. The
             // event is sent synchronously and may live on the stack.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             if (QWidget* editor = QApplication::focusWidget())
                 QApplication::sendEvent(editor, &escape);
         }},
    };
    for (const auto& b : navButtons) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(b.name));
        button->setText(QString::fromUtf8(b.text));
        button->setToolTip(QString::fromUtf8(b.hint));
        connect(button, &QToolButton::clicked, this, b.run);
        nav->addWidget(button);
    }
    nav->addStretch();

    auto* order = new QGroupBox(QStringLiteral("Order:"), this);
    m_byInstitution = new QRadioButton(QStringLiteral("&Institution"), order);
    m_byInstitution->setObjectName(QStringLiteral("rbInstitution"));
    m_byCode = new QRadioButton(QStringLiteral("Co&de"), order);
    m_byCode->setObjectName(QStringLiteral("rbCode"));
    // Checked before the connection below is made, so setting the initial order does not trigger a
    // Reload while the model is still empty.
    m_byCode->setChecked(true);
    auto* orderLayout = new QHBoxLayout(order);
    orderLayout->addWidget(m_byInstitution);
    orderLayout->addWidget(m_byCode);
    // The two buttons exclude each other, so a switch in either direction toggles this one.
    // Connecting the second as well would read the table twice.
    connect(m_byInstitution, &QRadioButton::toggled, this, [this] { Reload(); });

    auto button = [this](const char* text, const char* name, std::function<void()> run) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, std::move(run));
        return b;
    };
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(order);
    buttons->addStretch();
    buttons->addWidget(button("&List", "btnList", [this] { List(); }));
    buttons->addWidget(button("&Add Units", "btnAddUnits", [this] { AddUnits(); }));
    buttons->addWidget(button("&Usage", "btnUsage", [this] { Usage(); }));
    buttons->addWidget(button("Close", "btnClose", [this] { accept(); }));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nav);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
    resize(1000, 520);

    // The first read uses the order that matches the checked button. m_opened turns true only
    // after it succeeded, which lets the creator of the window ask Opened() afterwards.
    try {
        m_model->SetRows(
            admin::ReadInstitutions(m_setupDir, admin::InstitutionOrder::Code, prompts));
        m_opened = true;
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
    }
    if (m_model->rowCount() > 0) m_view->setCurrentIndex(m_model->index(0, 0));
}

int TUsersForm::CurrentRow() const {
    return m_view->currentIndex().isValid() ? m_view->currentIndex().row() : -1;
}

// Moves by a number of rows, or to row "by" when absolute, and stops at the ends: from row 3, -10
// gives -7 and so row 0; among 25 rows, row 20 plus 10 gives 30 and so row 24. The open editor is
// stored first.
void TUsersForm::Move(int by, bool absolute) {
    if (m_model->rowCount() == 0) return;
    PostPending();
    int row = absolute ? by : std::max(0, CurrentRow()) + by;
    row = std::clamp(row, 0, m_model->rowCount() - 1);
    m_view->setCurrentIndex(m_model->index(row, std::max(0, m_view->currentIndex().column())));
}

void TUsersForm::PostPending() {
    if (!m_view->Editing()) return;
    // Moving the cursor off the cell writes what its editor holds.
    const QModelIndex current = m_view->currentIndex();
    // Qt commits and closes the editor when the current cell changes, which calls setData. Going
    // through an invalid index forces that change, and the second call puts the cursor back.
    m_view->setCurrentIndex(QModelIndex());
    m_view->setCurrentIndex(current);
}

// The open editor is stored before the read, since replacing the rows would discard its text. A
// row that was inserted but never given a value disappears here, as it is not in the table.
void TUsersForm::Reload() {
    PostPending();
    const int row = CurrentRow(), column = std::max(0, m_view->currentIndex().column());
    auto order = m_byInstitution->isChecked() ? admin::InstitutionOrder::Institution
                                              : admin::InstitutionOrder::Code;
    std::vector<admin::InstitutionRow> rows;
    try {
        rows = admin::ReadInstitutions(m_setupDir, order, m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        reject();
        return;
    }
    // Taken from the old rows, before SetRows replaces them. Row numbers mean nothing after a
    // change of order, so the record number identifies the institution.
    std::int64_t recNo = row >= 0 ? m_model->RowAt(row).recNo : 0;
    m_model->SetRows(std::move(rows));
    int at = 0;
    // If record 17 moves from row 2 to row 9, the cursor follows to 9. When the record is gone or
    // was never stored, it goes to row 0.
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (recNo != 0 && m_model->RowAt(r).recNo == recNo) at = r;
    if (m_model->rowCount() > 0) m_view->setCurrentIndex(m_model->index(at, column));
}

void TUsersForm::OpenRecordView() {
    const int row = CurrentRow();
    if (m_model->rowCount() == 0 || row < 0) return;
    PostPending();
    // The grid column becomes a field name, which the form uses to choose its focus.
    const int column = std::max(0, m_view->currentIndex().column());
    TRecordViewForm view(
        m_model->RowAt(row),
        QString::fromUtf8(admin::InstitutionColumns()[static_cast<std::size_t>(column)].field),
        this);
    if (view.exec() != QDialog::Accepted) return;
    try {
        // Fields are written one by one. An error ends the loop and keeps those already written,
        // so the row is repainted below in that case too.
        for (const auto& [field, value] : view.Changes())
            admin::WriteInstitutionField(m_setupDir, m_model->RowAt(row), field, value, m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        reject();
        return;
    } catch (const store::StoreError& e) {
        m_prompts.Error(e.what());
    }
    m_model->RowChanged(row);
}

// Lists the stored rows in the grid's present order, leaving out an inserted row that has no
// record yet.
void TUsersForm::List() {
    PostPending();
    std::vector<admin::InstitutionRow> stored;
    for (const auto& r : m_model->Rows())
        if (r.recNo != 0) stored.push_back(r);
    auto content = admin::BuildInstitutionList(stored);
    if (m_sink)
        m_sink(content);
    else
        ShowReportPreview(std::move(content), this);
}

void TUsersForm::AddUnits() {
    const int row = CurrentRow();
    // Units are added to a stored record, so a row without one is ignored.
    if (row < 0 || m_model->RowAt(row).recNo == 0) return;
    auto& institution = m_model->RowAt(row);
    auto answer =
        m_prompts.Input("Enter test units",
                        "Enter number of test units to add for: " + institution.Text("CODE"), "");
    // No answer ends the command silently, while text that ParseUnits rejects gets a message made
    // from that text.
    if (!answer) return;
    auto units = admin::ParseUnits(*answer);
    if (!units) {
        m_prompts.Error(admin::UnitsError(*answer));
        return;
    }
    try {
        admin::AddUnits(m_setupDir, institution, *units, m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        reject();
        return;
    } catch (const store::StoreError& e) {
        m_prompts.Error(e.what());
    }
    m_model->RowChanged(row);
}

void TUsersForm::Usage() {
    PostPending();
    auto usage = WhileBusy(m_prompts, [&] { return reports::RunUsage(m_root, m_prompts); });
    if (usage.gaveUp) {
        reject();
        return;
    }
    m_prompts.Information(reports::UsageMessage(usage));
}

void TUsersForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    // Coming back shows what others wrote meanwhile; leaving stores the cell being edited.
    if (isActiveWindow())
        Reload();
    else
        PostPending();
}

// accept, reject and closing the window all end here, so this one override stores a half-finished
// cell whichever way the user leaves.
void TUsersForm::done(int result) {
    PostPending();
    QDialog::done(result);
}

}  // namespace ardmark::forms
