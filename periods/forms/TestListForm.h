#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include <filesystem>
#include <functional>
#include <vector>

#include "model/Prompts.h"
#include "periods/TestList.h"

class QComboBox;
class QPushButton;
class QTableView;

namespace ardmark::forms {

// The tests of one testing period as the grid edits them. Each change is written at once
// through the writer; rows are neither added nor removed.
class TestGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Code, Test, Form, Abbreviation, Scan, Print, ColumnCount };
    // The most characters a column's editor takes (0: not a text column).
    static constexpr int MaxLengthRole = Qt::UserRole + 1;
    // False when the row could not be written (the program is to end).
    using Writer = std::function<bool(const periods::TestRow&)>;

    explicit TestGridModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void SetRows(std::vector<periods::TestRow> rows, Writer writer);
    const std::vector<periods::TestRow>& Rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    std::vector<periods::TestRow> m_rows;
    Writer m_writer;
};

// "Test/Scores": the tests of a testing period, their names and their scan and print flags.
// When it closes, the scores of every period whose print flags changed are marked anew.
class TTestListForm : public QDialog {
    Q_OBJECT
public:
    TTestListForm(const std::filesystem::path& root, Prompts& prompts, QWidget* parent = nullptr);

    // False when the periods could not be read: the dialog is not to be shown.
    bool Opened() const { return m_opened; }
    QComboBox* PeriodList() const { return m_cbTP; }
    QTableView* Grid() const { return m_grid; }
    TestGridModel* Model() const { return m_model; }
    const periods::TestListSession& Session() const { return m_session; }

    void done(int result) override;

private:
    void cbTPChange();
    // The rows of the period shown; throws store::GaveUpOpening as ReadTests does.
    void ShowRows();
    // Closes the dialog; its opener ends the program when that was asked for.
    void EndProgram();
    // A table the user gave up opening: the program is to end.
    void GaveUp();

    std::filesystem::path m_root;
    Prompts& m_prompts;
    periods::TestListSession m_session;
    bool m_opened = false;
    QComboBox* m_cbTP = nullptr;
    QTableView* m_grid = nullptr;
    TestGridModel* m_model = nullptr;
    QPushButton* m_btnClose = nullptr;
};

}  // namespace ardmark::forms
