/*
 * Builds four dialogs for looking after the testing period databases: counting records, choosing a
 * reindex, purging and backing up. The count dialog does its work while it is constructed, the
 * reindex dialog only collects a choice, and the purge and backup dialogs work when their
 * accepting button is pressed and keep the result for the caller. The last three load the period
 * list in their constructors, and row i of the widget stands for m_periods[i], so neither may be
 * reordered alone. If that load is given up, m_opened stays false and the dialog is still built,
 * with an empty list.
 */
#include "intake/forms/MaintenanceForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "store/Errors.h"
#include "store/IniFile.h"

namespace ardmark::forms {

namespace {

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The role decides which signal of the box a click raises: AcceptRole gives accepted, RejectRole
// gives rejected. The dialogs therefore connect the box and not the single buttons. The box owns
// the button.
QPushButton* Button(QDialogButtonBox* box, const char* text, const char* name,
                    QDialogButtonBox::ButtonRole role) {
    auto* b = box->addButton(QString::fromUtf8(text), role);
    b->setObjectName(QLatin1String(name));
    return b;
}

}  // namespace

// The tables are counted once, before any label exists, and the figures are not refreshed later.
// When the user gives up on a table, m_counts stays empty and the window is still built, so the
// caller has to look at Opened() before showing it.
TCountRecordsForm::TCountRecordsForm(const std::filesystem::path& dataDir,
                                     const std::string& periodName, Prompts& prompts,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TCountRecordsForm"));
    setWindowTitle(QStringLiteral("Count Database Records - ") + Text(periodName));
    try {
        // Lives to the end of the try block, so it is already destroyed when the catch handler
        // runs.
        BusyCursor busy(prompts);
        m_counts = intake::CountRecords(dataDir, prompts);
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
    }

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Temporary"), this), 0, 1, Qt::AlignRight);
    grid->addWidget(new QLabel(QStringLiteral("Master"), this), 0, 2, Qt::AlignRight);
    // Grid row 0 holds the headings, so table r goes to grid row r + 1: table 0 is in row 1, with
    // its label in column 0, the temporary count in column 1 and the master count in column 2. The
    // label list and both count arrays share the index r.
    for (std::size_t r = 0; r < intake::kCountLabels.size(); ++r) {
        const int row = static_cast<int>(r) + 1;
        grid->addWidget(new QLabel(QString::fromUtf8(intake::kCountLabels[r]), this), row, 0);
        std::array<QLabel*, 2> cells{};
        for (int c = 0; c < 2; ++c) {
            std::int64_t n = 0;
            // Without counts the cell is left blank instead of showing 0, which would read as an
            // empty table.
            if (m_counts) n = c == 0 ? m_counts->temporary[r] : m_counts->master[r];
            cells[static_cast<std::size_t>(c)] =
                new QLabel(m_counts ? QString::number(n) : QString(), this);
            cells[static_cast<std::size_t>(c)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cells[static_cast<std::size_t>(c)]->setMinimumWidth(90);
            grid->addWidget(cells[static_cast<std::size_t>(c)], row, c + 1);
        }
        // Keeps pointers only; the labels belong to the dialog and go with it.
        m_cells.push_back(cells);
    }
    auto* buttons = new QDialogButtonBox(this);
    Button(buttons, "OK", "btnOK", QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

// Row 0 is the first table, not the headings. Both lookups use at(), so an index out of range
// throws; a negative one becomes a huge size_t and throws as well.
QString TCountRecordsForm::CellText(int row, int column) const {
    return m_cells.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column))->text();
}

// Uses ctx only while constructing and keeps no reference to it. The dialog rebuilds nothing
// itself: accepting it just closes it, and Choice() then tells what was asked for.
TReindexForm::TReindexForm(store::BuildContext& ctx, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TReindexForm"));
    setWindowTitle(QStringLiteral("Reindex Database"));
    m_cbTP = new QComboBox(this);
    m_cbTP->setObjectName(QStringLiteral("cbTP"));
    m_data = new QCheckBox(QStringLiteral("&Data Files"), this);
    m_data->setObjectName(QStringLiteral("cbData"));
    m_data->setChecked(true);
    m_setup = new QCheckBox(QStringLiteral("&Setup Files"), this);
    m_setup->setObjectName(QStringLiteral("cbSetup"));

    try {
        m_periods = periods::ListPeriods(ctx);
        // Reached only when ListPeriods did not throw, so giving up leaves the flag false.
        m_opened = true;
        // The sort has to come before the combo box is filled, because Choice() uses the combo
        // index as an index into m_periods. Periods listed as 3, 1, 2 become 1, 2, 3, and index 0
        // then means period 1 in both.
        std::stable_sort(m_periods.begin(), m_periods.end(),
                         [](const auto& a, const auto& b) { return a.number < b.number; });
        for (const auto& p : m_periods)
            m_cbTP->addItem(Text(p.label));
    } catch (const store::GaveUpOpening&) {
    }
    std::string current = store::IniFile(ctx.appDir / store::inikeys::ArdmarkIni)
                              .ReadString(store::inikeys::CurrentName);
    // findText gives -1 when the current period is not in the list. That clears the selection, and
    // the Reindex button stays disabled until a period is picked.
    m_cbTP->setCurrentIndex(m_cbTP->findText(Text(current)));

    auto* buttons = new QDialogButtonBox(this);
    m_reindex = Button(buttons, "&Reindex", "btnReindex", QDialogButtonBox::AcceptRole);
    m_reindex->setDefault(true);
    Button(buttons, "Cancel", "btnCancel", QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the initial selection and check marks are set, so those changes do not reach
    // UpdateButton(); the call at the end of the constructor sets the first state.
    connect(m_cbTP, &QComboBox::currentIndexChanged, this, [this] { UpdateButton(); });
    connect(m_data, &QCheckBox::toggled, this, [this] { UpdateButton(); });
    connect(m_setup, &QCheckBox::toggled, this, [this] { UpdateButton(); });

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Testing Period:"), m_cbTP);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_data);
    layout->addWidget(m_setup);
    layout->addWidget(buttons);
    UpdateButton();
}

// A period is needed even when only the setup files are ticked; with both boxes clear there is
// nothing to rebuild.
void TReindexForm::UpdateButton() {
    m_reindex->setEnabled(m_cbTP->currentIndex() >= 0 &&
                          (m_data->isChecked() || m_setup->isChecked()));
}

// Reads the widgets as they are now, so it must be called while the dialog object still exists.
// With no selection the index is -1 and the period keeps its default from ReindexChoice.
intake::ReindexChoice TReindexForm::Choice() const {
    intake::ReindexChoice c;
    int i = m_cbTP->currentIndex();
    if (i >= 0) c.period = m_periods[static_cast<std::size_t>(i)].number;
    c.dataFiles = m_data->isChecked();
    c.setupFiles = m_setup->isChecked();
    return c;
}

// Keeps a reference to ctx, which must outlive the dialog: the Today button and Purge() go back to
// it for the clock, the prompts and the application directory.
TPurgeDBForm::TPurgeDBForm(store::BuildContext& ctx, QWidget* parent)
    : QDialog(parent), m_ctx(ctx) {
    setObjectName(QStringLiteral("TPurgeDBForm"));
    setWindowTitle(QStringLiteral("Purge Databases"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lvTP"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("No"), QStringLiteral("Testing Period Name"),
                             QStringLiteral("Begin Date"), QStringLiteral("End Date")});
    try {
        m_periods = periods::ListPeriods(ctx);
        m_opened = true;
    } catch (const store::GaveUpOpening&) {
    }
    // Rows are added in the order of m_periods and the tree is not sorted, which Selected()
    // depends on. Turning on sorting by column would make it return the wrong period.
    for (const auto& p : m_periods)
        new QTreeWidgetItem(m_list, {QString::number(p.number), Text(p.label),
                                     Text(p.begin.ToText()), Text(p.end.ToText())});
    // Starts on the first period. This happens before currentItemChanged is connected, since
    // UpdateOk() would use buttons that are not yet created.
    if (m_list->topLevelItemCount() > 0) m_list->setCurrentItem(m_list->topLevelItem(0));
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    m_whole = new QRadioButton(QStringLiteral("Purge &EntireTesting Period"), this);
    m_whole->setObjectName(QStringLiteral("rbEntire"));
    m_whole->setChecked(true);
    // "&Purge by &Date within Testing Period": of its two marks the one shown underlined, D,
    // is the one Alt takes (one mark only, or Alt+P would choose what shows Alt+D).
    m_dates = new QRadioButton(QStringLiteral("Purge by &Date within Testing Period"), this);
    m_dates->setObjectName(QStringLiteral("rbDates"));
    auto dateField = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setPlaceholderText(QStringLiteral("mm/dd/yyyy"));
        // Ten characters are exactly the length of mm/dd/yyyy, as in 01/31/2000. The limit does
        // not check the text; that is left to Purge().
        e->setMaxLength(10);
        return e;
    };
    m_from = dateField("edtFrom");
    m_to = dateField("edtTo");
    auto* today = new QPushButton(QStringLiteral("&Today"), this);
    today->setObjectName(QStringLiteral("btnToday"));
    auto* span = new QPushButton(QStringLiteral("&Span"), this);
    span->setObjectName(QStringLiteral("btnSpan"));
    // Puts the same day in both fields, which makes an interval of one day.
    connect(today, &QPushButton::clicked, this, [this] {
        QString t = Text(m_ctx.clock.Today().ToText());
        m_from->setText(t);
        m_to->setText(t);
    });
    // Fills in the full interval of the selected period, from its begin date to its end date, as a
    // start for narrowing it. Without a selection the fields keep their text.
    connect(span, &QPushButton::clicked, this, [this] {
        if (const auto* p = Selected()) {
            m_from->setText(Text(p->begin.ToText()));
            m_to->setText(Text(p->end.ToText()));
        }
    });

    auto* buttons = new QDialogButtonBox(this);
    m_ok = Button(buttons, "OK", "btnOK", QDialogButtonBox::AcceptRole);
    Button(buttons, "Cancel", "btnCancel", QDialogButtonBox::RejectRole);
    // Goes to Purge() and not straight to accept(), so that a refused date or a cancelled question
    // leaves the dialog open with its entries.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Purge(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (auto* e : {m_from, m_to})
        connect(e, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    // The two radio buttons share a parent and exclude each other, so this one toggles on a switch
    // in either direction and the other needs no connection.
    connect(m_whole, &QRadioButton::toggled, this, [this] { UpdateOk(); });
    m_dateControls = {m_from, m_to, today, span};
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { UpdateOk(); });

    auto* dates = new QGridLayout;
    auto* fromLabel = new QLabel(QStringLiteral("&From:"), this);
    fromLabel->setBuddy(m_from);
    auto* toLabel = new QLabel(QStringLiteral("&To:"), this);
    toLabel->setBuddy(m_to);
    // The labels are greyed together with their fields. They have to be in the list before the
    // closing UpdateOk() call, which sets the first enabled state.
    m_dateControls.push_back(fromLabel);
    m_dateControls.push_back(toLabel);
    dates->addWidget(fromLabel, 0, 0);
    dates->addWidget(m_from, 0, 1);
    dates->addWidget(today, 0, 2);
    dates->addWidget(toLabel, 1, 0);
    dates->addWidget(m_to, 1, 1);
    dates->addWidget(span, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_whole);
    layout->addWidget(m_dates);
    layout->addLayout(dates);
    layout->addWidget(buttons);
    resize(560, 420);
    UpdateOk();
}

// The position in the tree is the index into m_periods; with no current row it is -1 and the
// result is null. The pointer stays valid because m_periods is not changed after construction.
const periods::PeriodRow* TPurgeDBForm::Selected() const {
    int i = m_list->indexOfTopLevelItem(m_list->currentItem());
    return i >= 0 ? &m_periods[static_cast<std::size_t>(i)] : nullptr;
}

void TPurgeDBForm::UpdateOk() {
    // The dates only count when purging by date.
    for (QWidget* w : m_dateControls)
        w->setEnabled(m_dates->isChecked());
    // Asks only that both fields hold something other than blanks. Text such as "abc" in both
    // still enables OK, and the complaint comes from Purge().
    bool datesGiven = !m_from->text().trimmed().isEmpty() && !m_to->text().trimmed().isEmpty();
    m_ok->setEnabled(Selected() != nullptr && (m_whole->isChecked() || datesGiven));
}

// Checks the dates, asks, then purges. Each early return leaves the dialog open and the data
// untouched.
void TPurgeDBForm::Purge() {
    const periods::PeriodRow* p = Selected();
    if (!p || !m_ok->isEnabled()) return;
    Prompts& prompts = m_ctx.prompts;
    std::string question;
    // Set only when purging by date, so further down an empty `from` selects the purge of the
    // whole period.
    std::optional<store::Date> from, to;
    if (m_dates->isChecked()) {
        std::string error = intake::CheckPurgeDates(m_from->text().toStdString(),
                                                    m_to->text().toStdString(), p->begin, p->end);
        if (!error.empty()) {
            prompts.Error(error);
            return;
        }
        // The dereferences below rely on CheckPurgeDates having turned down text that TryParse
        // cannot read.
        from = store::Date::TryParse(m_from->text().toStdString());
        to = store::Date::TryParse(m_to->text().toStdString());
        question = intake::PurgeDatesQuestion(*from, *to);
    } else {
        question = intake::PurgePeriodQuestion(p->label);
    }
    // Cancel is the default, so confirming the box without choosing does not purge. Any answer but
    // Yes returns.
    if (prompts.ShowWithDefault(BoxKind::Warning, question, {Button::Yes, Button::Cancel},
                                Button::Cancel) != Button::Yes)
        return;
    const auto dataDir = store::PeriodDataDir(m_ctx.appDir, p->number);
    try {
        BusyCursor busy(prompts);
        m_result = from ? intake::PurgeDates(dataDir, *from, *to, prompts)
                        : intake::PurgePeriod(dataDir, prompts);
    } catch (const store::StoreError& e) {
        // The engine's error stops the purge where it is.
        prompts.Error(e.what());
    }
    // Reached after a store error too, in which case m_result was not assigned and keeps its
    // initial value. An accepted dialog alone therefore does not tell that the purge ran to its
    // end.
    accept();
}

// The order of `drives` matters: element 0 goes with "A:" and element 1 with "B:", the order of
// the combo box entries.
TBackupForm::TBackupForm(store::BuildContext& ctx, std::array<std::filesystem::path, 2> drives,
                         QWidget* parent)
    : QDialog(parent), m_ctx(ctx), m_drives(std::move(drives)) {
    setObjectName(QStringLiteral("TBackupForm"));
    setWindowTitle(QStringLiteral("Backup Databases"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("clbTP"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("Testing Period"), QStringLiteral("Number"),
                             QStringLiteral("Beginning Date"), QStringLiteral("Ending Date")});
    try {
        // Rows are built from what BackupPeriods returns, not from the full listing, so the row
        // index fits m_periods.
        m_periods = intake::BackupPeriods(periods::ListPeriods(ctx));
        m_opened = true;
    } catch (const store::GaveUpOpening&) {
    }
    for (const auto& p : m_periods) {
        auto* item = new QTreeWidgetItem(m_list, {Text(p.label), QString::number(p.number),
                                                  Text(p.begin.ToText()), Text(p.end.ToText())});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Setting a state is what makes the check box appear. It also raises itemChanged, so that
        // signal is connected only after the rows exist; UpdateButton() needs m_backup, which is
        // created later still.
        item->setCheckState(0, Qt::Unchecked);
    }
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* all = new QPushButton(QStringLiteral("&All"), this);
    all->setObjectName(QStringLiteral("btnAll"));
    auto* none = new QPushButton(QStringLiteral("&None"), this);
    none->setObjectName(QStringLiteral("btnNone"));
    // Each row that changes raises itemChanged, so the Backup button follows without a call here.
    // The click handlers copy this lambda because the local one is gone when they run.
    auto checkAll = [this](Qt::CheckState state) {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            m_list->topLevelItem(i)->setCheckState(0, state);
    };
    connect(all, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Unchecked); });
    connect(m_list, &QTreeWidget::itemChanged, this, [this] { UpdateButton(); });

    m_disk = new QComboBox(this);
    m_disk->setObjectName(QStringLiteral("cbDisk"));
    m_disk->addItems({QStringLiteral("A:"), QStringLiteral("B:")});
    m_disk->setCurrentIndex(0);
    auto* driveLabel = new QLabel(QStringLiteral("&Drive:"), this);
    driveLabel->setBuddy(m_disk);
    // A drive letter stands for a directory here (a mounted medium): the window names it.
    auto* drivePath = new QLabel(this);
    drivePath->setObjectName(QStringLiteral("lblDrivePath"));
    drivePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The lower bound of 0 keeps an index of -1 from turning into a huge array index. Index 1
    // shows m_drives[1], the directory of "B:".
    auto showPath = [this, drivePath] {
        drivePath->setText(QString::fromStdString(
            m_drives[static_cast<std::size_t>(std::max(0, m_disk->currentIndex()))].string()));
    };
    connect(m_disk, &QComboBox::currentIndexChanged, this, showPath);
    showPath();

    auto* buttons = new QDialogButtonBox(this);
    m_backup = Button(buttons, "&Backup", "btnBackup", QDialogButtonBox::AcceptRole);
    Button(buttons, "&Cancel", "btnCancel", QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Backup(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* side = new QVBoxLayout;
    side->addWidget(all);
    side->addWidget(none);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(m_list, 1);
    top->addLayout(side);
    auto* target = new QGroupBox(QStringLiteral("Backup To;"), this);
    auto* targetLayout = new QHBoxLayout(target);
    targetLayout->addWidget(driveLabel);
    targetLayout->addWidget(m_disk);
    targetLayout->addWidget(drivePath, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(target);
    layout->addWidget(buttons);
    resize(600, 380);
    UpdateButton();
}

// Enabled as soon as one row is ticked; an empty list leaves the button disabled.
void TBackupForm::UpdateButton() {
    bool any = false;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        any = any || m_list->topLevelItem(i)->checkState(0) == Qt::Checked;
    m_backup->setEnabled(any);
}

// Ends in one of three ways: giving up on a table asks the program to end and rejects the dialog,
// a failed backup shows its error and keeps the dialog open for another try, and success accepts
// it.
void TBackupForm::Backup() {
    std::vector<periods::PeriodRow> chosen;
    // Collects the ticked periods in list order, copying their rows.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->checkState(0) == Qt::Checked)
            chosen.push_back(m_periods[static_cast<std::size_t>(i)]);
    if (chosen.empty()) return;
    Prompts& prompts = m_ctx.prompts;
    const auto medium = m_drives[static_cast<std::size_t>(std::max(0, m_disk->currentIndex()))];
    try {
        // Each text handed to the callback is shown in an information box. Every new try that
        // returns replaces m_result.
        m_result = intake::BackupPeriodsTo(
            m_ctx.appDir, chosen, medium, prompts,
            [&prompts](const std::string& archive) { prompts.Information(archive); });
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
        reject();
        return;
    }
    if (!m_result.ok) {
        prompts.Error(m_result.error);
        return;
    }
    prompts.Information("Backup complete.");
    accept();
}

}  // namespace ardmark::forms
