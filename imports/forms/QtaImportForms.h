// The windows of the import from the test-administration program: the import window with its
// two period lists, its settings dialog, the date choice and the record choice.
#pragma once

#include <QDialog>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imports/QtaImport.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTreeWidget;
class QVBoxLayout;

namespace ardmark::forms {

// "Settings for TOLK_CPT to NUVA Import Module": the program's directory and the five options.
class TSetImportForm : public QDialog {
    Q_OBJECT
public:
    // "&Browse" asks the file choices for a directory, opening in the edited path.
    TSetImportForm(const std::filesystem::path& qtaDir, const imports::QtaOptions& options,
                   Prompts& prompts, QWidget* parent = nullptr);
    std::filesystem::path Directory() const;
    imports::QtaOptions Options() const;
    // "&OK" stays open with a message unless the directory holds TOLK_CPT.EXE.
    void accept() override;

private:
    Prompts& m_prompts;
    QLineEdit* m_directory;
    QRadioButton *m_highest, *m_recent;
    QCheckBox *m_searchTemporary, *m_searchMaster, *m_postAddress, *m_postQuestionnaire;
};

// A grid whose rows are toggled by a click, Enter or space, with "&All", "&None", "&OK"
// (enabled while a row is selected), "&Cancel" and the status "Selected: " + count. Rows
// are kept in the order they were selected.
class TSelectionForm : public QDialog {
    Q_OBJECT
public:
    QTableWidget* Grid() const { return m_grid; }
    QLabel* Status() const { return m_status; }
    QPushButton* OkButton() const { return m_ok; }
    // The selected rows, in the order they were selected.
    const std::vector<int>& SelectedRows() const { return m_order; }
    bool Opened() const { return m_opened; }
    void accept() override;

protected:
    TSelectionForm(const QString& caption, const QString& hint, const QString& periodText,
                   const char* noneSelected, Prompts& prompts, QWidget* parent);
    void AddToTop(QWidget* w);
    void SelectionChanged();

    Prompts& m_prompts;
    const char* m_noneSelected;
    bool m_opened = false;
    QTableWidget* m_grid;
    QLabel* m_status;
    QPushButton* m_ok;
    std::vector<int> m_order;
    QVBoxLayout* m_top;
};

// "Import Date Selection": the test dates of the period, newest first.
class TDateListForm : public TSelectionForm {
    Q_OBJECT
public:
    TDateListForm(const std::filesystem::path& appDir, const std::filesystem::path& qtaDir,
                  const imports::PeriodEntry& period, Prompts& prompts, QWidget* parent = nullptr);
    std::vector<store::Date> SelectedDates() const;

private:
    std::vector<store::Date> m_dates;
};

// "Import Student Record Selection": a row per student and date, in name, I.D. or date order,
// with a search in the order's column.
class TTestLstForm : public TSelectionForm {
    Q_OBJECT
public:
    TTestLstForm(const std::filesystem::path& appDir, const std::filesystem::path& qtaDir,
                 const imports::PeriodEntry& period, const std::vector<store::Date>& dates,
                 Prompts& prompts, QWidget* parent = nullptr);
    std::vector<imports::ImportRow> SelectedRecords() const;
    void SetOrder(imports::RowOrder order);
    QLabel* SearchLabel() const { return m_searchLabel; }
    QLineEdit* Search() const { return m_search; }

private:
    void Fill();
    void Find(const QString& text);

    std::vector<imports::ImportRow> m_rows;
    imports::RowOrder m_rowOrder = imports::RowOrder::Name;
    QLabel* m_searchLabel;
    QLineEdit* m_search;
};

// The import window: the periods of the program ("TOLK_CPT") and ours ("ARDMARK"), "&Import",
// the settings, and the remembered choices.
class TMainImportForm : public QDialog {
    Q_OBJECT
public:
    TMainImportForm(ProgramState& state, Prompts& prompts, const QString& caption,
                    QWidget* parent = nullptr);
    QTreeWidget* QtaList() const { return m_qtaList; }
    QTreeWidget* ArdmarkList() const { return m_ardmarkList; }
    const std::filesystem::path& QtaDir() const { return m_settings.qtaDir; }

    // Reads both period lists again; a table the user gave up opening asks the program to end
    // and leaves the lists with what was read before it.
    void LoadLists();
    void Import();
    void Settings();
    void done(int result) override;

private:
    std::optional<imports::PeriodEntry> Chosen(QTreeWidget* list,
                                               const std::vector<imports::PeriodEntry>& from) const;

    ProgramState& m_state;
    Prompts& m_prompts;
    imports::QtaImportSettings m_settings;
    std::vector<imports::PeriodEntry> m_qtaPeriods, m_ardmarkPeriods;
    QTreeWidget* m_qtaList;
    QTreeWidget* m_ardmarkList;
};

}  // namespace ardmark::forms
