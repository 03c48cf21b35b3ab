/*
 * Two dialogs for the levels of a placement sequence: a small one that edits the texts of one
 * level, and the main window, which lists the levels and the criteria of the current one. m_levels
 * and m_criteria mirror the grids row by row and are read again from the tables after a change,
 * through ShowLevels and ShowCriteria. Child dialogs are started by RunChild, which first saves
 * the check box and rebuilds the criterion table. When the user gives up opening a table,
 * termination is requested and the window closes through the event loop.
 */
#include "placement/forms/ModifyPlacementForm.h"
#include "placement/forms/DialogButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "placement/forms/ModifyConditionForm.h"
#include "store/IniFile.h"

namespace ardmark::forms {

using namespace ardmark::placement;
namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QLatin1String(name));
    // Push buttons in a dialog are auto-default, so Enter could press one of them; this turns that
    // off.
    b->setAutoDefault(false);
    return b;
}

// Cells cannot be edited in place and one whole row is selected at a time, as changes go through
// the buttons and their dialogs.
QTableWidget* Grid(QWidget* parent, const char* name, const QStringList& heads) {
    auto* g = new QTableWidget(0, static_cast<int>(heads.size()), parent);
    g->setObjectName(QLatin1String(name));
    g->setHorizontalHeaderLabels(heads);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->verticalHeader()->setVisible(false);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

// Text number c goes into column c. The row must already exist, so setRowCount comes first; the
// table owns the new items and deletes those they replace.
void SetRow(QTableWidget* g, int row, const std::vector<std::string>& texts) {
    for (std::size_t c = 0; c < texts.size(); ++c)
        g->setItem(row, static_cast<int>(c), new QTableWidgetItem(Q(texts[c])));
}

// "05" from "0.5".
std::string LevelStored(const QString& shown) {
    // Takes the first and third characters, dropping the point. Text of another length gives an
    // empty string, which the OK handler treats as no level chosen.
    std::string s = shown.toStdString();
    return s.size() == 3 ? std::string{s[0], s[2]} : std::string();
}

}  // namespace

// A value in current means an existing level is being modified: its level is shown but locked, and
// just the texts can change. Without it the level list starts with no choice. The dialog stores
// nothing itself.
TAddPlacementLevelForm::TAddPlacementLevelForm(const SequenceKey& seq,
                                               const std::vector<std::string>& levels,
                                               const std::optional<std::string>& current,
                                               const LevelText& text, bool includeName,
                                               Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
    setObjectName(QStringLiteral("TAddPlacementLevelForm"));
    setWindowTitle(current ? QStringLiteral("Modify Placement Level ") + Q(LevelShown(*current)) +
                                 QStringLiteral(" for ") + Q(seq.name)
                           : QStringLiteral("Add Placement Level to ") + Q(seq.name));
    setModal(true);
    m_cbLevel = new QComboBox(this);
    m_cbLevel->setObjectName(QStringLiteral("cbLevel"));
    for (const auto& l : levels)
        m_cbLevel->addItem(Q(l));
    m_cbLevel->setCurrentIndex(current ? m_cbLevel->findText(Q(LevelShown(*current))) : -1);
    m_cbLevel->setEnabled(!current);
    auto* levelLabel = new QLabel(QStringLiteral("Placement &Level:"), this);
    levelLabel->setBuddy(m_cbLevel);

    // Both placement lines share this limit, which depends on the sequence name. The fields are
    // also sized by it at 8 pixels a character, so a limit of 60 would give a minimum width of
    // 480.
    const auto limit = static_cast<int>(PlacementLineLimit(seq.name));
    auto line = [&](const char* name, const std::string& value) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        // Set before the text, so a longer stored line is cut to the limit on loading.
        e->setMaxLength(limit);
        e->setText(Q(value));
        e->setMinimumWidth(limit * 8);
        return e;
    };
    m_edtPlacement = line("edtPlacement", text.placement);
    m_edtComment = line("edtComment", text.comment);
    m_memMessage = new QPlainTextEdit(Q(text.message), this);
    m_memMessage->setObjectName(QStringLiteral("memMessage"));
    // The sequence name stands beside the fields as a label and is not part of what Text returns.
    auto nameLabel = [&](const char* name) {
        auto* l = new QLabel(Q(seq.name + ": "), this);
        l->setObjectName(QLatin1String(name));
        return l;
    };

    auto* grid = new QGridLayout;
    grid->addWidget(levelLabel, 0, 0);
    grid->addWidget(m_cbLevel, 0, 1, Qt::AlignLeft);
    auto* statement = new QLabel(QStringLiteral("Placement &Statement:"), this);
    statement->setBuddy(m_edtPlacement);
    grid->addWidget(statement, 1, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Line 1"), this), 2, 0);
    grid->addWidget(nameLabel("lblName1"), 2, 1, Qt::AlignRight);
    grid->addWidget(m_edtPlacement, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Line 2"), this), 3, 0);
    grid->addWidget(nameLabel("lblName2"), 3, 1, Qt::AlignRight);
    grid->addWidget(m_edtComment, 3, 2);
    auto* messageLabel = new QLabel(QStringLiteral("Placement &Message:"), this);
    messageLabel->setBuddy(m_memMessage);
    grid->addWidget(messageLabel, 4, 0, 1, 3);
    auto* nameMsg = nameLabel("lblNameMsg");
    // The name in front of the message follows the main window's check box; the labels of the two
    // lines are shown either way.
    nameMsg->setVisible(includeName);
    grid->addWidget(nameMsg, 5, 1, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(m_memMessage, 5, 2);

    auto* buttons = OkCancelButtons(this, &TAddPlacementLevelForm::btnOKClick);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

// The level in its stored two-character form, or an empty string while none is chosen.
std::string TAddPlacementLevelForm::Level() const {
    return m_cbLevel->currentIndex() < 0 ? std::string() : LevelStored(m_cbLevel->currentText());
}

LevelText TAddPlacementLevelForm::Text() const {
    // Filled by position as placement, comment, message, the same order btnAddLClick uses when it
    // loads a level.
    return {m_edtPlacement->text().toStdString(), m_edtComment->text().toStdString(),
            m_memMessage->toPlainText().toStdString()};
}

// Checks just the choice of level; the texts may be empty. After acceptance the caller reads Level
// and Text and does the saving, so a failed save is reported once this dialog has closed.
void TAddPlacementLevelForm::btnOKClick() {
    if (Level().empty()) {
        m_prompts.Error("You must select a placement level.");
        m_cbLevel->setFocus();
        return;
    }
    accept();
}

// Builds the window, restores the check box and shows the first data before the window runs. The
// prompts are held by reference and must outlive it. m_run starts out as a plain exec() and is
// what RunChild uses to run a child dialog.
TModifyPlacementForm::TModifyPlacementForm(const fs::path& root, int period,
                                           const fs::path& setupDir, SequenceKey seq,
                                           Prompts& prompts, QWidget* parent)
    : QDialog(parent),
      m_root(root),
      m_period(period),
      m_setupDir(setupDir),
      m_seq(std::move(seq)),
      m_prompts(prompts),
      m_run([](QDialog& d) { return d.exec(); }) {
    setObjectName(QStringLiteral("TModifyPlacementForm"));
    setWindowTitle(QStringLiteral("Placement Levels for:") + QLatin1Char(' ') + Q(m_seq.name));
    setModal(true);

    m_tblLevels =
        Grid(this, "wwDBGrid1",
             {QStringLiteral("Level"), QStringLiteral("Code"), QStringLiteral("Placement - Line 1"),
              QStringLiteral("Placement - Line 2"), QStringLiteral("Sequence Name")});
    m_tblLevels->setColumnWidth(0, 50);
    m_tblLevels->setColumnWidth(1, 60);
    m_tblLevels->setColumnWidth(2, 220);
    m_tblLevels->setColumnWidth(3, 220);
    m_tblCriteria = Grid(this, "wwDBGrid2", {QStringLiteral("Criteria")});
    m_lblCode = new QLabel(this);
    m_lblCode->setObjectName(QStringLiteral("lblCode"));
    m_memMessage = new QPlainTextEdit(this);
    m_memMessage->setObjectName(QStringLiteral("memMessage"));
    m_memMessage->setReadOnly(true);
    m_memMessage->setMaximumHeight(90);
    m_chkIncludeName = new QCheckBox(QStringLiteral("&Include Sequence Name"), this);
    m_chkIncludeName->setObjectName(QStringLiteral("chkIncludeName"));

    m_btnAddL = Button(this, "btnAddL", "&Add");
    m_btnModifyL = Button(this, "btnModifyL", "&Modify");
    m_btnDeleteL = Button(this, "btnDeleteL", "D&elete");
    m_btnAddC = Button(this, "btnAddC", "A&dd");
    m_btnModifyC = Button(this, "btnModifyC", "M&odify");
    m_btnDeleteC = Button(this, "btnDeleteC", "De&lete");
    m_btnUpC = Button(this, "btnUpC", "U&p");
    m_btnDownC = Button(this, "btnDownC", "Dow&n");
    m_btnCheckLogic = Button(this, "btnCheckLogic", "C&heck Logic");
    m_btnShowSQL = Button(this, "btnShowSQL", "&Show SQL");
    auto* close = Button(this, "btnClose", "&Close");

    auto* levelBox = new QGroupBox(QStringLiteral("Placement Levels"), this);
    auto* levelRow = new QHBoxLayout(levelBox);
    levelRow->addWidget(m_tblLevels, 1);
    auto* levelButtons = new QVBoxLayout;
    for (auto* b : {m_btnAddL, m_btnModifyL, m_btnDeleteL})
        levelButtons->addWidget(b);
    levelButtons->addStretch();
    levelRow->addLayout(levelButtons);

    auto* criteriaBox = new QGroupBox(QStringLiteral("Criteria for Level"), this);
    auto* criteriaRow = new QHBoxLayout(criteriaBox);
    criteriaRow->addWidget(m_tblCriteria, 1);
    auto* criteriaButtons = new QGridLayout;
    criteriaButtons->addWidget(m_btnAddC, 0, 0);
    criteriaButtons->addWidget(m_btnUpC, 0, 1);
    criteriaButtons->addWidget(m_btnModifyC, 1, 0);
    criteriaButtons->addWidget(m_btnDownC, 1, 1);
    criteriaButtons->addWidget(m_btnDeleteC, 2, 0);
    criteriaButtons->addWidget(m_btnCheckLogic, 3, 0, 1, 2);
    criteriaButtons->addWidget(m_btnShowSQL, 4, 0, 1, 2);
    // The empty row below the buttons takes the spare height and keeps them together at the top.
    criteriaButtons->setRowStretch(5, 1);
    criteriaRow->addLayout(criteriaButtons);

    auto* messageHead = new QHBoxLayout;
    messageHead->addWidget(new QLabel(QStringLiteral("Placement Message for Level:"), this));
    messageHead->addWidget(m_lblCode);
    messageHead->addStretch();

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_chkIncludeName);
    bottom->addStretch();
    bottom->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(levelBox, 2);
    layout->addLayout(messageHead);
    layout->addWidget(m_memMessage);
    layout->addWidget(criteriaBox, 3);
    layout->addLayout(bottom);
    resize(900, 600);

    // The tag tells the shared handlers what to do: 2 adds a row, 1 modifies the current one.
    connect(m_btnAddL, &QPushButton::clicked, this, [this] { btnAddLClick(2); });
    connect(m_btnModifyL, &QPushButton::clicked, this, [this] { btnAddLClick(1); });
    connect(m_btnDeleteL, &QPushButton::clicked, this, [this] { btnDeleteLClick(); });
    connect(m_btnAddC, &QPushButton::clicked, this, [this] { btnAddCClick(2); });
    connect(m_btnModifyC, &QPushButton::clicked, this, [this] { btnAddCClick(1); });
    connect(m_btnDeleteC, &QPushButton::clicked, this, [this] { btnDeleteCClick(); });
    connect(m_btnUpC, &QPushButton::clicked, this, [this] { btnUpCClick(); });
    connect(m_btnDownC, &QPushButton::clicked, this, [this] { btnDownCClick(); });
    // Here the tag picks the output: 1 gives the verdict of the logic check, 2 the SQL of the
    // level.
    connect(m_btnCheckLogic, &QPushButton::clicked, this, [this] { btnCheckLogicClick(1); });
    connect(m_btnShowSQL, &QPushButton::clicked, this, [this] { btnCheckLogicClick(2); });
    // Accepting goes through done(), as do Escape and the window's close button by way of
    // reject(), so the closing work is done on those paths too.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_chkIncludeName, &QCheckBox::toggled, this, [this] { ShowMessage(); });

    // If this ticks the box, the toggled signal runs ShowMessage before any level is read;
    // CurrentLevel is -1 then and the message is just cleared.
    m_chkIncludeName->setChecked(store::IniFile(m_root / store::inikeys::ArdmarkIni)
                                     .ReadBool(store::inikeys::IncludeSequenceName));
    // Has to come before ShowLevels: if the user gives up a table there, EndProgram sets it back
    // to false.
    m_opened = true;
    try {
        ShowLevels(std::nullopt);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
    connect(m_tblLevels, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previous) {
                // Moving between cells of one row also raises this signal; the criteria are read
                // again when the row itself changes.
                if (row == previous) return;
                // An exception must not leave a slot, since Qt does not carry it through the event
                // loop.
                try {
                    ShowCriteria(std::nullopt);
                } catch (const store::GaveUpOpening&) {
                    GaveUp();
                }
            });
    // ShowCriteria blocks this signal while it fills the grid and calls UpdateButtons itself.
    connect(m_tblCriteria, &QTableWidget::currentCellChanged, this, [this] { UpdateButtons(); });
}

// An index into m_levels, or -1. The upper bound guards against a grid row that has no entry in
// the vector; callers test for a negative result before indexing.
int TModifyPlacementForm::CurrentLevel() const {
    int row = m_tblLevels->currentRow();
    return row >= 0 && row < static_cast<int>(m_levels.size()) ? row : -1;
}

int TModifyPlacementForm::CurrentCriterion() const {
    int row = m_tblCriteria->currentRow();
    return row >= 0 && row < static_cast<int>(m_criteria.size()) ? row : -1;
}

// Goes through the grid, so a change of row also loads that level's criteria by way of the
// connected signal.
void TModifyPlacementForm::SelectLevel(int row) {
    m_tblLevels->setCurrentCell(row, 0);
}

void TModifyPlacementForm::SelectCriterion(int row) {
    m_tblCriteria->setCurrentCell(row, 0);
}

QString TModifyPlacementForm::MessageText() const {
    return m_memMessage->toPlainText();
}

// Reads the levels again and picks the current row: the record numbered keep if it is still there,
// otherwise fallbackRow, moved up to the last row when the list has become shorter.
void TModifyPlacementForm::ShowLevels(std::optional<std::int64_t> keep, int fallbackRow) {
    m_levels = ReadLevels(m_setupDir, m_seq.Code(), m_prompts);
    // After the last of five rows is deleted, fallbackRow is 4 and four levels remain, so row
    // becomes 3. With no levels left it becomes -1, which means no current row.
    int row = std::min(fallbackRow, static_cast<int>(m_levels.size()) - 1);
    {
        // Filling and selecting would otherwise trigger the row handler and read the criteria
        // along the way; they are read once, after the block.
        QSignalBlocker block(m_tblLevels);
        m_tblLevels->setRowCount(static_cast<int>(m_levels.size()));
        for (std::size_t i = 0; i < m_levels.size(); ++i) {
            const auto& l = m_levels[i].row;
            SetRow(m_tblLevels, static_cast<int>(i),
                   {LevelShown(l.level), l.code, l.placement, l.comment, l.subjectName});
            if (keep && m_levels[i].recNo == *keep) row = static_cast<int>(i);
        }
        m_tblLevels->setCurrentCell(row, 0);
    }
    ShowCriteria(std::nullopt);
}

void TModifyPlacementForm::ShowCriteria(std::optional<std::int64_t> keep, int fallbackRow) {
    // Emptied first, so that without a current level the grid and the criteria buttons come out
    // empty and disabled rather than showing the previous level.
    m_criteria.clear();
    int level = CurrentLevel();
    if (level >= 0)
        m_criteria =
            ReadCriteria(m_setupDir, m_levels[static_cast<std::size_t>(level)].row.code, m_prompts);
    // The same choice of row as in ShowLevels: the kept record if found, otherwise the old
    // position within the new length.
    int row = std::min(fallbackRow, static_cast<int>(m_criteria.size()) - 1);
    {
        QSignalBlocker block(m_tblCriteria);
        m_tblCriteria->setRowCount(static_cast<int>(m_criteria.size()));
        for (std::size_t i = 0; i < m_criteria.size(); ++i) {
            SetRow(m_tblCriteria, static_cast<int>(i), {m_criteria[i].row.condition});
            if (keep && m_criteria[i].recNo == *keep) row = static_cast<int>(i);
        }
        m_tblCriteria->setCurrentCell(row, 0);
    }
    // The signals were blocked, so the message and the buttons are brought up to date here by
    // hand.
    ShowMessage();
    UpdateButtons();
}

void TModifyPlacementForm::ShowMessage() {
    int level = CurrentLevel();
    if (level < 0) {
        m_lblCode->clear();
        m_memMessage->clear();
        return;
    }
    const auto& l = m_levels[static_cast<std::size_t>(level)].row;
    m_lblCode->setText(Q(l.code));
    // The name is added for display and l.message stays unchanged: with the box ticked, sequence
    // ENGLISH and message "See an adviser" show as "ENGLISH: See an adviser".
    std::string prefix = m_chkIncludeName->isChecked() ? m_seq.name + ": " : std::string();
    m_memMessage->setPlainText(Q(prefix + l.message));
}

// Goes by whether the lists have rows, not by the selection, which is why the handlers still check
// for a current row.
void TModifyPlacementForm::UpdateButtons() {
    const bool levels = !m_levels.empty();
    const bool criteria = !m_criteria.empty();
    m_btnModifyL->setEnabled(levels);
    m_btnDeleteL->setEnabled(levels);
    // A criterion belongs to a level: without one there is nothing to add it to.
    m_btnAddC->setEnabled(levels);
    for (auto* b :
         {m_btnModifyC, m_btnDeleteC, m_btnUpC, m_btnDownC, m_btnCheckLogic, m_btnShowSQL})
        b->setEnabled(criteria);
}

// Returns the dialog's result code. Child dialogs that edit a level or a criterion are both
// started here, so the state is saved before they open.
int TModifyPlacementForm::RunChild(QDialog& dialog) {
    Deactivate();  // the dialog over this one takes the activation
    return m_run(dialog);
}

// Saves the state of the window before a child dialog opens and when the window closes. A table
// given up is handled here and does not reach the caller as an exception, because done() has no
// handler for it.
void TModifyPlacementForm::Deactivate() {
    store::IniFile ini(m_root / store::inikeys::ArdmarkIni);
    ini.WriteBool(store::inikeys::IncludeSequenceName, m_chkIncludeName->isChecked());
    // The file is left alone when the setting is unchanged.
    if (ini.IsModified()) ini.UpdateFile();
    try {
        RebuildCriterionTable(m_setupDir, m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        EndProgram();
    }
}

// Prepares the texts for a new or an existing level, runs the dialog and saves after it is
// accepted. The grid is read again even if the save failed, so it shows what is stored.
void TModifyPlacementForm::btnAddLClick(int tag) {
    const bool adding = tag == 2;
    int current = CurrentLevel();
    if (!adding && current < 0) return;
    std::vector<std::string> offered;
    std::optional<std::string> chosen;
    LevelText text;
    std::int64_t recNo = 0;
    if (adding) {
        offered = FreeLevels(m_levels);
    } else {
        const auto& l = m_levels[static_cast<std::size_t>(current)];
        // Called with no taken levels, because the dialog must find the level being modified in
        // its list in order to show it.
        offered = FreeLevels({});
        chosen = l.row.level;
        text = {l.row.placement, l.row.comment, l.row.message};
        recNo = l.recNo;
    }
    TAddPlacementLevelForm dialog(m_seq, offered, chosen, text, m_chkIncludeName->isChecked(),
                                  m_prompts, this);
    if (RunChild(dialog) != QDialog::Accepted) return;  // the row that was current stays
    try {
        try {
            if (adding)
                AddLevel(m_setupDir, m_seq, dialog.Level(), dialog.Text(), m_prompts);
            else
                ModifyLevel(m_setupDir, recNo, m_seq.name, dialog.Text(), m_prompts);
        } catch (const std::exception& e) {
            // A failed save is reported and the handler goes on to refresh the grid.
            m_prompts.Error(e.what());
        }
        if (adding) {
            // The new level becomes the current one.
            for (const auto& l : ReadLevels(m_setupDir, m_seq.Code(), m_prompts))
                if (l.row.code == m_seq.Code() + dialog.Level()) recNo = l.recNo;
        }
        ShowLevels(recNo, current);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
}

void TModifyPlacementForm::btnDeleteLClick() {
    int current = CurrentLevel();
    if (current < 0) return;
    if (!m_prompts.ConfirmDelete("Delete Placement Level?")) return;
    try {
        try {
            DeleteLevel(m_setupDir, m_levels[static_cast<std::size_t>(current)].recNo, m_prompts);
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
        // The old row number now belongs to the level that followed the deleted one, so that one
        // becomes current, or the last level if the bottom row was deleted.
        ShowLevels(std::nullopt, current);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
}

// Adds or modifies a criterion of the current level. Unlike with levels, the save runs while the
// dialog is still open, through the saver, so a rejected input can be corrected in place.
void TModifyPlacementForm::btnAddCClick(int tag) {
    const bool adding = tag == 2;
    int level = CurrentLevel();
    int current = CurrentCriterion();
    if (level < 0 || (!adding && current < 0)) return;
    // The catalogue is built afresh for each criterion, from the tests of this period.
    std::optional<std::vector<Variable>> catalogue;
    try {
        catalogue = LoadCatalogue(m_root, m_prompts, m_period);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
        return;
    }
    const std::string code = m_levels[static_cast<std::size_t>(level)].row.code;
    CriterionInput initial;
    // The record number of the criterion being modified, or of the new one once AddCriterion has
    // returned it; it decides which row is selected afterwards.
    std::optional<std::int64_t> saved;
    if (!adding) {
        saved = m_criteria[static_cast<std::size_t>(current)].recNo;
        initial = InputOf(m_criteria[static_cast<std::size_t>(current)].row, *catalogue);
    } else {
        initial.connect.clear();
    }
    // Called by the criterion dialog on OK: a table given up lets the dialog close, then this
    // window closes.
    bool gaveUp = false;
    // Captures the locals by reference, which holds because the dialog runs and ends within this
    // function. The dialog gets its own copy of the catalogue, and the saver goes on using the one
    // here. Returning false keeps the dialog open with the input intact.
    auto saver = [&](const CriterionInput& in) {
        try {
            if (adding)
                saved = AddCriterion(m_setupDir, code, in, *catalogue, m_prompts);
            else
                ModifyCriterion(m_setupDir, *saved, in, *catalogue, m_prompts);
            return true;
        } catch (const store::GaveUpOpening&) {
            m_prompts.RequestTerminate();
            gaveUp = true;
            return true;
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
            return false;
        }
    };
    TModifyConditionForm dialog(*catalogue, initial, !adding, saver, m_prompts, this);
    if (RunChild(dialog) != QDialog::Accepted) return;  // the row that was current stays
    if (gaveUp) {
        // The saver has already requested termination, so what is left is to close this window.
        EndProgram();
        return;
    }
    try {
        // Selects the saved record wherever it now stands in the list, or the former row if it is
        // not found.
        ShowCriteria(saved, current);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
}

void TModifyPlacementForm::btnDeleteCClick() {
    int current = CurrentCriterion();
    if (current < 0) return;
    if (!m_prompts.ConfirmDelete("Delete Condition?")) return;
    try {
        try {
            DeleteCriterion(m_setupDir, m_criteria[static_cast<std::size_t>(current)].recNo,
                            m_prompts);
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
        // As with levels, the criterion after the deleted one moves into its row and becomes
        // current.
        ShowCriteria(std::nullopt, current);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
}

void TModifyPlacementForm::btnUpCClick() {
    MoveCurrentCriterion(-1);
}

void TModifyPlacementForm::btnDownCClick() {
    MoveCurrentCriterion(+1);
}

// Works on the stored criteria of the current level, so what is judged or shown is the saved
// state. The result is shown in one message whose kind comes with the verdict.
void TModifyPlacementForm::btnCheckLogicClick(int tag) {
    int level = CurrentLevel();
    if (level < 0) return;
    const std::string code = m_levels[static_cast<std::size_t>(level)].row.code;
    LogicVerdict verdict;
    try {
        verdict = tag == 1 ? CheckLevelLogic(m_setupDir, code, m_prompts)
                           : ShowLevelSql(m_setupDir, code, m_prompts);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
        return;
    }
    m_prompts.Show(verdict.kind, verdict.text, {ardmark::Button::OK});
}

// Closes the window without requesting termination, which the callers have done beforehand. A
// direct reject before exec() would be lost, as exec() would open the window all the same.
void TModifyPlacementForm::EndProgram() {
    m_opened = false;
    // Queued: this may run before exec() or inside a handler.
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

// The flag is also what makes done() skip Deactivate, which would otherwise go back to the tables
// the user has just given up.
void TModifyPlacementForm::GaveUp() {
    m_prompts.RequestTerminate();
    EndProgram();
}

// Takes -1 for up and +1 for down. The move is made in the tables; ShowCriteria then looks for the
// same record number and selects it in whichever row it now stands.
void TModifyPlacementForm::MoveCurrentCriterion(int direction) {
    int current = CurrentCriterion();
    if (current < 0) return;
    auto recNo = m_criteria[static_cast<std::size_t>(current)].recNo;
    try {
        try {
            MoveCriterion(m_setupDir, recNo, direction, m_prompts);
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
        ShowCriteria(recNo, current);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
}

void TModifyPlacementForm::done(int result) {
    // Runs before the base class ends the dialog, so the setting is saved and the criterion table
    // rebuilt by the time exec() returns. It is left out once termination has been requested.
    if (!m_prompts.TerminateRequested()) Deactivate();
    QDialog::done(result);
}

}  // namespace ardmark::forms
