#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "intake/RecordEditor.h"

namespace ardmark::forms {

using EditRow = intake::StudentRows::Row;

// One column of an editor grid: a stored field, or a value calculated from the record.
struct EditColumn {
    QString label;
    int field = -1;  // the stored field's index; -1 for a calculated column
    std::function<std::string(const EditRow&)> calc;
    bool readOnly = false;
    QStringList codes;  // a drop-down list of codes to choose from
    int width = 80;
};

// The records of an editor grid, of which one at a time can be edited or inserted: its
// changes stay with it until it is posted (by the navigator, by moving to another record,
// by closing the window) or cancelled, as a grid over a table edits.
class RecordGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int CodeListRole = Qt::UserRole + 1;
    static constexpr int MaxLengthRole = Qt::UserRole + 2;

    RecordGridModel(std::vector<store::FieldDef> fields, Prompts& prompts, QObject* parent);

    void SetColumns(std::vector<EditColumn> columns);
    const std::vector<EditColumn>& Columns() const { return m_columns; }
    // The column with this label; -1 when there is none.
    int ColumnOf(const QString& label) const;
    int FieldIndex(std::string_view name) const;

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Grids of a student without records, or of an empty table, take no edits.
    void SetEditable(bool editable) { m_editable = editable; }
    bool Editable() const { return m_editable; }
    bool Editing() const { return m_pending.has_value(); }
    bool Inserting() const { return m_pending && m_pending->inserting; }
    int EditingRow() const { return m_pending ? m_pending->row : -1; }
    // The record as shown (with the changes not yet posted).
    const EditRow* RecordAt(int row) const;
    std::int64_t RecNoAt(int row) const;
    // The row the grid's cursor is on, marked in the row header.
    void SetCurrentRow(int row);

    // Writes the record being edited or inserted. False when it was refused: the refusal was
    // shown; a record refused by a rule of its own stays as typed, with RefusedColumn() the
    // column of the field at fault (-1 when the write failed and the edit was dropped).
    virtual bool Post() = 0;
    int RefusedColumn() const { return m_refusedColumn; }
    // Drops the changes of the record being edited, or the record being inserted.
    virtual void Cancel();
    // True when the last setData refused the text typed (the message named the column).
    bool TextRefused() const { return m_textRefused; }

Q_SIGNALS:
    void EditingChanged();

protected:
    struct Pending {
        int row = -1;
        EditRow record;
        bool inserting = false;
    };
    virtual const EditRow* RowAt(int row) const = 0;
    bool Valid(const QModelIndex& index) const;
    QString DisplayText(const EditRow& row, const EditColumn& column) const;

    std::vector<store::FieldDef> m_fields;
    std::vector<EditColumn> m_columns;
    Prompts& m_prompts;
    std::optional<Pending> m_pending;
    bool m_editable = true;
    bool m_textRefused = false;
    int m_current = -1;
    int m_refusedColumn = -1;
};

// The student grid: the student table in the order of its tag, read a block at a time.
class StudentGridModel : public RecordGridModel {
    Q_OBJECT
public:
    StudentGridModel(intake::RecordEditor& editor, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    // "NAME" or "SSN".
    void SetOrder(const std::string& tag);
    // Reads the table anew after changes made elsewhere.
    void Refresh();
    int PositionOf(std::int64_t recNo);
    // The row of the first student at or after the text typed in the search box.
    int Seek(const QString& typed);

    bool Post() override;
    // True when the last post changed the record's key: it moved, and the rows were read
    // anew.
    bool Moved() const { return m_moved; }

protected:
    const EditRow* RowAt(int row) const override;

private:
    intake::RecordEditor& m_editor;
    bool m_moved = false;
};

// The test, score or placement records of the current student.
class ResultGridModel : public RecordGridModel {
    Q_OBJECT
public:
    ResultGridModel(intake::RecordEditor& editor, intake::ResultKind kind, QObject* parent);

    intake::ResultKind Kind() const { return m_kind; }
    int rowCount(const QModelIndex& parent = {}) const override;
    // The records posted (a record being inserted not counted).
    int RecordCount() const { return static_cast<int>(m_rows.size()); }
    // Reads the records of the student (none for an empty SSN).
    void Load(const std::string& ssn, bool hasStudent);
    const std::string& Ssn() const { return m_ssn; }
    int RowOf(std::int64_t recNo) const;
    // The record number posted last (0 when the post was refused).
    std::int64_t LastPosted() const { return m_lastPosted; }

    // Adds a record for the student at the end, with the values a new record starts with.
    void Insert();
    bool Post() override;
    void Cancel() override;

protected:
    const EditRow* RowAt(int row) const override;

private:
    intake::RecordEditor& m_editor;
    intake::ResultKind m_kind;
    std::string m_ssn;
    bool m_hasStudent = false;
    std::vector<EditRow> m_rows;
    std::int64_t m_lastPosted = 0;
};

// Text editors no longer than their field, drop-down lists for codes; it keeps track of the
// editor open, so the grid can finish or abandon an edit from its navigator.
class EditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    QWidget* OpenEditor() const { return m_editor; }

Q_SIGNALS:
    // A cell editor opened (the record is being edited from now on) or closed.
    void EditorChanged();
    // The model refused the text typed into the cell; the grid opens the cell again with it.
    void Refused(const QModelIndex& index, const QString& typed);

private:
    mutable QPointer<QWidget> m_editor;
};

class EditGrid : public QTableView {
    Q_OBJECT
public:
    explicit EditGrid(QWidget* parent = nullptr);
    EditDelegate* Delegate() const { return m_delegate; }
    // Hands the open cell editor's text to the model and closes it. False when the model
    // refused the text: the cell is opened again with it, once the events run.
    bool FinishEditing();
    // Closes the open cell editor without keeping what was typed.
    void AbandonEditing();
    // Starts editing the current cell, or the first editable one of the row.
    void EditCurrent();
    void ApplyColumnWidths();

private:
    void Reopen(const QModelIndex& index, const QString& typed);

    EditDelegate* m_delegate;
    bool m_refused = false;
};

}  // namespace ardmark::forms
