/*
 * Runs the record editor dialog: a student grid on top and, on three tabs, the test, score and
 * placement records of the selected student. A change of student row first posts what is pending,
 * then StudentChanged reloads the three result grids and refreshes the buttons. m_currentRecNo and
 * m_currentSsn name the student whose results are shown, and a record number of 0 stands for none.
 * While m_syncing is above zero the row handlers ignore selection changes that the form makes
 * itself. The editor must be open before the widgets are built, and done settles pending edits
 * before it closes the editor.
 */
#include "intake/forms/EditForm.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "intake/forms/EditColumns.h"
#include "intake/forms/EditModels.h"
#include "intake/forms/EditNavigator.h"
#include "intake/forms/SsnDialog.h"
#include "model/Helpers.h"

namespace ardmark::forms {

using intake::ResultKind;
using store::FieldType;
using store::Value;
using Nav = TEditNavigator;

namespace {

// The order is also the order of the tabs: a page number indexes this array, and Index(kind) is
// used as a page number on the way back. The two must agree.
constexpr std::array<ResultKind, 3> kKinds = {ResultKind::Test, ResultKind::Score,
                                              ResultKind::Placement};

// A value of another type gives an empty string instead of an exception.
std::string Text(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

// The letter after each ampersand is an Alt shortcut in this window. S, N, H and U are taken by
// the search row and the Update Status button, F and E by the menus; Qt treats a letter used twice
// as ambiguous.
QString PageTitle(ResultKind k) {
    switch (k) {
        case ResultKind::Test:
            return QStringLiteral("&Test Records");
        case ResultKind::Score:
            return QStringLiteral("S&core Records");
        case ResultKind::Placement:
            return QStringLiteral("&Placement Records");
    }
    return {};
}

}  // namespace

TEditForm::TEditForm(const ProgramState& state, Prompts& prompts, intake::EditorMode mode,
                     const QString& caption, QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_prompts(prompts),
      m_editor(std::make_unique<intake::RecordEditor>(state, prompts, mode)) {
    setObjectName(QStringLiteral("TEditForm"));
    setWindowTitle(caption);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    // Unlike Guarded, this does not call reject, since the dialog is not on screen yet. m_opened
    // stays false, no widgets are built, and RunRecordEditor then skips exec.
    try {
        m_editor->Open();
        m_opened = true;
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
    }
    if (!m_opened) return;

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QMenuBar(this);
    layout->setMenuBar(bar);
    // The menus come first because they create m_deleteResult and the popups that the page
    // handlers use later.
    BuildMenus(bar);
    layout->addWidget(BuildSearch());
    BuildStudentGrid();
    layout->addWidget(m_studentNav);
    layout->addWidget(m_studentGrid, 3);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    for (ResultKind k : kKinds)
        m_pages->addTab(BuildPage(k), PageTitle(k));
    layout->addWidget(m_pages, 2);
    // Needs the student grid and all three pages, since it hands over their models together.
    SetColumns();
    // The Ability to Benefit period keeps tests only.
    if (m_state.currentTPNumber == 999) {
        // The tabs are hidden, not removed, so page numbers still match kKinds and the loops over
        // all kinds still find their grids.
        m_pages->setTabVisible(static_cast<int>(Index(ResultKind::Score)), false);
        m_pages->setTabVisible(static_cast<int>(Index(ResultKind::Placement)), false);
    }
    // Connected after the pages are added; until the first change of tab the text set in
    // BuildMenus already fits the first page.
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int page) {
        m_deleteResult->setText(QStringLiteral("&Delete ") +
                                QString::fromStdString(intake::ResultWord(
                                    kKinds[static_cast<size_t>(std::clamp(page, 0, 2))])) +
                                QStringLiteral(" Record"));
    });
    resize(980, 700);

    // The student table starts at its first record in name order.
    m_byName->setChecked(true);
    // setChecked emits no clicked signal, so SearchByChanged has not run. MoveStudent(0) reaches
    // StudentChanged through the selection signal; an empty table sends none, so StudentChanged is
    // called directly to set up the empty pages and buttons.
    Guarded([this] {
        if (m_students->rowCount() > 0)
            MoveStudent(0);
        else
            StudentChanged();
    });
    m_search->setFocus();
}

TEditForm::~TEditForm() {
    // Hidden while the editor still lives: the dialog's own destructor hides it too late, after
    // the editor and its tables are gone, and the grids ask their models for rows as they go.
    hide();
}

// The slots that touch tables run their work through here, because an exception must not escape
// from a slot into Qt's event loop. After an ordinary error the dialog stays open; only a table
// given up closes it.
void TEditForm::Guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const store::GaveUpOpening&) {
        // A table given up: the program ends, and the editor with it.
        m_prompts.RequestTerminate();
        reject();
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
    }
}

void TEditForm::BuildMenus(QWidget* barWidget) {
    // The cast is unchecked, so the caller has to pass a QMenuBar.
    auto* bar = static_cast<QMenuBar*>(barWidget);
    auto* file = bar->addMenu(QStringLiteral("&File"));
    file->menuAction()->setObjectName(QStringLiteral("File1"));
    auto* close = file->addAction(QStringLiteral("&Close"));
    close->setObjectName(QStringLiteral("Close1"));
    connect(close, &QAction::triggered, this, &QDialog::accept);

    auto* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->menuAction()->setObjectName(QStringLiteral("Edit1"));
    m_editSsn = edit->addAction(QStringLiteral("Edit &Social Security Number"));
    m_editSsn->setObjectName(QStringLiteral("EditSocialSecurityNumber1"));
    m_deleteStudent = edit->addAction(QStringLiteral("&Delete Student Record"));
    m_deleteStudent->setObjectName(QStringLiteral("DeleteStudentRecord1"));
    connect(m_editSsn, &QAction::triggered, this, [this] { EditSocialSecurityNumber1Click(); });
    connect(m_deleteStudent, &QAction::triggered, this, [this] { DeleteStudentRecord1Click(); });

    m_studentPopup = new QMenu(this);
    m_studentPopup->setObjectName(QStringLiteral("pmStudent"));
    auto* popupSsn = m_studentPopup->addAction(QStringLiteral("&Edit Social Security Number"));
    popupSsn->setObjectName(QStringLiteral("EditSocialSecurityNumber2"));
    auto* popupDelete = m_studentPopup->addAction(QStringLiteral("&Delete Student Record"));
    popupDelete->setObjectName(QStringLiteral("DeleteStudentRecord2"));
    // The popup entries trigger the menu entries, so both ways run the same handler.
    // UpdateControls disables only the menu entries; the handlers themselves return when there is
    // no current student.
    connect(popupSsn, &QAction::triggered, m_editSsn, &QAction::trigger);
    connect(popupDelete, &QAction::triggered, m_deleteStudent, &QAction::trigger);

    m_resultPopup = new QMenu(this);
    m_resultPopup->setObjectName(QStringLiteral("pmResults"));
    m_deleteResult = m_resultPopup->addAction(QStringLiteral("&Delete Test Record"));
    m_deleteResult->setObjectName(QStringLiteral("DeleteRecord1"));
    connect(m_deleteResult, &QAction::triggered, this, [this] { DeleteResultRecord(); });
}

QWidget* TEditForm::BuildSearch() {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Searc&h:"), row);
    m_search = new QLineEdit(row);
    m_search->setObjectName(QStringLiteral("edtSearch"));
    m_search->setMinimumWidth(240);
    label->setBuddy(m_search);
    auto* by = new QGroupBox(QStringLiteral("By:"), row);
    by->setObjectName(QStringLiteral("rgSearchBy"));
    auto* byRow = new QHBoxLayout(by);
    byRow->setContentsMargins(8, 2, 8, 2);
    m_bySsn = new QRadioButton(QStringLiteral("&SSN"), by);
    m_bySsn->setObjectName(QStringLiteral("rbSSN"));
    m_byName = new QRadioButton(QStringLiteral("&Name"), by);
    m_byName->setObjectName(QStringLiteral("rbName"));
    byRow->addWidget(m_bySsn);
    byRow->addWidget(m_byName);
    h->addWidget(label);
    h->addWidget(m_search);
    h->addWidget(by);
    h->addStretch();
    // textEdited reports typing only, so the clear() in SearchByChanged does not start a search.
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString& text) { Guarded([&] { SearchTextEdited(text); }); });
    // clicked is not emitted by setChecked, so SearchByChanged can put the old choice back without
    // being called again.
    for (auto* button : {m_bySsn, m_byName})
        connect(button, &QRadioButton::clicked, this,
                [this] { Guarded([this] { SearchByChanged(); }); });
    return row;
}

void TEditForm::BuildStudentGrid() {
    m_studentNav = new TEditNavigator(
        {Nav::First, Nav::PriorPage, Nav::Prior, Nav::Next, Nav::NextPage, Nav::Last, Nav::Delete,
         Nav::Edit, Nav::Post, Nav::Cancel, Nav::Bookmark, Nav::GotoBookmark},
        this);
    m_studentNav->setObjectName(QStringLiteral("navStudents"));
    m_students = new StudentGridModel(*m_editor, this);
    m_studentGrid = new EditGrid(this);
    m_studentGrid->setObjectName(QStringLiteral("grdStudents"));
    m_studentGrid->setModel(m_students);
    m_studentGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_studentGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        m_studentPopup->popup(m_studentGrid->viewport()->mapToGlobal(p));
    });
    // setModel gives the grid a new selection model, so this connection has to come after it and
    // would be lost if the model were set again.
    connect(m_studentGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { Guarded([&] { StudentRowChanged(current); }); });
    connect(m_studentNav, &TEditNavigator::Clicked, this,
            [this](int b) { Guarded([&] { NavigateStudents(b); }); });
    // Post and Cancel depend on two things, a record in edit and an open cell editor, so the
    // signals of both refresh the buttons.
    connect(m_students, &RecordGridModel::EditingChanged, this, [this] { UpdateControls(); });
    connect(m_studentGrid->Delegate(), &EditDelegate::EditorChanged, this,
            [this] { UpdateControls(); });
}

QWidget* TEditForm::BuildPage(ResultKind kind) {
    Page& page = m_pagesOf[Index(kind)];
    page.kind = kind;
    auto* w = new QWidget(this);
    // Indexed by Index(kind), so the order must follow it. The names also form the object names,
    // such as tsScores and grdScores.
    const char* names[] = {"Test", "Score", "Placement"};
    const QString name = QString::fromUtf8(names[Index(kind)]);
    w->setObjectName(QStringLiteral("ts") + name + QStringLiteral("s"));
    std::vector<Nav::Button> buttons = {Nav::First, Nav::Prior, Nav::Next, Nav::Last};
    if (kind != ResultKind::Test) buttons.push_back(Nav::Insert);
    for (auto b : {Nav::Delete, Nav::Edit, Nav::Post, Nav::Cancel})
        buttons.push_back(b);
    page.nav = new TEditNavigator(buttons, w);
    page.nav->setObjectName(QStringLiteral("nav") + name + QStringLiteral("s"));
    page.count = new QLabel(w);
    page.count->setObjectName(QStringLiteral("lbl") + name + QStringLiteral("Count"));
    page.model = new ResultGridModel(*m_editor, kind, this);
    page.grid = new EditGrid(w);
    page.grid->setObjectName(QStringLiteral("grd") + name + QStringLiteral("s"));
    page.grid->setModel(page.model);
    page.grid->horizontalHeader()->setStretchLastSection(true);
    page.grid->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* top = new QHBoxLayout;
    top->addWidget(page.nav);
    top->addStretch();
    top->addWidget(page.count);
    if (kind == ResultKind::Placement) {
        // This button exists on the placement page only, yet UpdateControls uses it without a
        // test, so all pages must be built before the first call there.
        m_btnUpdateStatus = new QPushButton(QStringLiteral("&Update Status"), w);
        m_btnUpdateStatus->setObjectName(QStringLiteral("btnUpdateStatus"));
        m_btnUpdateStatus->setEnabled(false);
        connect(m_btnUpdateStatus, &QPushButton::clicked, this, [this] { btnUpdateStatusClick(); });
        top->addSpacing(12);
        top->addWidget(m_btnUpdateStatus);
    }
    auto* v = new QVBoxLayout(w);
    v->addLayout(top);
    v->addWidget(page.grid);

    connect(page.grid, &QWidget::customContextMenuRequested, this, [this, kind](const QPoint& p) {
        m_resultPopup->popup(ResultGrid(kind)->viewport()->mapToGlobal(p));
    });
    connect(page.grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, kind](const QModelIndex& current) {
                Guarded([&] { ResultRowChanged(kind, current); });
            });
    connect(page.nav, &TEditNavigator::Clicked, this,
            [this, kind](int b) { Guarded([&] { NavigateResults(kind, b); }); });
    connect(page.model, &RecordGridModel::EditingChanged, this,
            [this, kind] { UpdateResultControls(kind); });
    connect(page.grid->Delegate(), &EditDelegate::EditorChanged, this,
            [this, kind] { UpdateResultControls(kind); });
    return w;
}

void TEditForm::SetColumns() {
    // The columns have to be in the models before the grids can apply their widths. All four use
    // the font of the student grid.
    SetEditorColumns(*m_editor,
                     {m_students, Results(ResultKind::Test), Results(ResultKind::Score),
                      Results(ResultKind::Placement)},
                     QFontMetrics(m_studentGrid->font()));
    m_studentGrid->ApplyColumnWidths();
    for (ResultKind k : kKinds)
        ResultGrid(k)->ApplyColumnWidths();
}
int TEditForm::CurrentStudentRow() const {
    // An invalid index also has row -1, so -1 covers both a missing grid and no selection.
    return m_studentGrid ? m_studentGrid->currentIndex().row() : -1;
}

// ------------------------------------------------------------------------------ students

void TEditForm::SearchByChanged() {
    m_search->clear();
    m_search->setFocus();
    const std::string tag = m_bySsn->isChecked() ? "SSN" : "NAME";
    // Clicking the button that is already chosen only empties the search box.
    if (m_editor->Rows().Order() == tag) return;
    // A refused record stays as typed, and the order with it.
    if (!PostAll()) {
        (m_editor->Rows().Order() == "SSN" ? m_bySsn : m_byName)->setChecked(true);
        return;
    }
    // Row numbers mean something else after the reorder: the student in row 12 by name may be in
    // row 3 by SSN. The record number finds him again, and the old row is used only if that fails.
    const std::int64_t keep = m_currentRecNo;
    const int row = CurrentStudentRow();
    m_students->SetOrder(tag);
    m_studentGrid->ApplyColumnWidths();
    RelocateStudent(keep, row);
}

void TEditForm::SearchTextEdited(const QString& text) {
    if (text.isEmpty()) return;
    // A negative row means no match, and the cursor stays where it is.
    const int row = m_students->Seek(text);
    if (row >= 0) MoveStudent(row);
}

// The selection is changed with signals on, so StudentRowChanged posts pending work before the new
// student is shown. Callers may pass rows out of range: a page back from row 3 is clamped to 0.
void TEditForm::MoveStudent(int row) {
    const int n = m_students->rowCount();
    if (n == 0) return;
    row = std::clamp(row, 0, n - 1);
    const int column = std::max(0, m_studentGrid->currentIndex().column());
    const QModelIndex target = m_students->index(row, column);
    if (m_studentGrid->currentIndex() == target) return;
    m_studentGrid->setCurrentIndex(target);
    m_studentGrid->scrollTo(target);
}

// Selects a row without the work of leaving the student before it.
void TEditForm::ShowStudent(int row) {
    const int n = m_students->rowCount();
    // A counter instead of a flag, so nested blocks do not switch the handlers on again too early.
    ++m_syncing;
    if (n > 0) {
        row = std::clamp(row, 0, n - 1);
        const QModelIndex target =
            m_students->index(row, std::max(0, m_studentGrid->currentIndex().column()));
        m_studentGrid->setCurrentIndex(target);
        m_studentGrid->scrollTo(target);
    } else {
        m_studentGrid->setCurrentIndex({});
    }
    --m_syncing;
    // Called directly because the signal was ignored. After a deletion the same row number can
    // hold another student, and Qt would report no change of row at all.
    StudentChanged();
}

void TEditForm::RelocateStudent(std::int64_t recNo, int fallbackRow) {
    // If the record is unknown or no longer listed, ShowStudent gets the old row and clamps it to
    // the rows that exist.
    int row = recNo != 0 ? m_students->PositionOf(recNo) : -1;
    ShowStudent(row >= 0 ? row : fallbackRow);
}

void TEditForm::StudentRowChanged(const QModelIndex& current) {
    if (m_syncing) return;
    const int row = current.row();
    // Read before anything is posted, because a post can reorder the rows and then the row number
    // would name another student.
    const std::int64_t target = row >= 0 ? m_students->RecNoAt(row) : 0;
    // Leaving a student posts what is pending in his records and in him. A record refused
    // keeps the cursor on its student, so what was typed is not lost.
    auto stay = [this] {
        const int back = m_currentRecNo != 0 ? m_students->PositionOf(m_currentRecNo) : -1;
        if (back < 0) return;
        ++m_syncing;
        m_studentGrid->setCurrentIndex(
            m_students->index(back, std::max(0, m_studentGrid->currentIndex().column())));
        --m_syncing;
    };
    for (ResultKind k : kKinds)
        if (!PostResult(k)) {
            // PostResult can also return false when nothing is left in edit. No typing would be
            // lost then, so the move goes on.
            if (Results(k)->Editing() || ResultGrid(k)->Delegate()->OpenEditor()) {
                stay();
                return;
            }
        }
    if (m_students->Editing() && m_students->EditingRow() != row) {
        // The cursor must not follow the posted record, as the user is on the way to another one.
        // If an edit in row 2 moves that student down to row 8 while the user goes to row 5, the
        // student wanted is now in row 4 and is found by record number.
        PostStudent(false);
        if (m_students->Moved()) {
            RelocateStudent(target, row);
            return;
        }
    }
    StudentChanged();
}

void TEditForm::StudentChanged() {
    // Runs before the current student is replaced below, so RunUpdateStatus still works with the
    // one being left.
    if (m_editor->UpdateStatusEnabled()) RunUpdateStatus();
    const int row = CurrentStudentRow();
    m_students->SetCurrentRow(row);
    const EditRow* r = row >= 0 ? m_students->RecordAt(row) : nullptr;
    m_currentRecNo = r ? r->recNo : 0;
    const int ssnField = m_students->FieldIndex("SSN");
    m_currentSsn = r ? Text(r->values[static_cast<size_t>(ssnField)]) : std::string();
    for (ResultKind k : kKinds) {
        // The flag tells the model whether there is a student at all, which an empty SSN alone
        // would not show.
        Results(k)->Load(m_currentSsn, r != nullptr);
        SelectResult(k, 0);
    }
    UpdateControls();
}

bool TEditForm::PostStudent(bool follow) {
    // An open cell editor is finished first so that its text reaches the model before the model is
    // asked whether anything is pending. Having nothing to post counts as success.
    if (!m_studentGrid->FinishEditing()) return false;
    if (!m_students->Editing()) return true;
    // Record number and row are read before Post, while the model still has an editing row.
    const std::int64_t recNo = m_students->RecNoAt(m_students->EditingRow());
    const int row = m_students->EditingRow();
    const bool posted = m_students->Post();
    // A record whose name (or SSN) changed moved in the grid's order: the cursor goes with it.
    if (posted && m_students->Moved() && follow) RelocateStudent(recNo, row);
    UpdateControls();
    return posted;
}

void TEditForm::NavigateStudents(int button) {
    const int row = CurrentStudentRow();
    switch (button) {
        case Nav::First:
            return MoveStudent(0);
        case Nav::PriorPage:
            return MoveStudent(row - Nav::kPage);
        case Nav::Prior:
            return MoveStudent(row - 1);
        case Nav::Next:
            return MoveStudent(row + 1);
        case Nav::NextPage:
            return MoveStudent(row + Nav::kPage);
        case Nav::Last:
            return MoveStudent(m_students->rowCount() - 1);
        case Nav::Delete:
            return DeleteStudentRecord1Click();
        case Nav::Edit:
            return m_studentGrid->EditCurrent();
        case Nav::Post:
            PostStudent();
            return;
        case Nav::Cancel:
            // The cell editor goes first, so its text cannot be written into the record after the
            // model has cancelled.
            m_studentGrid->AbandonEditing();
            m_students->Cancel();
            return;
        case Nav::Bookmark:
            // A record number is kept, not a row, so the bookmark survives a change of order.
            m_bookmark = m_currentRecNo;
            UpdateControls();
            return;
        case Nav::GotoBookmark: {
            // Posting can move records, so it comes before the bookmark's row is looked up.
            PostAll();
            const int at = m_students->PositionOf(m_bookmark);
            if (at < 0) {
                m_bookmark = 0;  // the record is gone
                UpdateControls();
                return;
            }
            return MoveStudent(at);
        }
        default:
            return;
    }
}

bool TEditForm::PostAll() {
    bool ok = true;
    for (ResultKind k : kKinds)
        ok = PostResult(k) && ok;
    if (!PostStudent()) ok = false;
    return ok;
}

void TEditForm::EditSocialSecurityNumber1Click() {
    Guarded([this] {
        // Pending edits are stored first; a refused one stops the change of number.
        if (m_currentRecNo == 0 || !PostAll()) return;
        TEditSSNForm dialog(m_currentSsn, this);
        if (dialog.exec() != QDialog::Accepted) return;
        const std::string ssn = dialog.Ssn();
        if (ssn == m_currentSsn) return;
        const std::int64_t recNo = m_currentRecNo;
        const int row = CurrentStudentRow();
        const bool changed = m_editor->ChangeSSN(recNo, ssn);
        // The editor can ask for the program to end without throwing, so this is checked before
        // the models are used again.
        if (m_prompts.TerminateRequested()) {
            reject();
            return;
        }
        if (!changed) return;
        // The new number can change the student's place in SSN order, so the rows are read again
        // and the student is found by record number. That also loads the results under the new
        // SSN.
        m_students->Refresh();
        RelocateStudent(recNo, row);
    });
}

void TEditForm::DeleteStudentRecord1Click() {
    Guarded([this] {
        if (m_currentRecNo == 0 || !PostAll()) return;
        const int row = CurrentStudentRow();
        const bool deleted = m_editor->DeleteStudent(m_currentRecNo);
        if (m_prompts.TerminateRequested()) {
            reject();
            return;
        }
        if (!deleted) return;
        if (m_bookmark == m_currentRecNo) m_bookmark = 0;
        m_students->Refresh();
        // The old row now holds the next student. If the last of ten was deleted, row 9 is clamped
        // to 8.
        ShowStudent(row);
    });
}

// ------------------------------------------------------------------------------ results

void TEditForm::SelectResult(ResultKind kind, int row) {
    // A row out of range, such as the -1 that callers compute for an empty list, clears the
    // selection. Since the row handler is blocked, the model's current row and the buttons are set
    // here.
    auto* model = Results(kind);
    auto* grid = ResultGrid(kind);
    ++m_syncing;
    if (row >= 0 && row < model->rowCount())
        grid->setCurrentIndex(model->index(row, std::max(0, grid->currentIndex().column())));
    else
        grid->setCurrentIndex({});
    --m_syncing;
    model->SetCurrentRow(grid->currentIndex().row());
    UpdateResultControls(kind);
}

void TEditForm::ResultRowChanged(ResultKind kind, const QModelIndex& current) {
    if (m_syncing) return;
    auto* model = Results(kind);
    if (model->Editing() && model->EditingRow() != current.row()) {
        // The record number is taken before the post, which may change the order of the rows.
        const std::int64_t target = model->RecNoAt(current.row());
        // A refused record keeps the cursor, on its field at fault.
        if (!PostResult(kind)) return;
        // PostResult has just selected the posted record; this moves on to the one the user chose.
        SelectResult(kind, target != 0 ? model->RowOf(target) : current.row());
        return;
    }
    model->SetCurrentRow(current.row());
    UpdateResultControls(kind);
}

bool TEditForm::PostResult(ResultKind kind) {
    auto* model = Results(kind);
    if (!ResultGrid(kind)->FinishEditing()) return false;
    if (!model->Editing()) return true;
    const int row = model->EditingRow();
    const std::int64_t recNo = model->RecNoAt(row);
    // There are three outcomes. A refused record stays in edit and gets the focus. A record that
    // was not posted but is no longer in edit returns false after the selection is restored. A
    // posted one is selected by the number from LastPosted, since a new record has none that could
    // be known beforehand.
    const bool posted = model->Post();
    if (!posted && model->Editing()) {
        FocusRefused(kind);
        return false;
    }
    const std::int64_t at = posted ? model->LastPosted() : recNo;
    const int shown = at != 0 ? model->RowOf(at) : -1;
    SelectResult(kind, shown >= 0 ? shown : std::min(row, model->rowCount() - 1));
    // A placement post can change whether Update Status is available, and SelectResult refreshes
    // only this page's buttons.
    if (kind == ResultKind::Placement) UpdateControls();
    return posted;
}

void TEditForm::FocusRefused(ResultKind kind) {
    auto* model = Results(kind);
    auto* grid = ResultGrid(kind);
    const int row = model->EditingRow();
    // Without a known field at fault the first column is used.
    const int column = std::max(0, model->RefusedColumn());
    // The refused record may be on a tab that is not showing, for example when PostAll was started
    // from the student grid.
    m_pages->setCurrentIndex(static_cast<int>(Index(kind)));
    ++m_syncing;
    grid->setCurrentIndex(model->index(row, column));
    --m_syncing;
    model->SetCurrentRow(row);
    grid->scrollTo(grid->currentIndex());
    grid->setFocus();
    UpdateResultControls(kind);
}

void TEditForm::NavigateResults(ResultKind kind, int button) {
    auto* model = Results(kind);
    auto* grid = ResultGrid(kind);
    const int row = grid->currentIndex().row();
    auto go = [&](int to) {
        const int n = model->rowCount();
        if (n == 0) return;
        to = std::clamp(to, 0, n - 1);
        // Signals stay on here, so leaving a row in edit posts it through ResultRowChanged.
        grid->setCurrentIndex(model->index(to, std::max(0, grid->currentIndex().column())));
    };
    switch (button) {
        case Nav::First:
            return go(0);
        case Nav::Prior:
            return go(row - 1);
        case Nav::Next:
            return go(row + 1);
        case Nav::Last:
            return go(model->rowCount() - 1);
        case Nav::Insert:
            // The model keeps a single editing row, so a pending record must be posted before a
            // new one is started. If it is refused, nothing is inserted.
            if (!PostResult(kind)) return;
            model->Insert();
            SelectResult(kind, model->rowCount() - 1);
            grid->setFocus();
            grid->EditCurrent();
            return;
        case Nav::Delete:
            return DeleteResultRecord();
        case Nav::Edit:
            return grid->EditCurrent();
        case Nav::Post:
            PostResult(kind);
            return;
        case Nav::Cancel:
            grid->AbandonEditing();
            model->Cancel();
            // Cancelling a new record removes its row: with three stored records and the new one
            // in row 3, the selection goes to row 2. If the new one was alone, the result is -1
            // and nothing is selected.
            SelectResult(kind, std::min(row, model->rowCount() - 1));
            return;
        default:
            return;
    }
}

void TEditForm::DeleteResultRecord() {
    Guarded([this] {
        const ResultKind kind =
            kKinds[static_cast<size_t>(std::clamp(m_pages->currentIndex(), 0, 2))];
        auto* model = Results(kind);
        const int row = ResultGrid(kind)->currentIndex().row();
        if (row < 0 || m_currentRecNo == 0) return;
        // A record still being inserted is not in the table yet, so deleting it only means
        // dropping the edit.
        if (model->Inserting() && model->EditingRow() == row) {
            ResultGrid(kind)->AbandonEditing();
            model->Cancel();
            SelectResult(kind, std::min(row, model->rowCount() - 1));
            return;
        }
        if (!PostResult(kind)) return;
        const std::int64_t recNo = model->RecNoAt(row);
        if (recNo == 0) return;
        // When the editor returns false the grid is left as it is, without a reload.
        if (!m_editor->DeleteResult(kind, recNo, m_currentSsn)) return;
        model->Load(m_currentSsn, true);
        SelectResult(kind, std::min(row, model->rowCount() - 1));
        UpdateControls();
    });
}

void TEditForm::RunUpdateStatus() {
    m_editor->UpdateStatus();
    // The student's own placements, marked anew, in the order of the tag now active.
    auto* plac = Results(ResultKind::Placement);
    // A reload is needed only if the grid shows the student whose placements were just marked. The
    // test for empty keeps two empty SSNs from counting as a match.
    if (!plac->Ssn().empty() && plac->Ssn() == m_editor->LastPlacementSSN()) {
        // The record number is read before Load and looked up after it, because the row can
        // change. If it is not found, -1 becomes row 0.
        const std::int64_t recNo =
            plac->RecNoAt(ResultGrid(ResultKind::Placement)->currentIndex().row());
        plac->Load(m_currentSsn, m_currentRecNo != 0);
        SelectResult(ResultKind::Placement, std::max(0, plac->RowOf(recNo)));
    }
    UpdateControls();
}

void TEditForm::btnUpdateStatusClick() {
    Guarded([this] {
        // The update works on stored records, so a pending placement is posted first, and a
        // refused one stops the update.
        if (!PostResult(ResultKind::Placement)) return;
        RunUpdateStatus();
    });
}

// ------------------------------------------------------------------------------ controls

void TEditForm::UpdateControls() {
    // Signals can still arrive when the dialog never opened fully or the editor is already closed;
    // nothing is looked up then.
    if (!m_opened || m_closed) return;
    const int n = m_students->rowCount();
    const bool has = n > 0;
    const int row = CurrentStudentRow();
    // With three students, row 0 leaves only the forward buttons on and row 2 only the backward
    // ones.
    m_studentNav->SetEnabled(Nav::First, has && row > 0);
    m_studentNav->SetEnabled(Nav::PriorPage, has && row > 0);
    m_studentNav->SetEnabled(Nav::Prior, has && row > 0);
    m_studentNav->SetEnabled(Nav::Next, has && row < n - 1);
    m_studentNav->SetEnabled(Nav::NextPage, has && row < n - 1);
    m_studentNav->SetEnabled(Nav::Last, has && row < n - 1);
    m_studentNav->SetEnabled(Nav::Delete, has);
    m_studentNav->SetEnabled(Nav::Edit, has);
    // An open cell editor counts as editing even before its text reaches the model, so that it can
    // be posted or cancelled from the buttons.
    const bool editing = m_students->Editing() || m_studentGrid->Delegate()->OpenEditor();
    m_studentNav->SetEnabled(Nav::Post, editing);
    m_studentNav->SetEnabled(Nav::Cancel, editing);
    m_studentNav->SetEnabled(Nav::Bookmark, has);
    m_studentNav->SetEnabled(Nav::GotoBookmark, has && m_bookmark != 0);
    m_students->SetEditable(has);
    m_editSsn->setEnabled(has);
    m_deleteStudent->setEnabled(has);
    for (ResultKind k : kKinds)
        UpdateResultControls(k);
    m_btnUpdateStatus->setEnabled(m_editor->UpdateStatusEnabled());
}

void TEditForm::UpdateResultControls(ResultKind kind) {
    if (!m_opened || m_closed) return;
    auto* model = Results(kind);
    auto* nav = ResultNavigator(kind);
    const bool student = m_currentRecNo != 0;
    const int n = model->rowCount();
    const int row = ResultGrid(kind)->currentIndex().row();
    const bool records = n > 0;
    // setEnabled with a small s is Qt's own and covers the whole navigator; SetEnabled switches a
    // single button.
    nav->setEnabled(student);
    nav->SetEnabled(Nav::First, records && row > 0);
    nav->SetEnabled(Nav::Prior, records && row > 0);
    nav->SetEnabled(Nav::Next, records && row < n - 1);
    nav->SetEnabled(Nav::Last, records && row < n - 1);
    // Also called for the test page, whose navigator was built without this button, so SetEnabled
    // has to accept that.
    nav->SetEnabled(Nav::Insert, student && !model->Inserting());
    nav->SetEnabled(Nav::Delete, records);
    nav->SetEnabled(Nav::Edit, records);
    const bool editing = model->Editing() || ResultGrid(kind)->Delegate()->OpenEditor();
    nav->SetEnabled(Nav::Post, editing);
    nav->SetEnabled(Nav::Cancel, editing);
    // Tests are only corrected, never added: their grid takes edits when there are some.
    model->SetEditable(student && (kind != ResultKind::Test || records));
    UpdateCountLine(kind);
}

void TEditForm::UpdateCountLine(ResultKind kind) {
    static const char* prefixes[] = {"Test Records: ", "Score Records: ", "Placement Records: "};
    auto* model = Results(kind);
    const int row = ResultGrid(kind)->currentIndex().row();
    const int count = m_currentRecNo != 0 ? model->RecordCount() : 0;
    // A row beyond the record count is held to it: row 3 with a count of 3 shows "3 of 3". No
    // selection shows position 0, and no student gives "0 of 0".
    const int position = count > 0 && row >= 0 ? std::min(row + 1, count) : 0;
    CountLine(kind)->setText(QString::fromUtf8(prefixes[Index(kind)]) + QString::number(position) +
                             QStringLiteral(" of ") + QString::number(count));
}

bool TEditForm::EditPending() const {
    if (m_students->Editing() || m_studentGrid->Delegate()->OpenEditor()) return true;
    for (ResultKind k : kKinds)
        if (Results(k)->Editing() || ResultGrid(k)->Delegate()->OpenEditor()) return true;
    return false;
}

void TEditForm::CancelGrid(EditGrid* grid, RecordGridModel* model) {
    grid->AbandonEditing();
    model->Cancel();
    // The cast succeeds only for result models. Their selection is set again because a cancelled
    // insert removes a row; the student grid needs only its buttons refreshed.
    if (auto* results = qobject_cast<ResultGridModel*>(model)) {
        const ResultKind kind = results->Kind();
        SelectResult(kind, std::min(grid->currentIndex().row(), results->rowCount() - 1));
    } else {
        UpdateControls();
    }
}

bool TEditForm::CancelEditing(bool all) {
    // Without all, only the edit in the grid that has the focus is dropped. If that grid has
    // nothing pending, or none has the focus, the edits in all grids go. The return value says
    // whether there was anything to cancel.
    std::vector<std::pair<EditGrid*, RecordGridModel*>> grids = {{m_studentGrid, m_students}};
    for (ResultKind k : kKinds)
        grids.emplace_back(ResultGrid(k), Results(k));
    auto pending = [](const std::pair<EditGrid*, RecordGridModel*>& g) {
        return g.second->Editing() || g.first->Delegate()->OpenEditor();
    };
    // The grid the user works in first: its edit is the one meant.
    QWidget* focus = QApplication::focusWidget();
    if (!all)
        for (const auto& g : grids)
            if (focus && (g.first == focus || g.first->isAncestorOf(focus)) && pending(g)) {
                CancelGrid(g.first, g.second);
                return true;
            }
    bool any = false;
    for (const auto& g : grids)
        if (pending(g)) {
            CancelGrid(g.first, g.second);
            any = true;
        }
    return any;
}

void TEditForm::keyPressEvent(QKeyEvent* event) {
    if (m_opened && !m_closed && event->key() == Qt::Key_Escape &&
        event->modifiers() == Qt::NoModifier) {
        // QDialog closes on Escape. While an edit is pending the key only drops that edit, and
        // pressing it again closes the window.
        if (CancelEditing()) {
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void TEditForm::done(int result) {
    // accept, reject and the window's close button all end up here. Returning without calling
    // QDialog::done keeps the dialog open.
    if (m_opened && !m_closed) {
        // An edit still pending is posted only when the user says so.
        if (EditPending()) {
            const Button answer = m_prompts.Show(BoxKind::Confirmation, kKeepEditQuestion,
                                                 {Button::Yes, Button::No, Button::Cancel});
            if (answer == Button::Cancel) return;
            if (answer == Button::Yes) {
                // Stays false if PostAll throws, because Guarded reports the error and returns
                // normally.
                bool posted = false;
                Guarded([&] { posted = PostAll(); });
                // A refused record stays on screen for the user to complete or drop.
                if (!posted && EditPending()) return;
            }
            // No: nothing is posted.
            CancelEditing(true);
        }
        // Set before the editor closes, so control updates set off by the refreshes below return
        // at once and do not query a closed editor.
        m_closed = true;
        m_editor->Close();
        m_students->Refresh();
        for (ResultKind k : kKinds)
            Results(k)->Load({}, false);
    }
    QDialog::done(result);
}

bool RunRecordEditor(const ProgramState& state, Prompts& prompts, intake::EditorMode mode,
                     const QString& caption, QWidget* parent) {
    TEditForm form(state, prompts, mode, caption, parent);
    if (form.Opened()) form.exec();
    // False means that the program has to end, not that the user cancelled. An editor that failed
    // to open with an ordinary error still returns true.
    return !prompts.TerminateRequested();
}

}  // namespace ardmark::forms
