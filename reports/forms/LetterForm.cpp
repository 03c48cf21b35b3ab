/*
 * Runs the window in which students are listed and chosen for letters, rosters, email or export.
 * One StudentListModel feeds three grids: page 0 for a single student, page 1 for several, page 2
 * for the list narrowed by the selection panel. LoadStudents fills the model in the order m_order,
 * ChosenStudents turns the current page's rows into results, and the output handlers preview,
 * print or mail those. Export and upload go through TExportPanel, which asks this window for SSNs.
 * The row numbers in m_selectedRows are valid only until the next LoadStudents.
 */
#include "reports/forms/LetterForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "mail/forms/EmailForm.h"
#include "model/Helpers.h"
#include "model/Installation.h"
#include "reports/AtbFiles.h"
#include "reports/AtbMail.h"
#include "reports/forms/ExportPanel.h"
#include "reports/forms/PreviewForm.h"
#include "reports/forms/Printing.h"
#include "reports/forms/SelectionPanel.h"
#include "reports/render/ReportRenderer.h"
#include "store/Errors.h"
#include "store/TextHelpers.h"

namespace ardmark::forms {

namespace {

// Text for display: outer spaces trimmed, then control characters replaced. Code that passes an
// SSN on takes it from the student record instead, without this treatment.
QString Q(const std::string& text) {
    return QString::fromStdString(store::ReplaceControls(store::TrimSpaces(text)));
}

// An order button is known by its index, 0 to 2, in the arrays and by its tag, 1, 2 or 4, in the
// click handler. The captions below follow the same index.
constexpr int kTags[3] = {1, 2, 4};
constexpr const char* kOrderCaptions[3] = {"S&oc. Sec. #", "&Last Name", "&Inst Code"};
constexpr const char* kPageCaptions[3] = {"&Single", "&Multiple", "Selectio&n"};

// Any tag other than 1 and 2 counts as the institution order.
reports::StudentOrder OrderOfTag(int tag) {
    return tag == 1   ? reports::StudentOrder::Ssn
           : tag == 2 ? reports::StudentOrder::LastName
                      : reports::StudentOrder::InstCode;
}

// The text a search box matches against in the list's order.
std::string SearchKey(const reports::StudentInfo& s, reports::StudentOrder order) {
    switch (order) {
        case reports::StudentOrder::Ssn:
            return s.ssn;
        case reports::StudentOrder::LastName:
            return s.lname;
        case reports::StudentOrder::InstCode:
            return s.instid;
    }
    return s.ssn;
}

}  // namespace

// The reset makes the attached grids drop their current row and selection, but their selection
// models send no selectionChanged for it. LoadStudents therefore clears m_selectedRows itself.
void StudentListModel::SetStudents(std::vector<reports::StudentInfo> students) {
    beginResetModel();
    m_students = std::move(students);
    endResetModel();
}

// A valid parent is a cell, and cells of a flat table have no children, hence 0 here and in
// columnCount.
int StudentListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_students.size());
}

int StudentListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 6;
}

QVariant StudentListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const auto& s = Student(index.row());
    switch (index.column()) {
        case 0:
            return Q(s.ssn);
        case 1:
            return Q(s.lname);
        case 2:
            return Q(s.fname);
        case 3:
            return Q(s.mname);
        case 4:
            return QString::fromStdString(s.birthDate.ToText());
        case 5:
            return Q(s.instid);
        default:
            return {};
    }
}

QVariant StudentListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kHeads[] = {"Soc. Sec. #", "Last Name",  "First Name",
                                         "MI",          "Birth Date", "Institution Code"};
    // Section 5 is the last of the six columns. This bound, kHeads, columnCount and the cases in
    // data have to change together.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 5)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(kHeads[section]);
}

// The order of the steps matters: open tables, model, pages, output panel, and only then the
// student list, which needs the grids and m_order. When the user gives up on opening a table, the
// constructor returns early, without model or pages; m_opened is set only at the very end.
TLetterForm::TLetterForm(const ProgramState& state, Mode mode, reports::DataSource source,
                         const QString& caption, Prompts& prompts, const Clock& clock,
                         QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_mode(mode),
      m_source(source),
      m_prompts(prompts),
      m_clock(clock) {
    setObjectName(QStringLiteral("TLetterForm"));
    bool master = source == reports::DataSource::Master;
    setWindowTitle(caption +
                   (master ? QStringLiteral(" from Master") : QStringLiteral(" from Temporary")) +
                   QStringLiteral(" - ") + QString::fromStdString(state.currentTPName));
    resize(820, 560);

    m_tables = std::make_unique<reports::LetterTables>(m_state, source, prompts);
    try {
        m_tables->Open();
        reports::ReadLetterSettings(m_state, prompts, m_settings);
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
        return;
    }
    // Needed before the pages: each grid is given this model, and page 1 connects to the selection
    // model that setModel creates.
    m_model = new StudentListModel(this);

    auto* layout = new QVBoxLayout(this);
    m_notebook = new QTabWidget(this);
    m_notebook->setObjectName(QStringLiteral("Notebook1"));
    for (int page = 0; page < 3; ++page)
        m_notebook->addTab(BuildListPage(page), QString::fromLatin1(kPageCaptions[page]));
    layout->addWidget(m_notebook, 1);

    m_panel1 = BuildOutputPanel();
    layout->addWidget(m_panel1);
    if (mode == Export || mode == Upload) {
        m_panel2 = new TExportPanel(
            m_state, mode == Export ? reports::ExportMode::Export : reports::ExportMode::Upload,
            source, prompts, clock,
            [this] {
                // Runs when the panel asks for records, not now, so it reads the page and the rows
                // of that moment.
                ExportRecords records;
                if (m_notebook->currentIndex() == 2) {
                    records.page = reports::ExportPage::Selection;
                    for (int row = 0; row < m_model->rowCount(); ++row)
                        records.ssns.push_back(m_model->Student(row).ssn);
                } else {
                    records.page = reports::ExportPage::Multiple;
                    records.ssns = SelectedSsns();
                }
                return records;
            },
            this);
        m_panel2->setObjectName(QStringLiteral("Panel2"));
        layout->addWidget(m_panel2);
    }
    m_panel1->setVisible(mode == Letter || mode == Roster);

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setSizeGripEnabled(false);
    m_status1 = new QLabel(status);
    m_status2 = new QLabel(status);
    m_status1->setObjectName(QStringLiteral("StatusPanel1"));
    m_status2->setObjectName(QStringLiteral("StatusPanel2"));
    status->addWidget(m_status1, 1);
    status->addWidget(m_status2);
    layout->addWidget(status);

    // Placements are left out in the ATB period.
    bool atb = m_state.currentTPKind == 2;
    // The comparison relies on the order in which the values of Mode are declared, so a mode added
    // to the enum can change what it covers.
    m_chkPlacement->setVisible(mode <= Export && !atb);
    // Hiding the box is not enough: btnDisplayPrintClick reads its state whether it is visible or
    // not.
    if (atb) m_chkPlacement->setChecked(false);

    // Has to be settled before LoadStudents, which asks for the students in this order. The number
    // below is an index into the button arrays and not a tag: 2 is the institution button, whose
    // tag is 4.
    m_order = m_state.accessLevel == 100 ? reports::StudentOrder::InstCode
                                         : reports::StudentOrder::LastName;
    int tagIndex = m_order == reports::StudentOrder::InstCode ? 2 : 1;
    for (auto& page : m_orderButtons)
        page[tagIndex]->setChecked(true);
    LoadStudents();

    if (mode == Letter) {
        m_notebook->setCurrentIndex(0);
    } else {
        // The tab is hidden and not removed, so the other pages keep the indexes 1 and 2 on which
        // the rest of the window relies.
        m_notebook->setTabVisible(0, false);
        m_notebook->setCurrentIndex(1);
    }
    // Connected only after the starting page is set, so building the window causes no page change;
    // the first call is made by hand.
    connect(m_notebook, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
    PageChanged();
    m_opened = true;
}

TLetterForm::~TLetterForm() = default;

QWidget* TLetterForm::BuildListPage(int page) {
    auto* widget = new QWidget(this);
    auto* layout = new QVBoxLayout(widget);
    if (page == 2) {
        m_selection = new TSelectionPanel(m_state, m_source, m_prompts, widget);
        layout->addWidget(m_selection);
        // Each opening starts without a set and with an empty log.
        m_selection->Reset();
        // Connected after Reset, so that a signal from it cannot reach LoadStudents while the
        // grids are still being built.
        connect(m_selection, &TSelectionPanel::SetChanged, this, [this] {
            LoadStudents();
            Recount();
        });
        connect(m_selection, &TSelectionPanel::Counted, this,
                [this](qint64 n) { m_status1->setText(QStringLiteral("Records: %1").arg(n)); });
    }
    auto* row = new QHBoxLayout;
    auto* group = new QGroupBox(QStringLiteral("Order"), widget);
    auto* groupLayout = new QHBoxLayout(group);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(kOrderCaptions[i]), group);
        // RadioButton1/2/4 on the first page, 5/6/8 and 9/10/12 on the others.
        button->setObjectName(QStringLiteral("RadioButton%1").arg(page * 4 + kTags[i]));
        button->setProperty("tag", kTags[i]);
        groupLayout->addWidget(button);
        m_orderButtons[page][i] = button;
        int tag = kTags[i];
        // The clicked signal comes from the user only. OrderClick checks the matching buttons of
        // the other pages with setChecked, and with toggled that would call it again.
        connect(button, &QRadioButton::clicked, this, [this, tag] { OrderClick(tag); });
    }
    row->addWidget(group);
    if (page < 2) {
        auto* label = new QLabel(QStringLiteral("Searc&h:"), widget);
        m_search[page] = new QLineEdit(widget);
        m_search[page]->setObjectName(QStringLiteral("wwIncrementalSearch%1").arg(page + 1));
        label->setBuddy(m_search[page]);
        row->addWidget(label);
        row->addWidget(m_search[page], 1);
        // The textEdited signal ignores changes made by code, so the clear() in OrderClick starts
        // no search.
        connect(m_search[page], &QLineEdit::textEdited, this,
                [this, page](const QString& text) { SearchChanged(page, text); });
    }
    if (page == 1) {
        auto* all = new QPushButton(QStringLiteral("Select &All"), widget);
        all->setObjectName(QStringLiteral("btnAll"));
        auto* none = new QPushButton(QStringLiteral("&None"), widget);
        none->setObjectName(QStringLiteral("btnNone"));
        none->setToolTip(QStringLiteral("UnSelect"));
        row->addWidget(all);
        row->addWidget(none);
        connect(all, &QPushButton::clicked, this, [this] { btnAllClick(); });
        connect(none, &QPushButton::clicked, this, [this] { btnNoneClick(); });
    }
    layout->addLayout(row);

    auto* grid = new QTableView(widget);
    grid->setObjectName(QStringLiteral("wwDBGrid%1").arg(page + 1));
    grid->setModel(m_model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(page == 1 ? QAbstractItemView::ExtendedSelection
                                     : QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    m_grids[page] = grid;
    layout->addWidget(grid, 1);
    // On page 1 clicks build up the selection, so its changes are followed there; on the other two
    // pages a double-click starts the output.
    if (page == 1)
        connect(
            grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& s, const QItemSelection& d) { SelectionChanged(s, d); });
    else
        connect(grid, &QTableView::doubleClicked, this, [this] { btnDisplayPrintClick(); });
    return widget;
}

QWidget* TLetterForm::BuildOutputPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* layout = new QHBoxLayout(panel);
    auto* output = new QGroupBox(QStringLiteral("O&utput"), panel);
    output->setObjectName(QStringLiteral("rgOutput"));
    auto* outLayout = new QHBoxLayout(output);
    m_rbPreview = new QRadioButton(QStringLiteral("Preview"), output);
    m_rbPrint = new QRadioButton(QStringLiteral("Print"), output);
    m_rbPreview->setChecked(true);
    outLayout->addWidget(m_rbPreview);
    outLayout->addWidget(m_rbPrint);
    layout->addWidget(output);

    auto* copiesLabel = new QLabel(QStringLiteral("&Copies:"), panel);
    m_copies = new QSpinBox(panel);
    m_copies->setObjectName(QStringLiteral("EdtCopies"));
    m_copies->setRange(1, 9);
    copiesLabel->setBuddy(m_copies);
    layout->addWidget(copiesLabel);
    layout->addWidget(m_copies);

    m_chkPlacement = new QCheckBox(QStringLiteral("Include &Placement"), panel);
    m_chkPlacement->setObjectName(QStringLiteral("chkPlacement"));
    m_chkPlacement->setChecked(true);
    layout->addWidget(m_chkPlacement);

    m_lookUpCode = new QComboBox(panel);
    m_lookUpCode->setObjectName(QStringLiteral("LookUpCode"));
    m_lookUpCode->addItem(QString());
    // Entry 0 stands for no institution, here and in the combo box. The two lists run parallel
    // because btnEmailClick looks the code up by the combo's index: the first INSTID row with a
    // code is entry 1 in both.
    m_institutions.emplace_back();
    store::Table inst(m_state.setupDir, "INSTID");
    // If the table cannot be opened, only the blank entry remains and the email button stays
    // disabled.
    if (OpenTableWithRetry(inst, m_prompts)) {
        inst.SetActiveTag("COLLEGE");
        for (inst.First(); !inst.Eof(); inst.Next()) {
            // A row without a code is left out of both lists; skipping it in one alone would shift
            // the indexes against each other.
            if (store::TrimSpaces(inst.AsString("CODE")).empty()) continue;
            m_institutions.push_back(store::TrimSpaces(inst.AsString("CODE")));
            m_lookUpCode->addItem(Q(inst.AsString("CODE")) + QStringLiteral("  ") +
                                  Q(inst.AsString("COLLEGE")) + QStringLiteral("  ") +
                                  Q(inst.AsString("TESTADMIN")) + QStringLiteral("  ") +
                                  Q(inst.AsString("TA-EMAIL")));
        }
    }
    m_btnEmail = new QPushButton(QStringLiteral("E&mail"), panel);
    m_btnEmail->setObjectName(QStringLiteral("btnEmail"));
    m_btnEmail->setToolTip(QStringLiteral("Email selected record"));
    m_lookUpCode->hide();
    m_btnEmail->hide();
    layout->addWidget(m_lookUpCode);
    layout->addWidget(m_btnEmail);
    layout->addStretch();

    m_btnDisplayPrint = new QPushButton(QStringLiteral("Pre&view"), panel);
    m_btnDisplayPrint->setObjectName(QStringLiteral("btnDisplayPrint"));
    layout->addWidget(m_btnDisplayPrint);

    connect(m_rbPreview, &QRadioButton::toggled, this, [this] { OutputChanged(); });
    connect(m_btnDisplayPrint, &QPushButton::clicked, this, [this] { btnDisplayPrintClick(); });
    connect(m_btnEmail, &QPushButton::clicked, this, [this] { btnEmailClick(); });
    connect(m_lookUpCode, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_btnEmail->setEnabled(index > 0); });
    // The blank entry became current, and Preview was checked, before the signals were connected.
    // The button's state and the caption that depend on them are therefore set by hand here.
    m_btnEmail->setEnabled(false);
    OutputChanged();
    return panel;
}

// The number of copies matters only for the printer. The shortcut is part of the caption and
// changes with it, from Alt+V to Alt+P.
void TLetterForm::OutputChanged() {
    bool preview = m_rbPreview->isChecked();
    m_copies->setEnabled(!preview);
    m_btnDisplayPrint->setText(preview ? QStringLiteral("Pre&view") : QStringLiteral("&Print"));
}

// Lists the students of the selection set if one is built, else those of the period's tables. Rows
// chosen before are lost, and the callers bring the status line up to date afterwards.
void TLetterForm::LoadStudents() {
    m_selectedRows.clear();
    try {
        m_model->SetStudents(m_selection && m_selection->Built()
                                 ? m_selection->Sets().Students(m_order)
                                 : m_tables->Students(m_order));
    } catch (const store::StoreError& e) {
        // The set's table went missing: the whole list again.
        m_prompts.Error(e.what());
        if (m_selection) m_selection->Reset();
        m_model->SetStudents(m_tables->Students(m_order));
    }
    for (auto* grid : m_grids)
        if (grid && m_model->rowCount() > 0) grid->setCurrentIndex(m_model->index(0, 0));
    // Making row 0 current also selects it, and on page 1 that runs through SelectionChanged and
    // puts 0 into m_selectedRows. Page 1 has to start with nothing selected, so the grid's
    // selection and the list are both emptied.
    if (m_grids[1]) m_grids[1]->clearSelection();
    m_selectedRows.clear();
}

// The pages share one model and therefore one order, so the button is checked on all three. Tag 4,
// for instance, gives index 2 and the institution order. The load drops the selection, hence the
// new count, and a search text typed for the old order is cleared.
void TLetterForm::OrderClick(int tag) {
    int index = tag == 1 ? 0 : tag == 2 ? 1 : 2;
    for (auto& page : m_orderButtons)
        page[index]->setChecked(true);
    m_order = OrderOfTag(tag);
    LoadStudents();
    ShowSelectedCount();
    int page = m_notebook->currentIndex();
    if (page < 2 && m_search[page]) {
        m_search[page]->clear();
        m_search[page]->setEnabled(true);
        m_search[page]->setFocus();
    }
}

// Jumps to the first row whose key in the current order begins with the text, ignoring case: by
// last name, "br" passes over Baker and stops at Brown. Without a match the current row stays; an
// empty text matches the first row.
void TLetterForm::SearchChanged(int page, const QString& text) {
    std::string wanted = text.toUpper().toStdString();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QString key = QString::fromStdString(SearchKey(m_model->Student(row), m_order)).toUpper();
        if (key.startsWith(QString::fromStdString(wanted))) {
            auto index = m_model->index(row, 0);
            m_grids[page]->setCurrentIndex(index);
            m_grids[page]->scrollTo(index);
            return;
        }
    }
}

// Brings the status line, the email controls and the focus into step with the page. The second
// label belongs to page 2, where Recount may show "Filtered", so the other pages clear it.
void TLetterForm::PageChanged() {
    int page = m_notebook->currentIndex();
    if (page == 1) {
        ShowSelectedCount();
        m_status2->clear();
    } else if (page == 2) {
        Recount();
    } else {
        m_status1->setText(QStringLiteral("Records: %1").arg(m_model->rowCount()));
        m_status2->clear();
    }
    UpdateEmailControls();
    if (page < 2 && m_search[page]) m_search[page]->setFocus();
}

// Four conditions have to hold at once: page 1, access level 100, letter mode and a period of kind
// 2. PageChanged calls this because the page is the one that changes as the user works.
void TLetterForm::UpdateEmailControls() {
    bool show = m_notebook->currentIndex() == 1 && m_state.accessLevel == 100 && m_mode == Letter &&
                m_state.currentTPKind == 2;
    m_btnEmail->setVisible(show);
    m_lookUpCode->setVisible(show);
}

// Keeps m_selectedRows in the order of selection, which the results and the exported SSNs follow.
// Indexes arrive one per cell, six for a row, so only column 0 is counted, and the search keeps a
// row from being entered twice. Clicking row 5 and then adding row 2 gives {5, 2}; deselecting row
// 5 leaves {2}.
void TLetterForm::SelectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    for (const auto& index : deselected.indexes())
        if (index.column() == 0)
            m_selectedRows.erase(
                std::remove(m_selectedRows.begin(), m_selectedRows.end(), index.row()),
                m_selectedRows.end());
    for (const auto& index : selected.indexes())
        if (index.column() == 0 && std::find(m_selectedRows.begin(), m_selectedRows.end(),
                                             index.row()) == m_selectedRows.end())
            m_selectedRows.push_back(index.row());
    ShowSelectedCount();
}

// The selection on page 1 also changes while another page is shown, for example in LoadStudents,
// and must not overwrite that page's count.
void TLetterForm::ShowSelectedCount() {
    if (m_notebook->currentIndex() != 1) return;
    m_status1->setText(QStringLiteral("Records Selected: %1").arg(m_selectedRows.size()));
}

// "Filtered" is judged by number alone: a set that happens to hold as many students as the whole
// list is not marked.
void TLetterForm::Recount() {
    int count = m_model->rowCount();
    m_status1->setText(QStringLiteral("Records: %1").arg(count));
    m_status2->setText(count != m_tables->StudentCount() ? QStringLiteral("Filtered") : QString());
}

void TLetterForm::btnAllClick() {
    m_grids[1]->selectAll();
}

void TLetterForm::btnNoneClick() {
    m_grids[1]->clearSelection();
    m_selectedRows.clear();
    ShowSelectedCount();
}

std::vector<std::string> TLetterForm::SelectedSsns() const {
    std::vector<std::string> ssns;
    for (int row : m_selectedRows)
        ssns.push_back(m_model->Student(row).ssn);
    return ssns;
}

// Reads the results of the students chosen on the current page. An empty list stands for nothing
// to choose from, an unreadable filter or a cancelled run alike, so callers need only test for
// empty. The progress callback may be left out; when it returns false, the results read so far are
// dropped, so that no partial run is put out.
std::vector<reports::StudentResults> TLetterForm::ChosenStudents(
    bool forEmail, const std::function<bool(std::size_t, std::size_t)>& progress) {
    std::vector<reports::StudentResults> chosen;
    int page = m_notebook->currentIndex();
    if (page == 0) {
        auto current = m_grids[0]->currentIndex();
        if (m_model->rowCount() == 0 || !current.isValid()) {
            m_prompts.Error("No records are available.");
            return chosen;
        }
        chosen.push_back(m_tables->Results(m_model->Student(current.row())));
    } else if (page == 1) {
        if (m_selectedRows.empty()) {
            // The email handler shows its own message for an empty list; one from here would make
            // two.
            if (!forEmail) m_prompts.Error("No records are selected.");
            return chosen;
        }
        for (int row : m_selectedRows) {
            if (progress && !progress(chosen.size(), m_selectedRows.size())) return {};
            chosen.push_back(m_tables->Results(m_model->Student(row)));
        }
    } else {
        if (m_model->rowCount() == 0) {
            m_prompts.Error("No records are available.");
            return chosen;
        }
        const auto total = static_cast<std::size_t>(m_model->rowCount());
        // Criteria marked "Filter Criterion Table" narrow the printed rows as well.
        reports::SelectionSets::DetailFilter detail;
        // The filter is read once, before the loop, and applied to each student's results. If it
        // cannot be read, nothing is returned, since the output would otherwise contain rows that
        // the criteria exclude.
        try {
            detail = m_selection->Sets().ReadDetailFilter();
        } catch (const store::StoreError& e) {
            m_prompts.Error(e.what());
            return {};
        }
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (progress && !progress(chosen.size(), total)) return {};
            chosen.push_back(m_tables->Results(m_model->Student(row)));
            detail.Apply(chosen.back());
        }
    }
    return chosen;
}

void TLetterForm::btnDisplayPrintClick() {
    // A double-click in a grid also leads here, and in export and upload mode it must do nothing.
    if (m_mode == Export || m_mode == Upload) return;
    // Letters of a whole period take a while: a progress window, with Cancel, while the
    // results are read and the letters built.
    QProgressDialog progress(QStringLiteral("Reading the students' results..."),
                             QStringLiteral("Cancel"), 0, 1, this);
    progress.setObjectName(QStringLiteral("LetterProgress"));
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(m_progressDelayMs);
    // Serves both the reading and the building. The bar moves at 0, 25, 50 and so on and at the
    // end, because setValue on a modal progress dialog also handles pending events and would slow
    // every step. Those are the moments at which a click on Cancel comes through.
    auto step = [&progress](std::size_t done, std::size_t total) {
        if (progress.maximum() != static_cast<int>(total))
            progress.setMaximum(static_cast<int>(total));
        if (done % 25 == 0 || done == total) progress.setValue(static_cast<int>(done));
        return !progress.wasCanceled();
    };
    // Held over reading and building alike, since the builders reach m_tables through the run.
    std::optional<reports::LetterTables::Snapshot> still(std::in_place, *m_tables);
    auto students = ChosenStudents(false, step);
    if (!students.empty()) {
        bool atb = m_state.currentTPKind == 2;
        // The run only points to the tables and the settings; both belong to the window and
        // outlive it.
        reports::LetterRun run{m_tables.get(),  &m_settings, m_chkPlacement->isChecked(), atb,
                               m_clock.Today(), {}};
        progress.setLabelText(m_mode == Letter ? QStringLiteral("Building the letters...")
                                               : QStringLiteral("Building the roster..."));
        progress.setValue(0);
        run.progress = step;
        bool preview = m_rbPreview->isChecked();
        int copies = m_copies->value();
        // With a sink set, printing takes the longer path below as well, so that the sink receives
        // the complete report and the number of copies.
        if (!preview && !m_sink) {
            // Printed letters and rosters go to the printer a letter or a student's rows at a
            // time, so memory stays flat however many there are; the progress window follows.
            PrintStreamed(students, run, copies, progress);
            // Not released earlier, because PrintStreamed builds each part from the run while it
            // prints.
            still.reset();
            progress.close();
            students = {};
            int page = m_notebook->currentIndex();
            if (page < 2 && m_search[page]) m_search[page]->setFocus();
            if (page == 1) ShowSelectedCount();
            if (page == 2) Recount();
            return;
        }
        reports::ReportContent content;
        if (m_mode == Letter)
            content = reports::BuildLetters(students, run);
        else if (atb)
            content = reports::BuildAtbRoster(students, run, m_clock.Now());
        else
            content = reports::BuildAssessmentRoster(students, run, m_clock.Now());
        still.reset();  // the preview or the printer may take long; posting need not wait
        progress.close();
        // The results read are not needed for the pages.
        students = {};
        if (content.sections.empty()) {
            // Stopped by the user: nothing to show.
        } else if (m_sink) {
            m_sink(content, preview, copies);
        } else if (preview) {
            ShowReportPreview(std::move(content), this);
        } else {
            try {
                QPrinter printer(QPrinter::HighResolution);
                PrintReport(content, printer, copies);
            } catch (const reports::ReportError& e) {
                m_prompts.Error(e.what());
            }
        }
    }
    int page = m_notebook->currentIndex();
    if (page < 2 && m_search[page]) m_search[page]->setFocus();
    if (page == 1) ShowSelectedCount();
    if (page == 2) Recount();
}

// Prints without holding the whole report: the print functions call back for one student's part at
// a time. A letter is a section of its own, while a roster is one head followed by the rows of
// student after student.
void TLetterForm::PrintStreamed(const std::vector<reports::StudentResults>& students,
                                const reports::LetterRun& run, int copies,
                                QProgressDialog& progress) {
    progress.setLabelText(m_mode == Letter ? QStringLiteral("Printing the letters...")
                                           : QStringLiteral("Printing the roster..."));
    progress.setMaximum(static_cast<int>(students.size()));
    progress.setValue(0);
    std::size_t next = 0;
    bool stopped = false;
    // The next student's part; false at the end (the next pass or copy starts again) or once
    // the user has cancelled.
    auto nextStudent = [&]() -> const reports::StudentResults* {
        // Once set, this stays set, so after a cancel the later passes and copies get no students
        // either.
        stopped = stopped || progress.wasCanceled();
        if (stopped) return nullptr;
        // The end also rewinds. With two students the calls give the first, the second, null, and
        // then the first again for the next pass.
        if (next == students.size()) {
            next = 0;
            return nullptr;
        }
        if (next % 25 == 0) progress.setValue(static_cast<int>(next));
        return &students[next++];
    };
    try {
        QPrinter printer(QPrinter::HighResolution);
        if (m_mode == Letter) {
            PrintReportStream(
                reports::LetterFrame(run),
                [&](reports::Section& out) {
                    const auto* student = nextStudent();
                    if (student) out = reports::BuildLetterSection(*student, run);
                    return student != nullptr;
                },
                printer, copies);
        } else {
            reports::LetterRun roster = run;
            roster.atbPeriod = m_state.currentTPKind == 2;
            reports::ReportContent frame = reports::RosterHead(roster, m_clock.Now());
            // The head is taken out of the frame and its sections are cleared, so the frame goes
            // on without content of its own; its page is still needed for adding the rows.
            reports::Section head = std::move(frame.sections.front());
            frame.sections.clear();
            PrintLongReport(
                frame, head,
                [&](std::vector<reports::BodyItem>& items) {
                    const auto* student = nextStudent();
                    if (!student) return false;
                    // A new section for each student, so the items handed over are that student's
                    // rows alone and nothing piles up.
                    reports::Section rows;
                    reports::AddRosterRows(rows, *student, roster, frame.page);
                    items = std::move(rows.body);
                    return true;
                },
                printer, copies);
        }
    } catch (const reports::ReportError& e) {
        // The window-modal progress would sit over the message and keep it from its buttons.
        progress.close();
        m_prompts.Error(e.what());
    }
}

// Writes the data files for the chosen students and institution, composes the mail from the result
// and opens the email form with it. A step that fails returns, so the form is reached only when
// those before it have worked.
void TLetterForm::btnEmailClick() {
    int index = m_lookUpCode->currentIndex();
    // Entry 0 is the blank one, and -1 means that no entry is current.
    if (index <= 0) return;
    const std::string& code = m_institutions[static_cast<std::size_t>(index)];
    std::optional<reports::LetterTables::Snapshot> still(std::in_place, *m_tables);
    auto students = ChosenStudents(true);
    // Nothing chosen: the files of an earlier run stay as they are.
    if (students.empty()) {
        still.reset();
        m_prompts.Error("No records are selected.");
        return;
    }
    // Without installation data the defaults of store::Installation are used and the mail is
    // prepared all the same.
    auto install = store::ReadInstallation(m_state.appDir).value_or(store::Installation{});
    reports::AtbEmailData data;
    try {
        data = reports::WriteAtbEmailFiles(m_state.appDir, *m_tables, students, code,
                                           install.organisation, m_clock.Today());
        // Released as soon as the files are written, because the mismatch message and the email
        // form can stay open as long as the user likes.
        still.reset();
        if (data.mismatch) {
            m_prompts.Error(reports::AtbMismatchMessage(code));
            return;
        }
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
        return;
    }
    std::optional<reports::AtbMail> mail;
    try {
        mail = reports::ComposeAtbMail(m_state.appDir, m_state.setupDir, code, data,
                                       static_cast<int>(students.size()), install.contactEmail);
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
        return;
    }
    // No mail was composed and no exception was thrown, so the handler ends without a message.
    if (!mail) return;
    TEmailForm email(m_state.appDir, m_state.setupDir, m_prompts, this);
    if (!email.Opened()) return;
    email.SetLookupCollege(mail->college);
    email.SetTo(QString::fromStdString(mail->to));
    email.SetCC(QString::fromStdString(mail->cc));
    email.SetSubject(QString::fromStdString(mail->subject));
    for (const auto& file : mail->attachments)
        email.AddAttachment(file);
    email.SetMessage(mail->body);
    // A hook, when set, receives the filled form in place of the modal dialog.
    if (m_emailHook)
        m_emailHook(email);
    else
        email.exec();
}

// OK, Cancel and the close box of a QDialog all pass through here, so the export settings are
// saved whichever way the window is closed. There is no m_panel2 in letter and roster mode or
// after an opening that was given up.
void TLetterForm::done(int result) {
    if (m_panel2) m_panel2->SaveSettings();
    QDialog::done(result);
}

}  // namespace ardmark::forms
