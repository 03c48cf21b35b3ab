#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "intake/RecordEditor.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"

class QAction;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace ardmark::forms {

class EditGrid;
class RecordGridModel;
class ResultGridModel;
class StudentGridModel;
class TEditNavigator;

// The record editor: the students of the temporary or the master tables of the current
// testing period with an incremental search, and for the current student his test, score and
// placement records, all edited in their grids.
class TEditForm : public QDialog {
    Q_OBJECT
public:
    TEditForm(const ProgramState& state, Prompts& prompts, intake::EditorMode mode,
              const QString& caption, QWidget* parent = nullptr);
    ~TEditForm() override;

    // False when a table could not be opened: the window is not to be shown.
    bool Opened() const { return m_opened; }
    intake::RecordEditor& Editor() { return *m_editor; }

    QLineEdit* SearchBox() const { return m_search; }
    EditGrid* StudentGrid() const { return m_studentGrid; }
    StudentGridModel* Students() const { return m_students; }
    TEditNavigator* StudentNavigator() const { return m_studentNav; }
    EditGrid* ResultGrid(intake::ResultKind k) const { return m_pagesOf[Index(k)].grid; }
    ResultGridModel* Results(intake::ResultKind k) const { return m_pagesOf[Index(k)].model; }
    TEditNavigator* ResultNavigator(intake::ResultKind k) const { return m_pagesOf[Index(k)].nav; }
    QLabel* CountLine(intake::ResultKind k) const { return m_pagesOf[Index(k)].count; }
    QTabWidget* Pages() const { return m_pages; }
    int CurrentStudentRow() const;
    const std::string& CurrentSsn() const { return m_currentSsn; }

    // Commands of the menus and pop-up menus.
    void EditSocialSecurityNumber1Click();
    void DeleteStudentRecord1Click();
    void DeleteResultRecord();  // the result grids' pop-up entry, for the page shown
    void btnUpdateStatusClick();

    // Closing with an edit pending asks whether to keep it (Yes posts it, No drops it,
    // Cancel keeps the window open).
    void done(int result) override;
    // The question asked then.
    static constexpr const char* kKeepEditQuestion = "Save the changes to the record being edited?";

protected:
    // Escape drops the edit in progress and never posts it; with none, it closes the window.
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Page {
        intake::ResultKind kind{};
        EditGrid* grid = nullptr;
        ResultGridModel* model = nullptr;
        TEditNavigator* nav = nullptr;
        QLabel* count = nullptr;
    };
    static size_t Index(intake::ResultKind k) { return static_cast<size_t>(k); }

    void BuildMenus(QWidget* bar);
    QWidget* BuildSearch();
    void BuildStudentGrid();
    QWidget* BuildPage(intake::ResultKind kind);
    void SetColumns();
    // Runs a command; an engine failure is shown instead of ending the window.
    void Guarded(const std::function<void()>& work);

    void SearchByChanged();
    void SearchTextEdited(const QString& text);
    void StudentRowChanged(const QModelIndex& current);
    void StudentChanged();
    void MoveStudent(int row);
    void ShowStudent(int row);
    void RelocateStudent(std::int64_t recNo, int fallbackRow);
    bool PostStudent(bool follow = true);
    void NavigateStudents(int button);

    void ResultRowChanged(intake::ResultKind kind, const QModelIndex& current);
    void SelectResult(intake::ResultKind kind, int row);
    bool PostResult(intake::ResultKind kind);
    bool PostAll();
    // An open cell editor or a record changed and not posted, in any grid.
    bool EditPending() const;
    // Drops the edit of the grid with the focus (of every grid when that one has none, or
    // when `all`). False when nothing was pending.
    bool CancelEditing(bool all = false);
    void CancelGrid(EditGrid* grid, RecordGridModel* model);
    // Shows the refused record's field at fault in its grid.
    void FocusRefused(intake::ResultKind kind);
    void NavigateResults(intake::ResultKind kind, int button);
    void RunUpdateStatus();

    void UpdateControls();
    void UpdateResultControls(intake::ResultKind kind);
    void UpdateCountLine(intake::ResultKind kind);

    const ProgramState& m_state;
    Prompts& m_prompts;
    std::unique_ptr<intake::RecordEditor> m_editor;
    bool m_opened = false;
    bool m_closed = false;
    int m_syncing = 0;  // selections set by the window itself, not by the user

    QLineEdit* m_search = nullptr;
    QRadioButton* m_bySsn = nullptr;
    QRadioButton* m_byName = nullptr;
    TEditNavigator* m_studentNav = nullptr;
    EditGrid* m_studentGrid = nullptr;
    StudentGridModel* m_students = nullptr;
    QTabWidget* m_pages = nullptr;
    std::array<Page, 3> m_pagesOf{};
    QPushButton* m_btnUpdateStatus = nullptr;
    QAction* m_editSsn = nullptr;
    QAction* m_deleteStudent = nullptr;
    QMenu* m_studentPopup = nullptr;
    QMenu* m_resultPopup = nullptr;
    QAction* m_deleteResult = nullptr;

    std::int64_t m_currentRecNo = 0;
    std::string m_currentSsn;
    std::int64_t m_bookmark = 0;
};

// The main window's editor commands: the editor on the temporary or master tables under the
// caption given. False when the program is to end.
bool RunRecordEditor(const ProgramState& state, Prompts& prompts, intake::EditorMode mode,
                     const QString& caption, QWidget* parent = nullptr);

}  // namespace ardmark::forms
