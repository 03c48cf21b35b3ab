/*
 * Leads the user from a pair of testing periods to a set of student records and hands those to the
 * sending step. The import window reads its settings, fills two period lists and then runs a date
 * dialog and a record dialog in turn, each built from the choice before it. Both of these share a
 * base form that keeps the picked row numbers in the order they were picked. Those numbers index
 * the derived form's own vector, so grid row i must always show element i of that vector. The two
 * dialogs load their data while they are constructed, so a caller has to test Opened() before
 * showing one.
 */
#include "imports/forms/QtaImportForms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "intake/forms/SendToTempForm.h"
#include "model/FileChoices.h"
#include "model/Helpers.h"
#include "store/Errors.h"

namespace ardmark::forms {

namespace fs = std::filesystem;
using imports::ImportRow;
using imports::PeriodEntry;
using imports::RowOrder;

namespace {

// Decodes the bytes as UTF-8, the counterpart of the toStdString calls that take edited text back
// out.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Returns the same pointer with its own type, so a widget or action can be created, named and
// stored in one expression. The object name is what findChild looks for.
template <typename T>
T* Named(T* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

// The selection mode stays at the tree's default of one item at a time. Chosen() and done() depend
// on that, since they look at the current item alone.
QTreeWidget* PeriodList(QWidget* parent, const char* name) {
    auto* list = Named(new QTreeWidget(parent), name);
    list->setRootIsDecorated(false);
    list->setHeaderHidden(true);
    list->setColumnCount(3);
    // The line's three parts at its tab stops, wide enough for "999." and 22 characters.
    list->setColumnWidth(0, 48);
    list->setColumnWidth(1, 190);
    list->setMinimumWidth(430);
    return list;
}

// Each item carries its period number as data under UserRole in column 0, so later lookups need
// not parse the displayed text. The remembered period is compared as decimal text: "7" finds
// period 7, "07" does not, and an empty string finds none and leaves the list without a current
// item.
void FillPeriodList(QTreeWidget* list, const std::vector<PeriodEntry>& periods,
                    const std::string& remembered) {
    list->clear();
    for (const auto& p : periods) {
        // The line is cut at its tabs and each part goes to the next column, so a line with two
        // tabs fills the three columns set up in PeriodList.
        QStringList parts = Q(imports::PeriodListLine(p)).split(QLatin1Char('\t'));
        auto* item = new QTreeWidgetItem(list, parts);
        item->setData(0, Qt::UserRole, p.number);
        // In a single-selection tree this also selects the item, which Chosen() requires before it
        // accepts a period.
        if (std::to_string(p.number) == remembered) list->setCurrentItem(item);
    }
}

// Runs a window's load with the hourglass: true when it loaded; a table given up asks the
// program to end, an engine error is shown.
template <typename Load>
bool LoadWithHourglass(Prompts& prompts, Load load) {
    // The true is reached only when the load ran to its end. Both handlers fall through to the
    // false at the bottom, and the forms store the result as m_opened. Exceptions of other types
    // pass on to the caller.
    try {
        WhileBusy(prompts, load);
        return true;
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
    } catch (const store::StoreError& e) {
        prompts.Error(e.what());
    }
    return false;
}

}  // namespace

// ---- settings ----

TSetImportForm::TSetImportForm(const fs::path& qtaDir, const imports::QtaOptions& options,
                               Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
    // The dialog works on its own widgets and writes no settings. The caller reads Directory() and
    // Options() after the dialog was accepted, so a cancelled dialog changes nothing.
    setObjectName(QStringLiteral("TSetImportForm"));
    setWindowTitle(QStringLiteral("Settings for TOLK_CPT to NUVA Import Module"));
    auto* tabs = Named(new QTabWidget(this), "tabSettings");

    auto* dirPage = new QWidget(tabs);
    auto* group = new QGroupBox(QStringLiteral("Path to TOLK_CPT"), dirPage);
    m_directory = Named(new QLineEdit(Q(qtaDir.string()), group), "edtDirectory");
    auto* dirLabel = new QLabel(QStringLiteral("&Directory:"), group);
    dirLabel->setBuddy(m_directory);
    auto* browse = Named(new QPushButton(QStringLiteral("&Browse"), group), "btnBrowse");
    // The chosen path is only put in the edit field; it is tested in accept(), the same as a typed
    // one. When no directory comes back, the field keeps its text.
    connect(browse, &QPushButton::clicked, this, [this] {
        auto chosen = ChooseFile({.kind = FileRequest::Kind::Directory,
                                  .caption = "Path to TOLK_CPT",
                                  .start = m_directory->text().toStdString()});
        if (chosen) m_directory->setText(Q(chosen->string()));
    });
    auto* row = new QHBoxLayout(group);
    row->addWidget(dirLabel);
    row->addWidget(m_directory, 1);
    row->addWidget(browse);
    auto* dirLayout = new QVBoxLayout(dirPage);
    dirLayout->addWidget(group);
    dirLayout->addStretch();
    tabs->addTab(dirPage, QStringLiteral("&Directories"));

    auto* optPage = new QWidget(tabs);
    auto* method = new QGroupBox(QStringLiteral("Placement Method for Multiple Scores:"), optPage);
    // The two radio buttons exclude each other because they share the group box as parent. A
    // placementMethod of 0 checks the first and any other number the second, so a stored 2 would
    // come back from Options() as 1.
    m_highest = Named(new QRadioButton(QStringLiteral("&Highest Score"), method), "rbHighest");
    m_recent = Named(new QRadioButton(QStringLiteral("Most &Recent Score"), method), "rbRecent");
    (options.placementMethod == 0 ? m_highest : m_recent)->setChecked(true);
    auto* methodLayout = new QVBoxLayout(method);
    methodLayout->addWidget(m_highest);
    methodLayout->addWidget(m_recent);
    auto* search = new QGroupBox(QStringLiteral("Data Search for Placement:"), optPage);
    m_searchTemporary = Named(new QCheckBox(QStringLiteral("Search &Temporary Database"), search),
                              "chkSearchTemporary");
    m_searchMaster =
        Named(new QCheckBox(QStringLiteral("Search &Master Database"), search), "chkSearchMaster");
    m_searchTemporary->setChecked(options.searchTemporary);
    m_searchMaster->setChecked(options.searchMaster);
    auto* searchLayout = new QVBoxLayout(search);
    searchLayout->addWidget(m_searchTemporary);
    searchLayout->addWidget(m_searchMaster);
    auto* posting = new QGroupBox(QStringLiteral("Posting Updates"), optPage);
    m_postAddress =
        Named(new QCheckBox(QStringLiteral("Post Updates from Duplicate &Address"), posting),
              "chkPostAddress");
    m_postQuestionnaire =
        Named(new QCheckBox(QStringLiteral("Post Updates from Duplicate &Questionnaire"), posting),
              "chkPostQuestionnaire");
    m_postAddress->setChecked(options.postUpdatesFromDuplicateAddress);
    m_postQuestionnaire->setChecked(options.postUpdatesFromDuplicateQuestionnaire);
    auto* postLayout = new QVBoxLayout(posting);
    postLayout->addWidget(m_postAddress);
    postLayout->addWidget(m_postQuestionnaire);
    auto* optLayout = new QVBoxLayout(optPage);
    optLayout->addWidget(method);
    optLayout->addWidget(search);
    optLayout->addWidget(posting);
    tabs->addTab(optPage, QStringLiteral("&Options"));

    auto* buttons = new QDialogButtonBox(this);
    Named(buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole), "btnOK");
    Named(buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole), "btnCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &TSetImportForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    resize(480, 300);
}

// Blanks around the typed text are dropped and the path goes through AddSlash before use. accept()
// tests this same value, so what is checked is what the caller later stores.
fs::path TSetImportForm::Directory() const {
    return fs::path(store::AddSlash(m_directory->text().trimmed().toStdString()));
}

// The values are matched to the fields of QtaOptions by position. Four of them are bools in a row,
// so a changed field order would still compile and silently swap options.
imports::QtaOptions TSetImportForm::Options() const {
    return {m_highest->isChecked() ? 0 : 1, m_searchTemporary->isChecked(),
            m_searchMaster->isChecked(), m_postAddress->isChecked(),
            m_postQuestionnaire->isChecked()};
}

// Returning before the base accept() is what keeps the dialog open, with the typed path still
// there to be corrected.
void TSetImportForm::accept() {
    if (!imports::IsQtaDirectory(Directory())) {
        m_prompts.Error(imports::kInvalidQtaDirectory);
        m_directory->setFocus();
        return;
    }
    QDialog::accept();
}

// ---- selection grids ----

TSelectionForm::TSelectionForm(const QString& caption, const QString& hint,
                               const QString& periodText, const char* noneSelected,
                               Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_noneSelected(noneSelected) {
    // Builds everything the two selection dialogs have in common and leaves the grid without rows
    // or columns; the derived constructor adds those and sets m_opened. The noneSelected text is
    // kept as a bare pointer, so it has to outlive the form, as the constants passed by the
    // derived forms do.
    setWindowTitle(caption);
    m_grid = Named(new QTableWidget(this), "grdList");
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // In this mode a plain click toggles a row and leaves the others selected, so no Ctrl key is
    // needed to pick several.
    m_grid->setSelectionMode(QAbstractItemView::MultiSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    // Works on the current row, which is -1 until a cell has become current, for instance in an
    // empty grid. Toggling index 0 with the Rows flag covers the entire row.
    auto toggle = [this] {
        int row = m_grid->currentRow();
        if (row < 0) return;
        m_grid->selectionModel()->select(m_grid->model()->index(row, 0),
                                         QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    };
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), m_grid);
        // The shortcut fires only while the grid itself has the focus. With a wider context, Enter
        // typed in the record form's search field would toggle a row.
        enter->setContext(Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, toggle);
    }
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, toggle);
    // Clicks, keys, "&All" and "&None" all change the selection model, so this one connection
    // keeps m_order, the status and the OK button in step with the grid.
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });

    auto* all = Named(new QPushButton(QStringLiteral("&All"), this), "btnAll");
    auto* none = Named(new QPushButton(QStringLiteral("&None"), this), "btnNone");
    connect(all, &QPushButton::clicked, m_grid, &QTableWidget::selectAll);
    connect(none, &QPushButton::clicked, m_grid, &QTableWidget::clearSelection);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = Named(buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole), "btnOK");
    Named(buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole), "btnCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &TSelectionForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Nothing is selected yet; SelectionChanged() enables the button once m_order holds a row.
    m_ok->setEnabled(false);
    m_status = Named(new QLabel(QStringLiteral("Selected: 0"), this), "StatusBar1");
    m_status->setFrameShape(QFrame::StyledPanel);

    // Kept as a member so that a derived form can still add widgets below the period line after
    // this constructor has finished.
    m_top = new QVBoxLayout;
    m_top->addWidget(new QLabel(hint, this));
    m_top->addWidget(Named(new QLabel(QStringLiteral("Testing Period: ") + periodText, this),
                           "lblTestingPeriod"));
    auto* side = new QVBoxLayout;
    side->addWidget(all);
    side->addWidget(none);
    side->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_grid, 1);
    middle->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_top);
    layout->addLayout(middle, 1);
    layout->addWidget(buttons);
    layout->addWidget(m_status);
}

void TSelectionForm::AddToTop(QWidget* w) {
    m_top->addWidget(w);
}

// Brings m_order in line with the grid by comparison, because the selection model does not tell in
// which order rows were picked. Rows no longer selected are dropped, the rest keep their places,
// and new ones go to the end. With m_order {4, 1} and rows 1, 2 and 6 now selected, 4 is removed
// and 2 and 6 are added, giving {1, 2, 6}.
void TSelectionForm::SelectionChanged() {
    // The set is sorted, so rows that become selected in one step, as with "&All", are appended
    // from top to bottom.
    std::set<int> now;
    for (const auto& index : m_grid->selectionModel()->selectedRows())
        now.insert(index.row());
    std::erase_if(m_order, [&](int row) { return !now.count(row); });
    for (int row : now)
        if (std::find(m_order.begin(), m_order.end(), row) == m_order.end()) m_order.push_back(row);
    m_status->setText(QStringLiteral("Selected: %1").arg(m_order.size()));
    m_ok->setEnabled(!m_order.empty());
}

// The OK button is disabled while nothing is selected, so this test covers accept() being called
// by another way.
void TSelectionForm::accept() {
    if (m_order.empty()) {
        m_prompts.Error(m_noneSelected);
        return;
    }
    QDialog::accept();
}

TDateListForm::TDateListForm(const fs::path& appDir, const fs::path& qtaDir,
                             const PeriodEntry& period, Prompts& prompts, QWidget* parent)
    : TSelectionForm(
          QStringLiteral("Import Date Selection"), QStringLiteral("Highlight date(s) to import."),
          Q(imports::PeriodChoiceText(period)), imports::kNoDateSelected, prompts, parent) {
    setObjectName(QStringLiteral("TDateListForm"));
    m_grid->setColumnCount(1);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("DATE")});
    // m_dates is assigned only when the build returns. After a failed load it stays empty, the
    // grid gets no rows, and Opened() tells the caller not to show the form.
    m_opened = LoadWithHourglass(prompts, [&] {
        m_dates = imports::BuildDateImport(appDir, qtaDir, period.number, prompts);
    });
    m_grid->setRowCount(static_cast<int>(m_dates.size()));
    for (std::size_t i = 0; i < m_dates.size(); ++i)
        m_grid->setItem(static_cast<int>(i), 0, new QTableWidgetItem(Q(m_dates[i].ToText())));
    resize(320, 360);
}

// The dates come in the order they were picked, not by age: picking row 3 and then row 0 gives
// m_dates[3] followed by m_dates[0].
std::vector<store::Date> TDateListForm::SelectedDates() const {
    std::vector<store::Date> out;
    for (int row : m_order)
        out.push_back(m_dates[static_cast<std::size_t>(row)]);
    return out;
}

TTestLstForm::TTestLstForm(const fs::path& appDir, const fs::path& qtaDir,
                           const PeriodEntry& period, const std::vector<store::Date>& dates,
                           Prompts& prompts, QWidget* parent)
    : TSelectionForm(QStringLiteral("Import Student Record Selection"),
                     QStringLiteral("Highlight record(s) to import."),
                     Q(imports::PeriodChoiceText(period)), imports::kNoRecordSelected, prompts,
                     parent) {
    setObjectName(QStringLiteral("TTestLstForm"));
    auto* orderBox = new QGroupBox(QStringLiteral("Order:"), this);
    auto* byName = Named(new QRadioButton(QStringLiteral("N&ame"), orderBox), "rbName");
    auto* byId = Named(new QRadioButton(QStringLiteral("&I.D."), orderBox), "rbId");
    auto* byDate = Named(new QRadioButton(QStringLiteral("&Test Date"), orderBox), "rbDate");
    byName->setChecked(true);
    auto* orderLayout = new QHBoxLayout(orderBox);
    for (auto* b : {byName, byId, byDate})
        orderLayout->addWidget(b);
    // The clicked signal comes once per choice. With toggled, the button being switched off would
    // call SetOrder as well.
    connect(byName, &QRadioButton::clicked, this, [this] { SetOrder(RowOrder::Name); });
    connect(byId, &QRadioButton::clicked, this, [this] { SetOrder(RowOrder::Id); });
    connect(byDate, &QRadioButton::clicked, this, [this] { SetOrder(RowOrder::TestDate); });
    m_search = Named(new QLineEdit(this), "edtSearch");
    m_searchLabel = Named(new QLabel(QStringLiteral("&Search Last Name:"), this), "lblSearch");
    m_searchLabel->setBuddy(m_search);
    // textEdited reports typing but not changes made by code, so the clear() in SetOrder does not
    // start a search.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& t) { Find(t); });
    auto* searchRow = new QWidget(this);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->addWidget(orderBox);
    searchLayout->addWidget(m_searchLabel);
    searchLayout->addWidget(m_search, 1);
    AddToTop(searchRow);

    m_grid->setColumnCount(4);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("I.D."),
                                       QStringLiteral("Test Date"), QStringLiteral("Tests Taken")});
    // The rows are not sorted here; until the user picks an order they appear as BuildTestImport
    // returned them.
    m_opened = LoadWithHourglass(prompts, [&] {
        m_rows = imports::BuildTestImport(appDir, qtaDir, period.number, dates, prompts);
    });
    Fill();
    m_grid->setColumnWidth(0, 220);
    m_grid->setColumnWidth(1, 100);
    m_grid->setColumnWidth(2, 90);
    resize(720, 420);
}

// Rewrites the grid from m_rows and leaves nothing selected. The selection model's signals are
// blocked meanwhile, so SelectionChanged() does not run and m_order is left alone; the caller has
// to make m_order fit the new rows.
void TTestLstForm::Fill() {
    const QSignalBlocker block(m_grid->selectionModel());
    m_grid->clearSelection();
    m_grid->setRowCount(static_cast<int>(m_rows.size()));
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const auto& r = m_rows[i];
        const int row = static_cast<int>(i);
        // setItem takes ownership and deletes the item that was in the cell, so filling the grid
        // again does not leak the old ones.
        m_grid->setItem(row, 0, new QTableWidgetItem(Q(r.name)));
        m_grid->setItem(row, 1, new QTableWidgetItem(Q(r.ssn)));
        m_grid->setItem(row, 2, new QTableWidgetItem(Q(r.date.ToText())));
        m_grid->setItem(row, 3, new QTableWidgetItem(Q(r.test)));
    }
}

// Since m_order holds row numbers, the records must be copied out before the sort gives those
// numbers another meaning. With Adams, Baker and Clark picked as rows 2 then 0, Clark and Adams
// are saved; if the new order is Baker, Clark, Adams, rows 1 and 2 are selected in turn and
// m_order becomes {1, 2}.
void TTestLstForm::SetOrder(RowOrder order) {
    // The chosen rows stay chosen, in the order they were chosen.
    std::vector<ImportRow> chosen = SelectedRecords();
    m_order.clear();
    m_rowOrder = order;
    imports::SortRows(m_rows, order);
    Fill();
    for (const auto& c : chosen) {
        // The record is looked up by value, because its old row number no longer applies after the
        // sort.
        auto it = std::find(m_rows.begin(), m_rows.end(), c);
        if (it == m_rows.end()) continue;
        // Selecting one row per call lets SelectionChanged() append them one by one. A single
        // combined selection would be appended from top to bottom and lose the order of picking.
        m_grid->selectionModel()->select(
            m_grid->model()->index(static_cast<int>(it - m_rows.begin()), 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // When no row was selected again no signal has come, so this call sets the status and the OK
    // button from the emptied m_order.
    SelectionChanged();
    // Indexed by the enum's value, so the texts must stand in the order of RowOrder: name, I.D.,
    // test date.
    static const char* const labels[] = {"Search Last Name", "Search I.D.", "Search Test Date"};
    m_searchLabel->setText(QLatin1String(labels[static_cast<int>(order)]));
    m_search->clear();
    m_search->setFocus();
}

// Goes to the first row from the top whose text in the column of the current order begins with the
// typed text, in either letter case: "sm" stops at the first name starting with "Sm". Without a
// match the current cell stays where it was.
void TTestLstForm::Find(const QString& text) {
    if (text.isEmpty()) return;
    const int column = m_rowOrder == RowOrder::Name ? 0 : m_rowOrder == RowOrder::Id ? 1 : 2;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        if (m_grid->item(row, column)->text().startsWith(text, Qt::CaseInsensitive)) {
            // NoUpdate moves the current cell without touching the selection, so searching cannot
            // change which records are picked. Enter in the grid then toggles the row found, as it
            // acts on the current row.
            m_grid->setCurrentCell(row, column, QItemSelectionModel::NoUpdate);
            m_grid->scrollToItem(m_grid->item(row, column));
            return;
        }
    }
}

// Gives copies in the order of picking, so they stay valid when SetOrder sorts m_rows. Import()
// passes this same list on to the sending step.
std::vector<ImportRow> TTestLstForm::SelectedRecords() const {
    std::vector<ImportRow> out;
    for (int row : m_order)
        out.push_back(m_rows[static_cast<std::size_t>(row)]);
    return out;
}

// ---- the import window ----

TMainImportForm::TMainImportForm(ProgramState& state, Prompts& prompts, const QString& caption,
                                 QWidget* parent)
    : QDialog(parent), m_state(state), m_prompts(prompts) {
    // The settings are read first because LoadLists() needs the directory and the remembered
    // period numbers from them, and it runs last because it fills the two trees created in
    // between.
    setObjectName(QStringLiteral("TMainImportForm"));
    setWindowTitle(caption);
    m_settings = imports::ReadQtaImportSettings(state.appDir);
    // This goes into the program state shared with the caller, so the temporary directory set here
    // remains in force after the window closes.
    m_state.tempDir = m_settings.tempDir;

    auto* menu = new QMenuBar(this);
    auto* file = menu->addMenu(QStringLiteral("&File"));
    Named(file->addAction(QStringLiteral("&Exit")), "Exit1");
    // back() is the action added just before, so this line has to follow its addAction directly.
    // Leaving by the menu goes through reject() and therefore done(), as "Close" does.
    connect(file->actions().back(), &QAction::triggered, this, &QDialog::reject);
    auto* settings = menu->addMenu(QStringLiteral("&Settings"));
    Named(settings->addAction(QStringLiteral("S&ettings")), "Settings2");
    connect(settings->actions().back(), &QAction::triggered, this, [this] { Settings(); });

    m_qtaList = PeriodList(this, "lbTolkCpt");
    m_ardmarkList = PeriodList(this, "lbArdmark");
    auto* qtaBox = new QGroupBox(QStringLiteral("TOLK_CPT"), this);
    (new QVBoxLayout(qtaBox))->addWidget(m_qtaList);
    auto* ardmarkBox = new QGroupBox(QStringLiteral("ARDMARK"), this);
    (new QVBoxLayout(ardmarkBox))->addWidget(m_ardmarkList);
    auto* lists = new QHBoxLayout;
    lists->addWidget(qtaBox);
    lists->addWidget(ardmarkBox);

    auto* buttons = new QDialogButtonBox(this);
    // A button with ActionRole emits neither accepted nor rejected, so the window stays open after
    // an import and another can be started.
    auto* import = Named(
        buttons->addButton(QStringLiteral("&Import"), QDialogButtonBox::ActionRole), "btnImport");
    Named(buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole), "btnClose");
    connect(import, &QPushButton::clicked, this, [this] { Import(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menu);
    layout->addWidget(new QLabel(QStringLiteral("Testing Periods:"), this));
    layout->addLayout(lists, 1);
    layout->addWidget(buttons);
    resize(920, 380);
    LoadLists();
}

void TMainImportForm::LoadLists() {
    // Both lists are emptied first, so a load that returns nothing or gives up leaves its list
    // empty instead of showing periods of an earlier directory. If the first load gives up, the
    // second is not tried.
    m_qtaPeriods.clear();
    m_ardmarkPeriods.clear();
    try {
        if (auto qta = imports::LoadQtaPeriods(m_settings.qtaDir, m_prompts)) m_qtaPeriods = *qta;
        if (auto ours = imports::LoadArdmarkPeriods(m_state.appDir, m_prompts))
            m_ardmarkPeriods = *ours;
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();  // the lists show what was read before
    }
    // The marked periods come from m_settings, that is, those read at the start or last confirmed
    // in Import(). A line merely clicked since then is not marked again.
    FillPeriodList(m_qtaList, m_qtaPeriods, m_settings.lastQtaPeriod);
    FillPeriodList(m_ardmarkList, m_ardmarkPeriods, m_settings.lastArdmarkPeriod);
}

// Returns a copy of the period, which stays usable whatever later happens to the lists.
std::optional<PeriodEntry> TMainImportForm::Chosen(QTreeWidget* list,
                                                   const std::vector<PeriodEntry>& from) const {
    auto* item = list->currentItem();
    // An item can be current without being selected, for example after a Ctrl-click has taken the
    // selection off it; that counts as no choice.
    if (!item || !item->isSelected()) return std::nullopt;
    const int number = item->data(0, Qt::UserRole).toInt();
    for (const auto& p : from)
        if (p.number == number) return p;
    return std::nullopt;
}

void TMainImportForm::Import() {
    auto qta = Chosen(m_qtaList, m_qtaPeriods);
    if (!qta) {
        m_prompts.Error(imports::kNoQtaPeriod);
        m_qtaList->setFocus();
        return;
    }
    auto ours = Chosen(m_ardmarkList, m_ardmarkPeriods);
    if (!ours) {
        m_prompts.Error(imports::kNoArdmarkPeriod);
        m_ardmarkList->setFocus();
        return;
    }
    if (!m_prompts.Confirm(imports::ImportQuestion(*qta, *ours))) return;
    // The choice is saved as soon as the question is confirmed, so it is remembered even if one of
    // the next dialogs is cancelled. The copies in m_settings are updated too, because LoadLists()
    // marks the periods from there.
    imports::WriteChosenPeriods(m_state.appDir, std::to_string(qta->number),
                                std::to_string(ours->number));
    m_settings.lastQtaPeriod = std::to_string(qta->number);
    m_settings.lastArdmarkPeriod = std::to_string(ours->number);

    TDateListForm dates(m_state.appDir, m_settings.qtaDir, *qta, m_prompts, this);
    // Opened() is tested first, so a form whose load failed is never shown; LoadWithHourglass has
    // by then shown the error or asked for the program's end.
    if (!dates.Opened() || dates.exec() != QDialog::Accepted) return;
    TTestLstForm records(m_state.appDir, m_settings.qtaDir, *qta, dates.SelectedDates(), m_prompts,
                         this);
    if (!records.Opened() || records.exec() != QDialog::Accepted) return;
    RunSendToTemp(m_state, m_prompts, m_settings.qtaDir,
                  imports::MakeSendRequest(qta->number, ours->number, records.SelectedRecords()),
                  this);
    // If the program was asked to end by this point, the import window closes itself as well.
    if (m_prompts.TerminateRequested()) reject();
}

// An accepted dialog is written out even when nothing was changed. The lists are read again only
// for a different directory, since the options play no part in filling them.
void TMainImportForm::Settings() {
    TSetImportForm dialog(m_settings.qtaDir, m_settings.options, m_prompts, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const fs::path dir = dialog.Directory();
    m_settings.options = dialog.Options();
    imports::WriteQtaSettings(m_state.appDir, dir, m_settings.options);
    if (dir != m_settings.qtaDir) {
        m_settings.qtaDir = dir;
        LoadLists();
    }
}

// OK, Cancel, the menu's Exit and the window's close button all end in done(), so the choices are
// saved here once for every way out. A list without a selected line is saved as an empty string,
// which marks nothing next time.
void TMainImportForm::done(int result) {
    auto number = [](QTreeWidget* list) {
        auto* item = list->currentItem();
        // The number becomes plain decimal text, such as 12 to "12", the form FillPeriodList
        // compares with.
        return item && item->isSelected() ? item->data(0, Qt::UserRole).toString().toStdString()
                                          : std::string();
    };
    imports::WriteChosenPeriods(m_state.appDir, number(m_qtaList), number(m_ardmarkList));
    QDialog::done(result);
}

}  // namespace ardmark::forms
