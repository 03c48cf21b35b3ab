/*
 * Grid models and an editing view that let one record at a time be changed on screen and then
 * written to its table. Typed text passes from the cell editor through the delegate to setData,
 * which converts it and keeps it in a pending copy of the row; the table is untouched until Post
 * writes that copy, and Cancel drops it. The student model asks the editor's Rows() for its
 * records, while the result model holds the records of one student and loads them again after a
 * post. Text in an open cell editor is not yet in the pending copy, so FinishEditing has to
 * succeed before Post can include it.
 */
#include "intake/forms/EditModels.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QTimer>

#include <exception>

#include "store/Errors.h"
#include "store/TextHelpers.h"
#include "store/ValueConvert.h"

namespace ardmark::forms {

using intake::ResultKind;
using store::FieldType;
using store::Table;
using store::Value;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

bool IsLogical(const store::FieldDef& f) {
    return f.type == FieldType::Logical;
}

bool IsNumber(const store::FieldDef& f) {
    return f.type == FieldType::Numeric || f.type == FieldType::Integer;
}

// Copies the record the table stands on, so the caller positions the table first. Values follow
// the order of Fields(), which lets one index serve both m_fields and the row's values.
EditRow ReadRow(const Table& t) {
    EditRow r;
    r.recNo = t.RecNo();
    r.values.reserve(t.Fields().size());
    for (const auto& f : t.Fields())
        r.values.push_back(t.Get(f.name));
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

RecordGridModel::RecordGridModel(std::vector<store::FieldDef> fields, Prompts& prompts,
                                 QObject* parent)
    : QAbstractTableModel(parent), m_fields(std::move(fields)), m_prompts(prompts) {}

// Done as a model reset because the column count, the captions and the cell contents change
// together.
void RecordGridModel::SetColumns(std::vector<EditColumn> columns) {
    beginResetModel();
    m_columns = std::move(columns);
    endResetModel();
}

int RecordGridModel::ColumnOf(const QString& label) const {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].label == label) return static_cast<int>(i);
    return -1;
}

// Returns -1 for a name the table does not have; callers test for it before using the result as an
// index.
int RecordGridModel::FieldIndex(std::string_view name) const {
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (store::NamesEqual(m_fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

// Turns away indexes of another model and indexes left over from a longer table. The methods that
// take an index rely on this before they subscript m_columns.
bool RecordGridModel::Valid(const QModelIndex& index) const {
    return index.isValid() && index.model() == this && index.row() < rowCount() &&
           index.column() < columnCount();
}

int RecordGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// The pending copy hides the stored row of the same number, so the grid shows what was typed. A
// record being inserted has no stored row and is found only here.
const EditRow* RecordGridModel::RecordAt(int row) const {
    if (m_pending && m_pending->row == row) return &m_pending->record;
    return RowAt(row);
}

std::int64_t RecordGridModel::RecNoAt(int row) const {
    const EditRow* r = RecordAt(row);
    return r ? r->recNo : 0;
}

// A negative field number marks a calculated column, worked out from the whole row. Given the
// pending copy, it follows an edit before that edit is posted.
QString RecordGridModel::DisplayText(const EditRow& row, const EditColumn& column) const {
    if (column.field < 0) return column.calc ? Q(column.calc(row)) : QString();
    auto i = static_cast<size_t>(column.field);
    return Q(store::ValueToString(m_fields[i], row.values[i]));
}

// Roles that depend on the column alone are answered first, so that painting colours and alignment
// does not fetch the record.
QVariant RecordGridModel::data(const QModelIndex& index, int role) const {
    if (!Valid(index)) return {};
    const EditColumn& column = m_columns[static_cast<size_t>(index.column())];
    const store::FieldDef* field =
        column.field >= 0 ? &m_fields[static_cast<size_t>(column.field)] : nullptr;
    switch (role) {
        case CodeListRole:
            return column.codes;
        case MaxLengthRole:
            // Zero stands for no limit; the delegate sets a maximum length only when this is above
            // zero.
            return field && field->type == FieldType::Character ? field->length : 0;
        case Qt::BackgroundRole:
            // Calculated columns on silver.
            return field ? QVariant() : QVariant(QBrush(QColor(0xC0, 0xC0, 0xC0)));
        case Qt::TextAlignmentRole:
            return field && IsNumber(*field)
                       ? QVariant(static_cast<int>(Qt::AlignRight | Qt::AlignVCenter))
                       : QVariant();
        default:
            break;
    }
    const EditRow* row = RecordAt(index.row());
    if (!row) return {};
    // A logical field appears as a check box alone, with no text to show or edit. A value that
    // holds no bool counts as unchecked.
    if (field && IsLogical(*field)) {
        if (role != Qt::CheckStateRole) return {};
        const Value& v = row->values[static_cast<size_t>(column.field)];
        const bool* on = std::get_if<bool>(&v);
        return on && *on ? Qt::Checked : Qt::Unchecked;
    }
    // What a scan file brought is edited as stored, and shown without its control characters.
    if (role == Qt::DisplayRole)
        return QString::fromStdString(
            store::ReplaceControls(DisplayText(*row, column).toStdString()));
    if (role == Qt::EditRole) return DisplayText(*row, column);
    return {};
}

// The pending mark is tested before the current one, so a current row under edit shows its edit
// mark and not the arrow.
QVariant RecordGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount()) return {};
        return m_columns[static_cast<size_t>(section)].label;
    }
    // The row header marks the record being inserted, the one being edited and the current one.
    if (m_pending && m_pending->row == section)
        return m_pending->inserting ? QStringLiteral("*") : QStringLiteral("I");
    if (section == m_current) return QString(QChar(0x25B6));
    return QString();
}

Qt::ItemFlags RecordGridModel::flags(const QModelIndex& index) const {
    if (!Valid(index)) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const EditColumn& column = m_columns[static_cast<size_t>(index.column())];
    // Calculated columns leave here, before their negative field number could be used to index
    // m_fields.
    if (!m_editable || column.field < 0 || column.readOnly) return f;
    // Checkable but not editable: a click toggles the box, no text editor opens on it, and
    // EditCurrent passes over it.
    if (IsLogical(m_fields[static_cast<size_t>(column.field)])) return f | Qt::ItemIsUserCheckable;
    return f | Qt::ItemIsEditable;
}

// Converts the value and, if it differs, starts or extends the pending copy. A false result
// changes no record; when the conversion failed, m_textRefused is also set, which makes the
// delegate ask for the cell to be opened again.
bool RecordGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!Valid(index)) return false;
    const Qt::ItemFlags f = flags(index);
    if (!(f & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) return false;
    const int row = index.row();
    // One record at a time: the grid posts the other before this one is changed.
    if (m_pending && m_pending->row != row) return false;
    const EditColumn& column = m_columns[static_cast<size_t>(index.column())];
    // The flags test above has already excluded calculated columns, so the field number is not
    // negative here.
    const auto fi = static_cast<size_t>(column.field);
    const store::FieldDef& field = m_fields[fi];
    Value v;
    m_textRefused = false;
    if (IsLogical(field)) {
        if (role != Qt::CheckStateRole) return false;
        v = Value{value.toInt() == Qt::Checked};
    } else {
        if (role != Qt::EditRole) return false;
        try {
            v = store::NormalizeForField(field, Value{value.toString().toStdString()});
        } catch (const store::ConversionError& e) {
            // Named by the column's caption, as the user sees it.
            m_textRefused = true;
            const std::string problem = e.Problem().empty() ? e.what() : e.Problem();
            m_prompts.Error(column.label.toStdString() + ": " + problem + ".");
            return false;
        } catch (const store::StoreError& e) {
            m_textRefused = true;
            m_prompts.Error(e.what());
            return false;
        }
    }
    const EditRow* current = RecordAt(row);
    if (!current) return false;
    // Leaving a cell unchanged starts no edit. The comparison is with the pending copy: after A
    // was changed to B, typing A again is a change and the record stays pending, though Post then
    // finds that field equal to the stored one.
    if (current->values[fi] == v) return true;
    // The copy is taken at the first change only; later changes to the same row add to it.
    if (!m_pending) m_pending = Pending{row, *current, false};
    m_pending->record.values[fi] = std::move(v);
    // The whole row is announced, since calculated columns may depend on the changed field.
    Q_EMIT dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
    Q_EMIT headerDataChanged(Qt::Vertical, row, row);
    Q_EMIT EditingChanged();
    return true;
}

// Both the old and the new row header are repainted to move the arrow. The old row is checked
// against the count because the table may have shrunk since; -1 means no current row.
void RecordGridModel::SetCurrentRow(int row) {
    const int old = m_current;
    m_current = row;
    const int n = rowCount();
    if (old >= 0 && old < n) Q_EMIT headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && row < n && row != old) Q_EMIT headerDataChanged(Qt::Vertical, row, row);
}

void RecordGridModel::Cancel() {
    if (!m_pending) return;
    const int row = m_pending->row;
    // Dropped before the signals go out, so that views reading the row in response get the stored
    // values.
    m_pending.reset();
    if (row < rowCount()) {
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        Q_EMIT headerDataChanged(Qt::Vertical, row, row);
    }
    Q_EMIT EditingChanged();
}

// ---------------------------------------------------------------------------------------------

StudentGridModel::StudentGridModel(intake::RecordEditor& editor, QObject* parent)
    : RecordGridModel(editor.Students().Fields(), editor.Messages(), parent), m_editor(editor) {}

// Both are asked while the grid paints, where a failing table has nobody to tell: the grid
// then shows nothing, and the next command reports the failure.
int StudentGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_editor.Students().IsOpen()) return 0;
    try {
        return static_cast<int>(m_editor.Rows().Count());
    } catch (const std::exception&) {
        return 0;
    }
}

const EditRow* StudentGridModel::RowAt(int row) const {
    if (!m_editor.Students().IsOpen()) return nullptr;
    try {
        return m_editor.Rows().At(row);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Row numbers mean something else in another order, so the pending edit and the current row are
// discarded. A caller who wants to keep the edit posts it first.
void StudentGridModel::SetOrder(const std::string& tag) {
    beginResetModel();
    m_pending.reset();
    m_current = -1;
    m_editor.Rows().SetOrder(tag);
    endResetModel();
}

void StudentGridModel::Refresh() {
    beginResetModel();
    m_pending.reset();
    m_current = -1;
    m_editor.Rows().Reset();
    endResetModel();
}

int StudentGridModel::PositionOf(std::int64_t recNo) {
    return static_cast<int>(m_editor.Rows().PositionOf(recNo));
}

int StudentGridModel::Seek(const QString& typed) {
    return static_cast<int>(m_editor.Rows().Seek(typed.toStdString()));
}

// Writes the pending student and returns true when there was none. On any failure the edit is
// dropped and the stored row shows again. Afterwards m_moved tells whether row numbers known
// before the call still hold.
bool StudentGridModel::Post() {
    m_moved = false;
    if (!m_pending) return true;
    // Taken out before the write, so that a failure below leaves nothing pending.
    Pending p = std::move(*m_pending);
    m_pending.reset();
    const EditRow* stored = RowAt(p.row);
    // A copy, because the key comparison after the post needs the values from before it. If no
    // stored row was found the copy is empty, and the loop below then sets every field.
    const EditRow before = stored ? *stored : EditRow{};
    Table& t = m_editor.Students();
    try {
        if (!t.GoTo(p.record.recNo))
            throw store::StoreError("The student record is no longer in the table.");
        t.Edit();
        for (size_t i = 0; i < m_fields.size(); ++i)
            if (i >= before.values.size() || p.record.values[i] != before.values[i])
                t.Set(m_fields[i].name, p.record.values[i]);
        t.Post();
    } catch (const std::exception& e) {
        if (t.IsOpen()) t.Cancel();
        m_prompts.Error(e.what());
        if (p.row < rowCount())
            Q_EMIT dataChanged(index(p.row, 0), index(p.row, columnCount() - 1));
        Q_EMIT EditingChanged();
        return false;
    }
    // Without old values to compare, the key counts as changed and the rows are read anew.
    // Otherwise only the fields of the current order matter; negative entries in KeyFields are
    // skipped.
    bool keyChanged = before.values.empty();
    for (int i : m_editor.Rows().KeyFields())
        if (i >= 0 && !keyChanged)
            keyChanged =
                p.record.values[static_cast<size_t>(i)] != before.values[static_cast<size_t>(i)];
    if (keyChanged) {
        // The record moved in the tag's order: every position after it is read anew.
        m_moved = true;
        // The current row is cleared with the reset, so the caller has to find the record again by
        // its number, through PositionOf.
        beginResetModel();
        m_current = -1;
        m_editor.Rows().Reset();
        endResetModel();
    } else {
        // With the key unchanged the row keeps its place and is replaced alone. It is read back
        // from the table, which must still stand on the posted record, so the grid shows the
        // values as stored.
        m_editor.Rows().Replace(p.row, ReadRow(t));
        Q_EMIT dataChanged(index(p.row, 0), index(p.row, columnCount() - 1));
        Q_EMIT headerDataChanged(Qt::Vertical, p.row, p.row);
    }
    Q_EMIT EditingChanged();
    return true;
}

// ---------------------------------------------------------------------------------------------

ResultGridModel::ResultGridModel(intake::RecordEditor& editor, ResultKind kind, QObject* parent)
    : RecordGridModel(editor.Results(kind).Fields(), editor.Messages(), parent),
      m_editor(editor),
      m_kind(kind) {}

// A record being inserted counts as one row after the loaded ones: with three loaded the count is
// four and the new record is row 3.
int ResultGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(m_rows.size()) + (Inserting() ? 1 : 0);
}

// Covers loaded rows only; for the row being inserted it returns null, and RecordAt supplies the
// pending copy.
const EditRow* ResultGridModel::RowAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? &m_rows[static_cast<size_t>(row)]
                                                             : nullptr;
}

int ResultGridModel::RowOf(std::int64_t recNo) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].recNo == recNo) return static_cast<int>(i);
    return -1;
}

// Replaces the rows with those of the given student and drops any pending edit, which is also how
// Post ends one. Without a student, or with the table closed, the grid is left empty.
void ResultGridModel::Load(const std::string& ssn, bool hasStudent) {
    beginResetModel();
    m_pending.reset();
    m_current = -1;
    m_ssn = ssn;
    m_hasStudent = hasStudent;
    m_rows.clear();
    Table& t = m_editor.Results(m_kind);
    // Records of one SSN lie together in the tag's order, so the walk starts at the key found and
    // stops at the first other SSN or at the end of the table.
    if (hasStudent && t.IsOpen()) {
        // On the tag SSN, or SSNCODE once the highest placement was marked: the SSN leads.
        if (t.FindKey({Value{ssn}}))
            for (; !t.Eof() && t.AsString("SSN") == ssn; t.Next())
                m_rows.push_back(ReadRow(t));
    }
    endResetModel();
    Q_EMIT EditingChanged();
}

// Adds a row on screen only; the table gets its record when Post runs. Nothing happens while
// another record is pending or when there is no student to attach it to.
void ResultGridModel::Insert() {
    if (m_pending || !m_hasStudent) return;
    const int row = static_cast<int>(m_rows.size());
    EditRow r;
    r.values.resize(m_fields.size());
    // Fields the table does not have are passed over, so the same code serves each kind of result.
    auto set = [&](const char* name, Value v) {
        if (int i = FieldIndex(name); i >= 0) r.values[static_cast<size_t>(i)] = std::move(v);
    };
    set("SSN", m_ssn.empty() ? Value{} : Value{m_ssn});
    // These show in the new row at once. Post first calls StartPlacement on the appended record
    // and then writes the row's values that are not null over it.
    if (m_kind == ResultKind::Placement) {
        set("DUPLICATE", Value{false});
        set("P_STATUS", Value{true});
        set("IDENTIFY", Value{true});
    }
    beginInsertRows({}, row, row);
    // Set between the begin and end calls because rowCount includes the pending insert, and Qt
    // expects the count to change exactly there.
    m_pending = Pending{row, std::move(r), true};
    endInsertRows();
    Q_EMIT EditingChanged();
}

// Has three outcomes: a posted record reloads the rows and returns true; a refusal that names a
// field keeps the edit on screen and returns false; any other failure reports or returns false
// after a reload that drops the edit.
bool ResultGridModel::Post() {
    // Cleared before the early return, so a call with nothing pending does not leave the results
    // of an earlier post behind.
    m_lastPosted = 0;
    m_refusedColumn = -1;
    if (!m_pending) return true;
    // The record stays pending (and shown) while it is written; Load ends it.
    const Pending p = *m_pending;
    Table& t = m_editor.Results(m_kind);
    bool posted = false;
    std::string refusedField;
    try {
        // Stays null for an insert, which is how the loop below tells a new record from a changed
        // one.
        const EditRow* stored = nullptr;
        if (p.inserting) {
            t.Append();
            if (m_kind == ResultKind::Placement) intake::RecordEditor::StartPlacement(t);
        } else {
            stored = RowAt(p.row);
            if (!stored || !t.GoTo(p.record.recNo))
                throw store::StoreError("The record is no longer in the table.");
            t.Edit();
        }
        for (size_t i = 0; i < m_fields.size(); ++i) {
            const Value& v = p.record.values[i];
            // A changed record gets only the fields that differ, including one emptied to null. A
            // new record gets only those that hold a value, so a null does not overwrite what
            // StartPlacement set.
            if (stored ? v != stored->values[i] : !store::IsNull(v)) t.Set(m_fields[i].name, v);
        }
        posted = m_editor.PostResult(m_kind);
        // Read now, while the table stands on the posted record; the reload below moves it.
        if (posted) m_lastPosted = t.RecNo();
        refusedField = m_editor.RefusedField();
    } catch (const std::exception& e) {
        // The failure may have come before Edit or Append took effect, so there is something to
        // cancel only outside the Browse state.
        if (t.IsOpen() && t.State() != store::EditState::Browse) t.Cancel();
        m_prompts.Error(e.what());
    }
    if (!posted && !refusedField.empty()) {
        // Refused by a rule of the record (a date or code missing): what was typed stays, so
        // the user completes it or cancels it.
        const int field = FieldIndex(refusedField);
        // Turns the refused field into the column that shows it, so the window can lead the user
        // to that cell.
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (m_columns[c].field == field) m_refusedColumn = static_cast<int>(c);
        const int row = p.row;
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        Q_EMIT headerDataChanged(Qt::Vertical, row, row);
        Q_EMIT EditingChanged();
        return false;
    }
    // Reached on success and on failure alike. The reload ends the pending edit and puts a new
    // record where the tag's order has it, which need not be the last row.
    Load(m_ssn, m_hasStudent);
    return posted;
}

// A new record has no stored values to fall back on, so its row is removed; a changed one is
// restored by the base class.
void ResultGridModel::Cancel() {
    if (!Inserting()) {
        RecordGridModel::Cancel();
        return;
    }
    const int row = m_pending->row;
    beginRemoveRows({}, row, row);
    m_pending.reset();
    endRemoveRows();
    Q_EMIT EditingChanged();
}

// ---------------------------------------------------------------------------------------------

QWidget* EditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // A column with a code list gets a combo box, any other the standard editor for its value.
    const QStringList codes = index.data(RecordGridModel::CodeListRole).toStringList();
    QWidget* editor = nullptr;
    if (!codes.isEmpty()) {
        auto* combo = new QComboBox(parent);
        combo->setObjectName(QStringLiteral("cbCode"));
        // With codes A and B and a stored X, the list becomes X, A, B, so opening and closing the
        // cell does not alter X.
        const QString current = index.data(Qt::EditRole).toString();
        // An empty or unknown code stays as it is until one is chosen.
        if (!codes.contains(current)) combo->addItem(current);
        combo->addItems(codes);
        editor = combo;
    } else {
        editor = QStyledItemDelegate::createEditor(parent, option, index);
        const int n = index.data(RecordGridModel::MaxLengthRole).toInt();
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && n > 0) line->setMaxLength(n);
    }
    // Remembered so that the grid can commit or close the editor from outside. The cast is needed
    // because Qt declares this method const, while the signal is not.
    m_editor = editor;
    Q_EMIT const_cast<EditDelegate*>(this)->EditorChanged();
    return editor;
}

void EditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // findText gives -1 for a text not in the list; the first entry is selected then.
        combo->setCurrentIndex(std::max(0, combo->findText(index.data(Qt::EditRole).toString())));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

// Reads the text itself instead of leaving it to the base class, so that a refused text can be
// handed on with the Refused signal. Other kinds of editor take the standard route.
void EditDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const {
    QString typed;
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        typed = combo->currentText();
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        typed = line->text();
    else
        return QStyledItemDelegate::setModelData(editor, model, index);
    const bool taken = model->setData(index, typed, Qt::EditRole);
    auto* grid = qobject_cast<RecordGridModel*>(model);
    if (!taken && grid && grid->TextRefused())
        Q_EMIT const_cast<EditDelegate*>(this)->Refused(index, typed);
}

void EditDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // Only the editor being tracked clears the pointer, so the late removal of an earlier one does
    // not hide an editor opened since.
    const bool open = m_editor == editor;
    if (open) m_editor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
    if (open) Q_EMIT const_cast<EditDelegate*>(this)->EditorChanged();
}

// ---------------------------------------------------------------------------------------------

EditGrid::EditGrid(QWidget* parent) : QTableView(parent), m_delegate(new EditDelegate(this)) {
    setItemDelegate(m_delegate);
    // A refused text is opened again once the editor that held it has closed.
    connect(m_delegate, &EditDelegate::Refused, this,
            [this](const QModelIndex& index, const QString& typed) {
                // Set while commitData is still running, which is why FinishEditing can read it
                // right afterwards.
                m_refused = true;
                // A persistent index follows its cell if rows shift and turns invalid if the model
                // is reset before the timer fires; the cell is then not reopened.
                QPersistentModelIndex at(index);
                QTimer::singleShot(0, this, [this, at, typed] {
                    if (at.isValid()) Reopen(at, typed);
                });
            });
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    // Rows of one height: a period of any size lays out at once.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Sized for the arrow of the current row and fixed, so changing marks do not shift the
    // columns.
    verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(QChar(0x25B6)) + 8);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Commits and closes the open cell editor, and returns true when none is open. False means the
// text was refused and the cell will open again, so the caller should not go on to post or leave
// the record.
bool EditGrid::FinishEditing() {
    QWidget* editor = m_delegate->OpenEditor();
    if (!editor) return true;
    // Cleared before the commit, since an earlier refusal would otherwise count against this text.
    m_refused = false;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return !m_refused;
}

// The cell is edited again with the text the model refused, so the user corrects it rather
// than typing it anew.
void EditGrid::Reopen(const QModelIndex& index, const QString& typed) {
    // The user may have opened another cell before the timer fired; that editor is left alone.
    if (m_delegate->OpenEditor()) return;
    setCurrentIndex(index);
    setFocus();
    edit(index);
    // Asked again because edit() creates the editor through the delegate; it is null if the cell
    // cannot be edited now.
    QWidget* editor = m_delegate->OpenEditor();
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(typed);
        line->selectAll();
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        combo->setCurrentText(typed);
    }
    if (editor) editor->setFocus();
}

// Drops only the text in the open cell. Changes already taken into the pending copy remain until
// the model's Cancel.
void EditGrid::AbandonEditing() {
    if (QWidget* editor = m_delegate->OpenEditor())
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

// When the current cell takes no text, the first cell from the left in the same row that does is
// used. In a row without one, nothing opens.
void EditGrid::EditCurrent() {
    QModelIndex i = currentIndex();
    if (!i.isValid()) return;
    if (!(i.flags() & Qt::ItemIsEditable)) {
        for (int c = 0; c < model()->columnCount(); ++c) {
            QModelIndex j = model()->index(i.row(), c);
            if (j.flags() & Qt::ItemIsEditable) {
                setCurrentIndex(j);
                i = j;
                break;
            }
        }
    }
    if (i.flags() & Qt::ItemIsEditable) edit(i);
}

// Needs the model attached and its columns set beforehand; with another kind of model, or none, it
// does nothing.
void EditGrid::ApplyColumnWidths() {
    auto* m = qobject_cast<RecordGridModel*>(model());
    if (!m) return;
    for (size_t c = 0; c < m->Columns().size(); ++c)
        setColumnWidth(static_cast<int>(c), m->Columns()[c].width);
}

}  // namespace ardmark::forms
