/*
 * Lets the user list, add, modify, delete and evaluate testing periods and install set-up files
 * into them. The main dialog keeps the periods in m_periods; a grid row and an index in either
 * choice box both point into that list. Add, Modify and Delete do their table work inside Change,
 * then Reload replaces the list and Fill rebuilds the widgets. Rows and choices therefore have to
 * be saved before Reload. The current and default choices live in the boxes until done writes them
 * out as the dialog closes.
 */
#include "periods/forms/TestingPeriodsForm.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "reports/forms/WindowLook.h"
#include "store/IniFile.h"

namespace ardmark::forms {

namespace {

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

QPushButton* NamedButton(const char* text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Expects a date that is set; the edit dialog puts today in place of an empty one before calling
// this.
QDate ToQDate(const store::Date& d) {
    return QDate(d.Year(), static_cast<int>(d.Month()), static_cast<int>(d.Day()));
}

QDateEdit* DatePicker(const char* name, QWidget* parent) {
    auto* e = new QDateEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setDisplayFormat(QStringLiteral("MM/dd/yyyy"));
    e->setCalendarPopup(true);
    return e;
}

}  // namespace

// A null period means adding: the free numbers are offered and both dates start at today.
// Otherwise the fields start from the given period and its number is locked.
TTPEditForm::TTPEditForm(const std::vector<periods::PeriodRow>& existing,
                         const periods::PeriodRow* period, Prompts& prompts,
                         const store::Date& today, QWidget* parent)
    : QDialog(parent), m_existing(existing), m_adding(period == nullptr), m_prompts(prompts) {
    setObjectName(QStringLiteral("TTPEditForm"));
    setWindowTitle(m_adding ? QStringLiteral("Add Testing Period")
                            : QStringLiteral("Modify Testing Period"));
    m_number = new QComboBox(this);
    m_number->setObjectName(QStringLiteral("cbNumber"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("edtName"));
    m_name->setMaxLength(20);
    m_begin = DatePicker("dtBegin", this);
    m_end = DatePicker("dtEnd", this);
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("memDescription"));
    // The editor has no length limit of its own, so longer text is cut here. Pasting 300
    // characters sets the first 240, which fires textChanged once more; that second pass finds
    // 240, not more, and stops.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        QString t = m_description->toPlainText();
        if (t.size() > 240) m_description->setPlainText(t.left(240));
    });
    if (m_adding) {
        for (int n : periods::FreeNumbers(existing))
            m_number->addItem(QString::number(n), n);
        // With all numbers from 1 to 999 taken the box is empty and the index is -1, so Values
        // leaves the number unset and the check can report it.
        m_number->setCurrentIndex(m_number->count() > 0 ? 0 : -1);
        m_begin->setDate(ToQDate(today));
        m_end->setDate(ToQDate(today));
    } else {
        // The fixed number is still the current item of the disabled box, so Values works the same
        // way in both modes.
        m_number->addItem(QString::number(period->number), period->number);
        m_number->setEnabled(false);
        m_name->setText(Text(period->label));
        // An empty stored date appears as today, and pressing OK then hands today on as the
        // period's date.
        m_begin->setDate(ToQDate(period->begin.IsEmpty() ? today : period->begin));
        m_end->setDate(ToQDate(period->end.IsEmpty() ? today : period->end));
        m_description->setPlainText(Text(period->description));
    }
    auto* ok = NamedButton("&OK", "btnOK", this);
    ok->setDefault(true);
    auto* cancel = NamedButton("&Cancel", "btnCancel", this);
    // OK runs the checks first and accepts only if they pass; connecting it to accept directly
    // would skip them.
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Test Period &Number: "), m_number);
    form->addRow(QStringLiteral("&Test Period Name: "), m_name);
    form->addRow(QStringLiteral("&Begin Date:"), m_begin);
    form->addRow(QStringLiteral("&End Date:"), m_end);
    form->addRow(QStringLiteral("&Description:"), m_description);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

// Collects the fields as they stand, unchecked. The date format must match the "MM/DD/YYYY" text
// NewPeriod expects. Callers read this after exec has returned, while the dialog object still
// exists.
periods::NewPeriod TTPEditForm::Values() const {
    periods::NewPeriod p;
    if (m_number->currentIndex() >= 0) p.number = m_number->currentData().toInt();
    p.label = m_name->text().toStdString();
    p.begin = m_begin->date().toString(QStringLiteral("MM/dd/yyyy")).toStdString();
    p.end = m_end->date().toString(QStringLiteral("MM/dd/yyyy")).toStdString();
    p.description = m_description->toPlainText().toStdString();
    return p;
}

// Shows the first failed check and keeps the dialog open, with the focus on the field at fault.
void TTPEditForm::Ok() {
    const auto p = Values();
    std::string message =
        m_adding ? periods::CheckNewPeriod(p, m_existing) : periods::CheckPeriodFields(p);
    if (!message.empty()) {
        m_prompts.Error(message);
        // The field is found by words in the message, in exactly this letter case, so rewording a
        // check's message can send the focus elsewhere. A message with both END and BEGIN goes to
        // the begin date, as does one with none of these words.
        if (message.find("Number") != std::string::npos)
            m_number->setFocus();
        else if (message.find("NAME") != std::string::npos)
            m_name->setFocus();
        else if (message.find("END") != std::string::npos &&
                 message.find("BEGIN") == std::string::npos)
            m_end->setFocus();
        else
            m_begin->setFocus();
        return;
    }
    accept();
}

// Offers two sources, a drive or a period from completePeriods, and keeps OK disabled until the
// chosen kind has a selection. It copies nothing itself; the caller reads the choice after exec.
TInstallSetupForm::TInstallSetupForm(const std::vector<periods::PeriodRow>& completePeriods,
                                     const std::array<std::filesystem::path, 2>& drives,
                                     QWidget* parent)
    : QDialog(parent), m_periods(completePeriods) {
    setObjectName(QStringLiteral("TInstallSetupForm"));
    setWindowTitle(QStringLiteral("Install Setup"));
    m_fromDrive = new QRadioButton(QStringLiteral("Copy from &Floppy Disk:"), this);
    m_fromDrive->setObjectName(QStringLiteral("rbFloppy"));
    m_fromDrive->setChecked(true);
    m_fromPeriod = new QRadioButton(QStringLiteral("Copy from another &Testing Period:"), this);
    m_fromPeriod->setObjectName(QStringLiteral("rbPeriod"));
    m_drive = new QComboBox(this);
    m_drive->setObjectName(QStringLiteral("cbDrive"));
    m_drive->addItems({QStringLiteral("A:"), QStringLiteral("B:")});
    m_drive->setCurrentIndex(0);
    // A drive letter stands for a directory here: the window names it.
    auto* drivePath = new QLabel(this);
    drivePath->setObjectName(QStringLiteral("lblDrivePath"));
    drivePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // drives is captured by value because this runs again on later changes, when the constructor's
    // reference parameter is gone. The max turns an index of -1 into the first entry.
    auto showPath = [this, drivePath, drives] {
        drivePath->setText(QString::fromStdString(
            drives[static_cast<std::size_t>(std::max(0, m_drive->currentIndex()))].string()));
    };
    connect(m_drive, &QComboBox::currentIndexChanged, this, showPath);
    showPath();
    m_period = new QComboBox(this);
    m_period->setObjectName(QStringLiteral("cbPeriod"));
    for (const auto& p : m_periods)
        m_period->addItem(Text(p.label));
    // Adding items to an empty box selects the first one; undoing that makes the user pick the
    // period deliberately.
    m_period->setCurrentIndex(-1);
    m_ok = NamedButton("OK", "btnOK", this);
    auto* cancel = NamedButton("Cancel", "btnCancel", this);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (auto* box : {m_drive, m_period})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { UpdateOk(); });
    // One radio button is enough here, since choosing the other toggles this one too.
    connect(m_fromDrive, &QRadioButton::toggled, this, [this] { UpdateOk(); });

    auto* grid = new QGridLayout;
    grid->addWidget(m_fromDrive, 0, 0);
    grid->addWidget(m_drive, 0, 1);
    grid->addWidget(drivePath, 1, 1);
    grid->addWidget(m_fromPeriod, 2, 0);
    grid->addWidget(m_period, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // Sets the starting state: copying from drive A: is preselected, so OK begins enabled.
    UpdateOk();
}

bool TInstallSetupForm::FromDrive() const {
    return m_fromDrive->isChecked();
}
int TInstallSetupForm::Drive() const {
    return m_drive->currentIndex();
}

// Returns null when no period is chosen. The pointer leads into m_periods and must not be used
// once that list is gone.
const periods::PeriodRow* TInstallSetupForm::SourcePeriod() const {
    int i = m_period->currentIndex();
    return i >= 0 ? &m_periods[static_cast<std::size_t>(i)] : nullptr;
}

// Looks just at the source that is switched on: a selected period does not enable OK while copying
// from a drive, and the reverse.
void TInstallSetupForm::UpdateOk() {
    m_ok->setEnabled(FromDrive() ? m_drive->currentIndex() >= 0 : SourcePeriod() != nullptr);
}

// Builds the widgets and connections first and loads the periods last, because Fill needs the
// grid, the memo and both boxes.
TTPeriodForm::TTPeriodForm(store::BuildContext& ctx, std::array<std::filesystem::path, 2> drives,
                           QWidget* parent)
    : QDialog(parent), m_ctx(ctx), m_drives(std::move(drives)) {
    setObjectName(QStringLiteral("TTPeriodForm"));
    setWindowTitle(QStringLiteral("Setup of Testing Periods"));
    m_grid = new QTableWidget(0, 5, this);
    m_grid->setObjectName(QStringLiteral("grdTP"));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Number"), QStringLiteral("Name"),
                                       QStringLiteral("Begin Date"), QStringLiteral("End Date"),
                                       QStringLiteral("Type")});
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(QStringLiteral("memDescription"));
    ShowReadOnly(m_memo);
    m_current = new QComboBox(this);
    m_current->setObjectName(QStringLiteral("cbCurrentTP"));
    m_default = new QComboBox(this);
    m_default->setObjectName(QStringLiteral("cbDefaultTP"));
    // The memo follows the current row, and is emptied when there is none.
    connect(m_grid, &QTableWidget::currentCellChanged, this, [this] {
        const auto* p = Selected();
        m_memo->setPlainText(p ? Text(p->description) : QString());
    });

    auto* add = NamedButton("&Add", "btnAdd", this);
    add->setProperty("tag", 1);
    auto* modify = NamedButton("&Modify", "btnModify", this);
    modify->setProperty("tag", 2);
    auto* del = NamedButton("De&lete", "btnDelete", this);
    auto* evaluate = NamedButton("&Evaluate", "btnEvaluate", this);
    m_install = NamedButton("&Install Setup", "btnInstallSetup", this);
    auto* doneButton = NamedButton("&Done", "btnDone", this);
    connect(add, &QPushButton::clicked, this, [this] { Add(); });
    connect(modify, &QPushButton::clicked, this, [this] { Modify(); });
    connect(del, &QPushButton::clicked, this, [this] { Delete(); });
    connect(evaluate, &QPushButton::clicked, this, [this] { Evaluate(); });
    connect(m_install, &QPushButton::clicked, this, [this] { Install(); });
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* memoLabel = new QLabel(QStringLiteral("Desciption/notes:"), this);
    auto* choices = new QFormLayout;
    choices->addRow(QStringLiteral("&Current Testing Period:"), m_current);
    choices->addRow(QStringLiteral("&Default Testing Period:"), m_default);
    auto* buttons = new QVBoxLayout;
    for (auto* b : {add, modify, del, evaluate, m_install})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(doneButton);
    auto* left = new QVBoxLayout;
    left->addWidget(m_grid, 1);
    left->addWidget(memoLabel);
    left->addWidget(m_memo);
    left->addLayout(choices);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);
    resize(720, 480);

    // If the periods cannot be read, m_opened stays false, the grid stays empty and done leaves
    // the ini file alone.
    m_opened = Reload();
    if (m_opened) {
        store::IniFile ini(ctx.appDir / store::inikeys::ArdmarkIni);
        // The saved choices are found again by their labels; a label no longer in the list leaves
        // its box without a choice.
        Fill(Text(ini.ReadString(store::inikeys::CurrentName)),
             Text(ini.ReadString(store::inikeys::DefaultName)));
    }
}

// Runs one table change under the busy cursor. False means the user gave up opening a table: the
// program has been asked to end and this dialog is already rejected, so callers must return at
// once. Other exceptions pass through.
bool TTPeriodForm::Change(const std::function<void()>& change) {
    bool done = true;
    try {
        // Its scope is the try block, so the busy state ends before the dialog is rejected or the
        // caller shows a message.
        BusyCursor busy(m_ctx.prompts);
        change();
    } catch (const store::GaveUpOpening&) {
        // Giving up on a table ends the program, here as everywhere.
        done = false;
    }
    if (!done) {
        m_ctx.prompts.RequestTerminate();
        reject();
    }
    return done;
}

// Replaces m_periods, which makes pointers from Selected or Chosen invalid; the grid and boxes are
// out of step until Fill runs. When opening is given up, the old list stays in place.
bool TTPeriodForm::Reload() {
    try {
        m_periods = periods::ListPeriods(m_ctx);
    } catch (const store::GaveUpOpening&) {
        m_ctx.prompts.RequestTerminate();
        return false;
    }
    return true;
}

// Rebuilds the grid and both boxes in the order of m_periods, which Selected and Chosen rely on to
// turn an index into a period. The two choices are passed as labels.
void TTPeriodForm::Fill(const QString& current, const QString& defaultLabel) {
    m_grid->setRowCount(0);
    for (const auto& p : m_periods) {
        int r = m_grid->rowCount();
        m_grid->insertRow(r);
        const QString cells[] = {
            QString::number(p.number), Text(p.label), Text(p.begin.ToText()), Text(p.end.ToText()),
            p.category == "Aux" ? QStringLiteral("Auxilary") : QStringLiteral("Main")};
        for (int c = 0; c < 5; ++c)
            m_grid->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    m_grid->resizeColumnsToContents();
    m_grid->resizeRowsToContents();
    // Making the first row current also fires currentCellChanged, which fills the memo.
    if (m_grid->rowCount() > 0) m_grid->setCurrentCell(0, 0);
    for (auto [box, label] : {std::pair{m_current, current}, std::pair{m_default, defaultLabel}}) {
        box->clear();
        for (const auto& p : m_periods)
            box->addItem(Text(p.label));
        // findText gives -1 for a label that is not in the list, which leaves the box without a
        // choice and makes Chosen return null.
        box->setCurrentIndex(box->findText(label));
    }
    m_install->setEnabled(!m_periods.empty());
}

// The period of the current grid row, or null when there is none. The upper bound guards against a
// grid that still has more rows than a newly loaded list. The pointer holds until the next Reload.
const periods::PeriodRow* TTPeriodForm::Selected() const {
    int r = m_grid->currentRow();
    return r >= 0 && r < static_cast<int>(m_periods.size())
               ? &m_periods[static_cast<std::size_t>(r)]
               : nullptr;
}

// Does for a choice box what Selected does for the grid, with the same limit on how long the
// pointer holds.
const periods::PeriodRow* TTPeriodForm::Chosen(QComboBox* box) const {
    int i = box->currentIndex();
    return i >= 0 && i < static_cast<int>(m_periods.size())
               ? &m_periods[static_cast<std::size_t>(i)]
               : nullptr;
}

std::string TTPeriodForm::CurrentLabel() const {
    const auto* p = Chosen(m_current);
    return p ? p->label : std::string();
}

void TTPeriodForm::Add() {
    TTPEditForm edit(m_periods, nullptr, m_ctx.prompts, m_ctx.clock.Today(), this);
    if (edit.exec() != QDialog::Accepted) return;
    // Read before Fill clears the boxes. Labels are used because a new period can shift the
    // positions of those after it.
    const QString current = m_current->currentText(), defaultLabel = m_default->currentText();
    std::string message;
    if (!Change([&] { message = periods::AddPeriod(m_ctx, edit.Values()); })) return;
    // A message does not stop the reload, so the list shows what is stored whether or not the
    // period was added.
    if (!message.empty()) m_ctx.prompts.Error(message);
    if (Reload()) Fill(current, defaultLabel);  // the choices kept by label
}

void TTPeriodForm::Modify() {
    const auto* p = Selected();
    if (!p) return;
    // A copy, because Reload replaces the list that p points into.
    const periods::PeriodRow row = *p;
    TTPEditForm edit(m_periods, &row, m_ctx.prompts, m_ctx.clock.Today(), this);
    if (edit.exec() != QDialog::Accepted) return;
    // Positions are noted because the label itself may change. If the current period is at index 2
    // and gets a new name, its old label would no longer be found, while index 2 still leads to
    // it. This relies on the modified list keeping its order.
    const int current = m_current->currentIndex(), defaultIndex = m_default->currentIndex();
    const int selected = m_grid->currentRow();
    std::string message;
    if (!Change([&] { message = periods::ModifyPeriod(m_ctx, row.number, edit.Values()); })) return;
    if (!message.empty()) m_ctx.prompts.Error(message);
    if (!Reload()) return;
    // The empty labels just refill the widgets; the noted positions are set right after.
    Fill({}, {});
    m_current->setCurrentIndex(current);  // the choices kept by position
    m_default->setCurrentIndex(defaultIndex);
    m_grid->setCurrentCell(selected, 0);
}

void TTPeriodForm::Delete() {
    const auto* p = Selected();
    if (!p) return;
    const periods::PeriodRow row = *p;
    // System periods are refused before the question, so the user is not asked to confirm
    // something that cannot happen.
    if (!periods::CanDeletePeriod(row.number)) {
        m_ctx.prompts.Error(periods::DeleteRefusal(row.label));
        return;
    }
    // Cancel is the default button, and any answer but OK leaves the period untouched.
    if (m_ctx.prompts.ShowWithDefault(BoxKind::Warning, periods::DeleteQuestion(row.label),
                                      {Button::OK, Button::Cancel}, Button::Cancel) != Button::OK)
        return;
    // If the deleted period was the current or default one, its label is not found afterwards and
    // that box ends up without a choice.
    const QString current = m_current->currentText(), defaultLabel = m_default->currentText();
    std::string message;
    if (!Change([&] { message = periods::DeletePeriod(m_ctx, row.number); })) return;
    if (!message.empty()) m_ctx.prompts.Error(message);
    if (Reload()) Fill(current, defaultLabel);
}

void TTPeriodForm::Evaluate() {
    // Takes the choice from the box, which may differ from the ini file until this dialog closes.
    const auto* current = Chosen(m_current);
    std::string report = periods::EvaluationReport(
        m_ctx.appDir, m_periods, current ? current->label : std::string(), m_ctx.clock.Today());
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("TEvaluateTPForm"));
    dialog.setWindowTitle(QStringLiteral("Evaluation of Testing Period Setup"));
    auto* memo = new QPlainTextEdit(Text(report), &dialog);
    memo->setObjectName(QStringLiteral("Memo1"));
    memo->setReadOnly(true);
    // A fixed-width font keeps text that is aligned with spaces in line.
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* ok = NamedButton("&OK", "btnOK", &dialog);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(memo);
    layout->addWidget(ok, 0, Qt::AlignRight);
    dialog.resize(760, 400);
    dialog.exec();
}

// Copies a set-up into the selected period. The source dialog just gathers the choice;
// InstallSetupFrom refuses a period onto itself, asks for confirmation and reports the outcome.
void TTPeriodForm::Install() {
    const auto* target = Selected();
    if (!target) return;
    const periods::PeriodRow to = *target;
    TInstallSetupForm dialog(periods::PeriodsWithCompleteSetup(m_ctx.appDir, m_periods), m_drives,
                             this);
    if (dialog.exec() != QDialog::Accepted) return;
    periods::InstallSource source;
    if (dialog.FromDrive()) {
        const int drive = std::max(0, dialog.Drive());
        source.drive = drive == 0 ? "A:" : "B:";
        source.driveDir = m_drives[static_cast<std::size_t>(drive)];
    } else {
        // Points into the source dialog's list, so that dialog has to stay alive until
        // InstallSetupFrom has returned.
        source.period = dialog.SourcePeriod();
        if (!source.period) return;
    }
    // False means nothing was copied, so the list needs no reload.
    if (!periods::InstallSetupFrom(m_ctx.appDir, source, to, m_ctx.prompts)) return;
    const QString current = m_current->currentText(), defaultLabel = m_default->currentText();
    if (Reload()) Fill(current, defaultLabel);
}

// Accept, reject and closing the window all end up here, so the choices are saved however the
// dialog is left, even through Escape. There is no way to discard them.
void TTPeriodForm::done(int result) {
    // Without a loaded list, writing would replace the periods in the ini file with an empty list.
    if (m_opened)
        periods::WritePeriodChoices(m_ctx.appDir, m_periods, Chosen(m_current), Chosen(m_default));
    QDialog::done(result);
}

}  // namespace ardmark::forms
