#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QTableView>

#include <filesystem>
#include <functional>
#include <vector>

#include "admin/Institutions.h"
#include "model/Prompts.h"

class QLineEdit;
class QCheckBox;
class QRadioButton;

namespace ardmark::forms {

// The rows of INSTID in a grid that edits in place: each change is written to the table at
// once. A row inserted by the navigator is stored with its first value.
class InstitutionModel : public QAbstractTableModel {
    Q_OBJECT
public:
    InstitutionModel(std::filesystem::path setupDir, Prompts& prompts, QObject* parent);

    void SetRows(std::vector<admin::InstitutionRow> rows);
    const std::vector<admin::InstitutionRow>& Rows() const { return m_rows; }
    admin::InstitutionRow& RowAt(int row) { return m_rows.at(static_cast<std::size_t>(row)); }
    int InsertRow(int before);
    bool DeleteRow(int row);
    void RowChanged(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    std::filesystem::path m_setupDir;
    Prompts& m_prompts;
    std::vector<admin::InstitutionRow> m_rows;
};

// The institutions grid, which says whether a cell editor is open.
class InstitutionGrid : public QTableView {
public:
    using QTableView::QTableView;
    bool Editing() const { return state() == EditingState; }
};

// "Record View": one institution with its fields and flags; changes are written on OK.
class TRecordViewForm : public QDialog {
    Q_OBJECT
public:
    TRecordViewForm(const admin::InstitutionRow& row, const QString& focusField,
                    QWidget* parent = nullptr);
    // The fields whose value the user changed, with their new values.
    std::vector<std::pair<std::string, store::Value>> Changes() const;

private:
    admin::InstitutionRow m_row;
    std::vector<std::pair<std::string, QLineEdit*>> m_edits;
    std::vector<std::pair<std::string, QCheckBox*>> m_flags;
};

// "Users": the institutions that send ATB tests, their test units and usage data.
class TUsersForm : public QDialog {
    Q_OBJECT
public:
    TUsersForm(const std::filesystem::path& root, Prompts& prompts, QWidget* parent = nullptr);
    bool Opened() const { return m_opened; }

    InstitutionModel* Model() const { return m_model; }
    QTableView* View() const { return m_view; }
    // The commands of the window, as its buttons run them.
    void OpenRecordView();
    void List();
    void AddUnits();
    void Usage();
    // Reads INSTID again in the chosen order, keeping the current row.
    void Reload();
    // Writes what the grid's open editor holds.
    void PostPending();
    // Where the report goes instead of the preview window (tests).
    void SetReportSink(std::function<void(const reports::ReportContent&)> sink) {
        m_sink = std::move(sink);
    }

protected:
    void changeEvent(QEvent* event) override;
    void done(int result) override;

private:
    void Move(int by, bool absolute = false);
    int CurrentRow() const;

    std::filesystem::path m_root, m_setupDir;
    Prompts& m_prompts;
    bool m_opened = false;
    InstitutionModel* m_model;
    InstitutionGrid* m_view;
    QRadioButton* m_byInstitution;
    QRadioButton* m_byCode;
    std::function<void(const reports::ReportContent&)> m_sink;
};

}  // namespace ardmark::forms
