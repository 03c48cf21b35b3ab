/*
 * Lets the user keep the placement sequences of a testing period: list, add, rename, delete,
 * print, and open the levels of one. Choosing a period gives a setup directory, from which
 * ShowSequences fills m_sequences and the grid in the same order; the button handlers take their
 * sequence from that list through Current() and read it again after a change. The small add dialog
 * only collects and checks input, and its opener does the storing. When the user gives up opening
 * a table, a termination request goes to the shared Prompts object and the list dialog closes
 * itself.
 */
#include "placement/forms/PlacementSequencesForm.h"
#include "placement/forms/DialogButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "placement/SequenceReport.h"
#include "reports/forms/PreviewForm.h"
#include "store/IniFile.h"

namespace ardmark::forms {

using namespace ardmark::placement;
namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Serves both adding and renaming. With `existing` given, subject and letter are shown but locked,
// so only the name can change; without it, the lists start with nothing chosen.
TAddSequenceForm::TAddSequenceForm(const fs::path& root, const std::optional<SequenceRow>& existing,
                                   Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_root(root), m_prompts(prompts) {
    setObjectName(QStringLiteral("TAddSequenceForm"));
    setWindowTitle(QStringLiteral("Add Placement Sequence"));
    setModal(true);
    m_cbSubject = new QComboBox(this);
    m_cbSubject->setObjectName(QStringLiteral("cbSubject"));
    for (const char* s : kSubjects)
        m_cbSubject->addItem(QString::fromUtf8(s));
    m_cbSequence = new QComboBox(this);
    m_cbSequence->setObjectName(QStringLiteral("cbSequence"));
    for (const char* s : kSequenceLetters)
        m_cbSequence->addItem(QString::fromUtf8(s));
    m_edtName = new QLineEdit(this);
    m_edtName->setObjectName(QStringLiteral("edtName"));
    m_edtName->setMaxLength(static_cast<int>(kSequenceNameLength));
    m_edtName->setMinimumWidth(200);
    m_chkUpperCase = new QCheckBox(QStringLiteral("&Use Upper Case"), this);
    m_chkUpperCase->setObjectName(QStringLiteral("chkUpperCase"));
    // The tick starts from the setting stored in the ini file under the root; btnOKClick writes it
    // back, so a cancelled dialog leaves the setting alone.
    m_chkUpperCase->setChecked(store::IniFile(m_root / store::inikeys::ArdmarkIni)
                                   .ReadBool(store::inikeys::UpperCaseSequenceName));
    if (existing) {
        m_cbSubject->setCurrentText(Q(existing->subject));
        m_cbSequence->setCurrentText(Q(existing->sequence));
        m_cbSubject->setEnabled(false);
        m_cbSequence->setEnabled(false);
        // A stored name appears as it was saved, even with the box ticked, because setText does
        // not emit textEdited. Name() still returns it in upper case then.
        m_edtName->setText(Q(existing->name));
    } else {
        // Index -1 makes Subject() and Letter() return empty strings, which btnOKClick refuses, so
        // the user has to choose both.
        m_cbSubject->setCurrentIndex(-1);
        m_cbSequence->setCurrentIndex(-1);
    }
    // While ticked, the name is typed in upper case.
    auto upper = [this] {
        if (!m_chkUpperCase->isChecked()) return;
        int at = m_edtName->cursorPosition();
        QString up = m_edtName->text().toUpper();
        if (up != m_edtName->text()) {
            // Upper case can be longer than what was typed, as a sharp s becomes SS, hence the cut
            // to the allowed length. setText emits textChanged but not textEdited, so this does
            // not call itself, and it moves the cursor to the end, so the saved position is put
            // back to let typing go on in mid-word.
            m_edtName->setText(up.left(static_cast<int>(kSequenceNameLength)));
            m_edtName->setCursorPosition(at);
        }
    };
    connect(m_edtName, &QLineEdit::textEdited, this, upper);
    connect(m_chkUpperCase, &QCheckBox::toggled, this, upper);

    auto* form = new QFormLayout;
    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setBuddy(buddy);
        return l;
    };
    form->addRow(label("&Subject:", m_cbSubject), m_cbSubject);
    form->addRow(label("Se&quence:", m_cbSequence), m_cbSequence);
    form->addRow(label("Sequence &Name", m_edtName), m_edtName);
    form->addRow(QString(), m_chkUpperCase);
    auto* buttons = OkCancelButtons(this, &TAddSequenceForm::btnOKClick);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

std::string TAddSequenceForm::Subject() const {
    return m_cbSubject->currentIndex() < 0 ? std::string()
                                           : m_cbSubject->currentText().toStdString();
}

std::string TAddSequenceForm::Letter() const {
    return m_cbSequence->currentIndex() < 0 ? std::string()
                                            : m_cbSequence->currentText().toStdString();
}

std::string TAddSequenceForm::Name() const {
    QString name = m_edtName->text();
    // Converts again on reading, which covers a name that was filled in by code and never edited.
    if (m_chkUpperCase->isChecked()) name = name.toUpper();
    return name.toStdString();
}

// Checks subject, letter and name in that order and stops at the first one missing, with the focus
// on its field and the dialog still open. The setting is saved only once all three are present.
void TAddSequenceForm::btnOKClick() {
    if (Subject().empty()) {
        m_prompts.Error("You must select a subject area.");
        m_cbSubject->setFocus();
        return;
    }
    if (Letter().empty()) {
        m_prompts.Error("You must select a sequence letter.");
        m_cbSequence->setFocus();
        return;
    }
    if (Name().empty()) {
        m_prompts.Error("You may not leave the sequence name blank.");
        m_edtName->setFocus();
        return;
    }
    store::IniFile ini(m_root / store::inikeys::ArdmarkIni);
    ini.WriteBool(store::inikeys::UpperCaseSequenceName, m_chkUpperCase->isChecked());
    if (ini.IsModified()) ini.UpdateFile();
    accept();
}

// Builds the widgets, then loads the periods and the first list. If the user gives up while the
// periods are read, it returns before m_opened is set to true and before any sequence is read.
// Child dialogs go through m_run, which by default executes them modally.
TPlacementSequencesForm::TPlacementSequencesForm(const fs::path& root, Prompts& prompts,
                                                 const Clock& clock, QWidget* parent)
    : QDialog(parent), m_root(root), m_prompts(prompts), m_clock(clock), m_run([](QDialog& d) {
          return d.exec();
      }) {
    setObjectName(QStringLiteral("TPlacementSequencesForm"));
    setWindowTitle(QStringLiteral("Placement Sequences"));
    setModal(true);

    m_cbTP = new QComboBox(this);
    m_cbTP->setObjectName(QStringLiteral("cbTP"));
    m_cbTP->setMinimumWidth(220);
    auto* tpLabel = new QLabel(QStringLiteral("Testing Period:"), this);
    tpLabel->setBuddy(m_cbTP);
    auto* top = new QHBoxLayout;
    top->addWidget(tpLabel);
    top->addWidget(m_cbTP);
    top->addStretch();

    m_grid = new QTableWidget(0, 3, this);
    m_grid->setObjectName(QStringLiteral("wwDBGrid1"));
    m_grid->setHorizontalHeaderLabels(
        {QStringLiteral("Subject"), QStringLiteral("Sequence"), QStringLiteral("Sequence Name")});
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->setVisible(false);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setColumnWidth(0, 100);
    m_grid->setColumnWidth(1, 80);

    auto button = [this](const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QLatin1String(name));
        // An auto-default button takes over the Enter key when it has the focus. With that off,
        // Enter outside a button stays with m_btnLevels, the default set below.
        b->setAutoDefault(false);
        return b;
    };
    m_btnAdd = button("btnAdd", "&Add Sequence");
    m_btnAdd->setProperty("tag", 1);
    m_btnEdit = button("btnEdit", "&Edit Sequence Name");
    m_btnEdit->setProperty("tag", 2);
    m_btnDelete = button("btnDelete", "&Delete Sequence");
    m_btnView = button("btnView", "&View Sequence");
    m_btnLevels = button("btnLevels", "&Placement Levels ");
    m_btnLevels->setDefault(true);
    auto* close = button("btnClose", "&Close");
    auto* side = new QVBoxLayout;
    for (auto* b : {m_btnAdd, m_btnEdit, m_btnDelete, m_btnView, m_btnLevels})
        side->addWidget(b);
    side->addStretch();
    side->addWidget(close);
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_grid, 1);
    middle->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle);
    resize(560, 320);

    connect(m_btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(1); });
    connect(m_btnEdit, &QPushButton::clicked, this, [this] { btnAddClick(2); });
    connect(m_btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(m_btnView, &QPushButton::clicked, this, [this] { btnViewClick(); });
    connect(m_btnLevels, &QPushButton::clicked, this, [this] { btnLevelsClick(); });
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this] { btnLevelsClick(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    try {
        m_periods = PeriodsByNumber(m_root, m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();  // the dialog is not shown
        return;
    }
    for (const auto& p : m_periods)
        m_cbTP->addItem(Q(p.label));
    // Set before the change signal is connected, so that the list is loaded once, by the direct
    // call to cbTPChange below, and not twice.
    m_cbTP->setCurrentIndex(CurrentPeriodIndex(m_root, m_periods));
    connect(m_cbTP, &QComboBox::currentIndexChanged, this, [this] { cbTPChange(); });
    // Has to come before cbTPChange: a give-up during that first load sets m_opened back to false
    // through EndProgram, and setting it afterwards would hide this.
    m_opened = true;
    cbTPChange();
}

// The combo box entries were added in the order of m_periods, so the index serves both. An empty
// path means that no period is chosen; ShowSequences, UpdateButtons and btnAddClick test for it.
fs::path TPlacementSequencesForm::SetupDir() const {
    int i = m_cbTP->currentIndex();
    if (i < 0 || i >= static_cast<int>(m_periods.size())) return {};
    return store::PeriodSetupDir(m_root, m_periods[static_cast<std::size_t>(i)].number);
}

void TPlacementSequencesForm::cbTPChange() {
    try {
        ShowSequences(0);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
}

void TPlacementSequencesForm::ShowSequences(int row) {
    // Emptied before reading: if ReadSequences throws, old rows may still stand in the grid, but
    // Current() finds no entry for them and the handlers do nothing.
    m_sequences.clear();
    fs::path setup = SetupDir();
    if (!setup.empty()) m_sequences = ReadSequences(setup, m_prompts);
    m_grid->setRowCount(static_cast<int>(m_sequences.size()));
    for (std::size_t i = 0; i < m_sequences.size(); ++i) {
        const auto& s = m_sequences[i].row;
        int r = static_cast<int>(i);
        m_grid->setItem(r, 0, new QTableWidgetItem(Q(s.subject)));
        m_grid->setItem(r, 1, new QTableWidgetItem(Q(s.sequence)));
        m_grid->setItem(r, 2, new QTableWidgetItem(Q(s.name)));
    }
    // Keeps the selection inside the new list. After deleting the last of three rows, row 2
    // becomes min(2, 1) = 1; with an empty list the result is -1, which leaves no current row.
    m_grid->setCurrentCell(std::min(row, static_cast<int>(m_sequences.size()) - 1), 0);
    UpdateButtons();
}

void TPlacementSequencesForm::UpdateButtons() {
    const bool rows = !m_sequences.empty();
    for (auto* b : {m_btnEdit, m_btnDelete, m_btnView, m_btnLevels})
        b->setEnabled(rows);
    m_btnAdd->setEnabled(!SetupDir().empty());
}

// Relies on grid row i showing m_sequences[i], so the grid must not be sorted on its own. It
// returns a copy, which stays usable after ShowSequences has replaced the list.
std::optional<StoredSequence> TPlacementSequencesForm::Current() const {
    int row = m_grid->currentRow();
    if (row < 0 || row >= static_cast<int>(m_sequences.size())) return std::nullopt;
    return m_sequences[static_cast<std::size_t>(row)];
}

// Tag 1 adds a sequence and tag 2 renames the current one, found by its record number.
void TPlacementSequencesForm::btnAddClick(int tag) {
    fs::path setup = SetupDir();
    if (setup.empty()) return;
    auto current = Current();
    const bool editing = tag == 2;
    if (editing && !current) return;
    TAddSequenceForm dialog(m_root, editing ? std::optional(current->row) : std::nullopt, m_prompts,
                            this);
    if (m_run(dialog) != QDialog::Accepted) return;
    int row = m_grid->currentRow();
    try {
        // The inner handler shows an ordinary failure and lets the list be read again; the outer
        // one ends the dialog when a table is given up. This needs GaveUpOpening not to derive
        // from std::exception, or the inner handler would take it.
        try {
            if (editing)
                RenameSequence(setup, current->recNo, dialog.Name(), m_prompts);
            else
                AddSequence(setup, dialog.Subject(), dialog.Letter(), dialog.Name(), m_prompts);
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
        ShowSequences(std::max(row, 0));
    } catch (const store::GaveUpOpening&) {
        GaveUp();
        return;
    }
    if (!editing) {
        // The new row becomes the current one.
        auto code = dialog.Subject().substr(0, 1) + dialog.Letter();
        // Matches the code, which is the first letter of the subject plus the sequence letter
        // (subject "Math" and letter "B" give "MB"), together with the name. Searching from the
        // end picks the last of several equal rows; without a match the row set by ShowSequences
        // stays current.
        for (std::size_t i = m_sequences.size(); i-- > 0;)
            if (m_sequences[i].row.seqCode == code && m_sequences[i].row.name == dialog.Name()) {
                m_grid->setCurrentCell(static_cast<int>(i), 0);
                break;
            }
    }
}

void TPlacementSequencesForm::btnDeleteClick() {
    auto current = Current();
    if (!current) return;
    fs::path setup = SetupDir();
    try {
        try {
            // The question is built from the stored record, so this step can already fail or be
            // given up, and is covered by the same handlers as the deletion. A refusal returns
            // without reading the list again.
            if (!m_prompts.ConfirmDelete(DeleteSequenceQuestion(setup, current->recNo, m_prompts)))
                return;
            DeleteSequence(setup, current->recNo, m_prompts);
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
        // The grid has not been touched since the deletion, so this is still the deleted row's
        // position, and the sequence that followed it becomes current.
        ShowSequences(m_grid->currentRow());
    } catch (const store::GaveUpOpening&) {
        GaveUp();
    }
}

void TPlacementSequencesForm::btnViewClick() {
    auto current = Current();
    if (!current) return;
    SequenceKey key{current->row.subject, current->row.sequence, current->row.name};
    SequenceReportData data;
    try {
        data = ReadSequenceReport(SetupDir(), key, m_prompts);
    } catch (const store::GaveUpOpening&) {
        GaveUp();
        return;
    }
    if (data.levels.empty()) {
        m_prompts.Information(kNoLevelsToPrint);
        return;
    }
    auto content = BuildSequenceReport(data, m_clock.Now());
    // A sink, when set, receives the finished report in place of the preview window.
    if (m_sink)
        m_sink(content);
    else
        ShowReportPreview(std::move(content), this);
}

void TPlacementSequencesForm::btnLevelsClick() {
    auto current = Current();
    if (!current) return;
    // The index needs no check here: rows exist only when a period is chosen, since ShowSequences
    // reads nothing without a setup directory, and Current() has just found one.
    int period = m_periods[static_cast<std::size_t>(m_cbTP->currentIndex())].number;
    TModifyPlacementForm dialog(m_root, period, SetupDir(),
                                {current->row.subject, current->row.sequence, current->row.name},
                                m_prompts, this);
    // Passes the runner on, so that dialogs opened from the levels dialog are run in the same way
    // as this one's.
    dialog.SetDialogRunner(m_run);
    if (dialog.Opened()) m_run(dialog);
    // Asked whether or not the levels dialog was run, so a termination requested while it was
    // being built closes this dialog too.
    if (m_prompts.TerminateRequested()) EndProgram();
}

void TPlacementSequencesForm::EndProgram() {
    m_opened = false;
    // Queued, so the reject happens only when control is back in the event loop. The calling
    // handler can finish first, and a call made during the constructor does not try to close a
    // dialog that is not yet running.
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

void TPlacementSequencesForm::GaveUp() {
    m_prompts.RequestTerminate();
    EndProgram();
}

}  // namespace ardmark::forms
