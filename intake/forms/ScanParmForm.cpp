/*
 * Carries one batch of sheets from the operator's choices to a finished scan, then hands it on for
 * reading. The dialog checks date, form and institution, takes the lock on the data root, starts
 * the front end and then waits on a timer rather than blocking, so the windows stay alive. The
 * wait ends when the end-of-scan marker appears or the front end's process is gone, and closing
 * the batch comes last. The scanning and aborting flags decide what a timer tick and an attempt to
 * close may do. The outer loop builds a new dialog for each pass and takes the lock out of it, so
 * that the lock outlives the dialog until the batch has been read.
 */
#include "intake/forms/ScanParmForm.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <stdexcept>

#include <fmt/format.h>

#include "admin/Institutions.h"
#include "frontend/RecordConversion.h"
#include "intake/Review.h"
#include "intake/forms/ReadTempForm.h"
#include "model/Helpers.h"

namespace ardmark::forms {

namespace {

// The wait for the marker looks for it this often.
constexpr int kPollMilliseconds = 100;
// A front end asked to end by Abort has this many looks to do so before it is ended.
constexpr int kAbortPolls = 300;

// The ampersand in the text becomes a keyboard shortcut that moves the focus to the field; this
// works only because the label is tied to the field as its buddy.
QLabel* Buddy(const char* text, QWidget* field, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setBuddy(field);
    return label;
}

}  // namespace

TScanParmForm::TScanParmForm(ProgramState& state, const store::Installation& install,
                             Prompts& prompts, const store::Date& today, const QString& caption,
                             QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_install(install),
      m_prompts(prompts),
      m_settings(intake::ReadScanSettings(state.appDir)) {
    setObjectName(QStringLiteral("TScanParmForm"));
    setWindowTitle(caption);
    // Goes into the shared program state as soon as the dialog is built; cancelling the dialog
    // does not put the earlier code back.
    m_state.institutionCode = m_settings.institutionCode;

    m_date = new QLineEdit(this);
    m_date->setObjectName(QStringLiteral("edtDate"));
    m_date->setPlaceholderText(QStringLiteral("MM/DD/YYYY"));
    m_date->setText(QString::fromStdString(today.ToText()));
    m_calendar = new QToolButton(this);
    m_calendar->setObjectName(QStringLiteral("btnCalendar"));
    m_calendar->setText(QStringLiteral("..."));
    m_calendar->setToolTip(QStringLiteral("Choose the date from a calendar"));
    m_calendar->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_calendar);
    auto* calendar = new QCalendarWidget(menu);
    auto* holder = new QWidgetAction(menu);
    holder->setDefaultWidget(calendar);
    menu->addAction(holder);
    m_calendar->setMenu(menu);
    // The calendar opens on the typed date. A text that is not a date leaves the calendar's own
    // selection as it was.
    connect(menu, &QMenu::aboutToShow, this, [this, calendar] {
        if (auto d = intake::ParseScanDate(m_date->text().toStdString()))
            calendar->setSelectedDate(
                QDate(d->Year(), static_cast<int>(d->Month()), static_cast<int>(d->Day())));
    });
    connect(calendar, &QCalendarWidget::clicked, this, [this, menu](const QDate& d) {
        // In Qt's date patterns capital MM is the month and small mm the minutes, so the case
        // matters here.
        m_date->setText(d.toString(QStringLiteral("MM/dd/yyyy")));
        menu->close();
    });

    m_form = new QComboBox(this);
    m_form->setObjectName(QStringLiteral("cbScanForm"));
    for (int i = 1; i <= 4; ++i)
        m_form->addItem(QStringLiteral("VOLRA, Form %1").arg(i));
    // Adding the first item to an empty combo box selects it. Clearing the selection forces a
    // deliberate choice: OkClick turns index -1 into form 0.
    m_form->setCurrentIndex(-1);

    m_institution = new QComboBox(this);
    m_institution->setObjectName(QStringLiteral("LookUpCode"));
    auto* institutions = new QStandardItemModel(0, 3, m_institution);
    institutions->setHorizontalHeaderLabels({QStringLiteral("Code"), QStringLiteral("Institution"),
                                             QStringLiteral("Test Administrator")});
    m_institution->setModel(institutions);
    m_dateLabel = Buddy("Test &Date for Batch", m_date, this);
    m_formLabel = Buddy("Test &Form for Batch", m_form, this);
    m_institutionLabel = Buddy("&Institution Code", m_institution, this);
    bool full = m_state.accessLevel == 100;
    if (full) {
        // Stays empty both when the read returns nothing and when it throws, so the one test below
        // covers both.
        std::optional<std::vector<admin::InstitutionRow>> rows;
        try {
            rows =
                admin::ReadInstitutions(m_state.setupDir, admin::InstitutionOrder::Code, m_prompts);
        } catch (const store::GaveUpOpening&) {
            m_prompts.RequestTerminate();
        }
        if (!rows) {
            // A constructor can't return a failure, so it is kept in this flag; RunScanningLoop
            // asks Opened() before it shows the dialog.
            m_opened = false;
        } else {
            for (const auto& row : *rows) {
                QList<QStandardItem*> cells;
                for (const char* field : {"CODE", "COLLEGE", "TESTADMIN"})
                    cells << new QStandardItem(QString::fromStdString(row.Text(field)));
                // currentData() reads the user role unless told otherwise. Without this copy of
                // the code, OkClick would get an empty institution although a row is chosen.
                cells.front()->setData(cells.front()->text(), Qt::UserRole);
                institutions->appendRow(cells);
            }
            ShowInstitutionColumns();
        }
        // Filling the model of an empty combo box can select its first row, so the selection is
        // cleared afterwards; an institution has to be picked, not taken by default.
        m_institution->setCurrentIndex(-1);
    }
    // Below full access the list is never filled, and OkClick ignores it under the same condition;
    // the two tests of the access level must stay in step.
    m_institution->setVisible(full);
    m_institutionLabel->setVisible(full);

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("btnOK"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    m_abort = new QPushButton(QStringLiteral("&Abort"), this);
    m_abort->setObjectName(QStringLiteral("btnAbort"));
    m_abort->hide();
    m_waiting = new QLabel(this);
    m_waiting->setObjectName(QStringLiteral("lblWaiting"));
    m_waiting->setWordWrap(true);
    m_waiting->hide();
    connect(m_ok, &QPushButton::clicked, this, &TScanParmForm::OkClick);
    // Connected to this class's own reject, which does nothing while a batch is being scanned.
    connect(m_cancel, &QPushButton::clicked, this, &TScanParmForm::reject);
    connect(m_abort, &QPushButton::clicked, this, &TScanParmForm::btnAbortClick);

    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(m_date, 1);
    dateRow->addWidget(m_calendar);
    auto* grid = new QGridLayout;
    grid->addWidget(m_dateLabel, 0, 0);
    grid->addLayout(dateRow, 0, 1);
    grid->addWidget(m_formLabel, 1, 0);
    grid->addWidget(m_form, 1, 1);
    grid->addWidget(m_institutionLabel, 2, 0);
    grid->addWidget(m_institution, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_abort);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_waiting);
    layout->addLayout(buttons);
    // Wide enough for the institution list at full access; narrower otherwise.
    setMinimumWidth(full ? 520 : 320);

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMilliseconds);
    connect(m_poll, &QTimer::timeout, this, &TScanParmForm::Poll);
    m_date->setFocus();
}

TScanParmForm::~TScanParmForm() = default;

// The look-up drops down as a table of the institutions' code, name and test administrator
// under their headings; the field shows the code chosen.
void TScanParmForm::ShowInstitutionColumns() {
    auto* view = new QTableView(m_institution);
    view->setObjectName(QStringLiteral("LookUpCodeGrid"));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(false);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    // The combo box gives the view its model here and takes ownership of it. The column widths can
    // be measured only after this, since the view has no columns before.
    m_institution->setView(view);
    view->resizeColumnsToContents();
    // The popup would otherwise be only as wide as the combo box. With a frame of 1 and columns of
    // 60, 200 and 140 the sum is 402, and a scroll bar of 14 makes it 416.
    int width = view->frameWidth() * 2;
    for (int c = 0; c < m_institution->model()->columnCount(); ++c)
        width += view->columnWidth(c);
    view->setMinimumWidth(width + view->verticalScrollBar()->sizeHint().width());
}

// The steps run from the cheapest to the one that is hardest to undo: check the entry, choose the
// command, take the lock, settle old sheets, start the front end. A refused entry leaves the
// dialog open for correction.
void TScanParmForm::OkClick() {
    intake::ScanBatchEntry entry;
    entry.dateText = m_date->text().toStdString();
    // The list counts from 0 and the forms from 1: the third entry, index 2, is form 3, and no
    // choice is form 0.
    entry.form = m_form->currentIndex() + 1;
    if (m_state.accessLevel == 100 && m_institution->currentIndex() >= 0)
        entry.institution = m_institution->currentData().toString().toStdString();
    std::string message;
    try {
        message = intake::CheckScanBatch(m_state, entry, m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        // Closing without acceptance makes RunScanningLoop return, which leaves the way free for
        // the requested end of the program.
        QDialog::reject();
        return;
    }
    if (!message.empty()) {
        m_prompts.Error(message);
        // The field the message is about takes the focus; the date's messages leave it there.
        if (message == intake::kNoScanFormMessage)
            m_form->setFocus();
        else if (message == intake::kNoInstitutionMessage)
            m_institution->setFocus();
        return;
    }
    // Settled before the lock is taken, so a front end that can't be chosen never holds up another
    // program's batch.
    intake::FrontEndCommand command = intake::ChooseFrontEnd(m_state.appDir, m_install, m_settings);
    if (!command.error.empty()) {
        m_prompts.Error(command.error);
        return;
    }

    // One batch at a time on the data root, from here until it has been read.
    std::string holder;
    m_lock = intake::ScanLock::Take(m_state.appDir, &holder);
    if (!m_lock) {
        m_prompts.Error(fmt::format(
            "Another scanning batch is being scanned or read on this data root ({}).  Start "
            "this batch when it has been read.",
            holder.empty() ? std::string("another program") : holder));
        return;
    }
    if (!HandlePendingSheets()) {
        // The dialog stays open after this return; keeping the lock would block other programs
        // while nothing is being scanned.
        m_lock.reset();
        return;
    }
    // HandlePendingSheets also returns true when the old sheets are to be read first. The lock is
    // kept on this path, and RunScanningLoop holds it while they are read.
    if (m_readPendingFirst) {
        QDialog::accept();
        return;
    }

    // Both lines must come before the start. The end of the held file is the border between
    // earlier batches and this one, and a marker left from before would make the first Poll finish
    // the batch at once.
    m_heldFrom = intake::HeldFileEnd(m_state.appDir);
    intake::DeleteEndScan(m_state.appDir);
    std::string why;
    if (!m_frontEnd.Start(command, m_state.appDir, &why)) {
        m_prompts.Error(fmt::format("The scanner front end cannot be started:\n{}", why));
        return;
    }

    // From here until Finish clears it, reject has no effect, so the dialog can't vanish while the
    // front end works.
    m_scanning = true;
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_ok, m_cancel, m_date, m_calendar, m_form, m_dateLabel,
                                         m_formLabel, m_institution, m_institutionLabel})
        w->hide();
    m_abort->show();
    m_abort->setFocus();
    setWindowTitle(QStringLiteral("Abort Scanning"));
    m_program = QString::fromStdString(command.program.filename().string());
    // Must exist before ShowWaiting is called, which otherwise reports 0 sheets.
    m_scanned.emplace(m_install, m_settings, m_state.appDir);
    m_waiting->show();
    // Called once by hand so that the label has its text before the first tick of the timer.
    ShowWaiting();
    m_poll->start();
}

// Sheets an earlier batch left in the scan file would take this batch's date, form and
// institution: they are read first as they are, or set aside, never mixed in.
bool TScanParmForm::HandlePendingSheets() {
    // True means that OkClick may go on, false that it must give up the lock and stay in the
    // dialog. True alone doesn't mean that a front end is to be started: m_readPendingFirst must
    // be looked at as well.
    std::size_t pending = intake::PendingScanRecords(m_state.appDir);
    if (pending == 0) return true;
    Button b = m_prompts.ShowWithDefault(
        BoxKind::Warning,
        fmt::format("ARDMARK.ASC holds {} scanned sheet(s) of an earlier batch that were never "
                    "read.  They must not take this batch's date, form and institution.{}{}"
                    "Yes reads them now with the batch values each record carries; No sets them "
                    "aside in a file of their own; Cancel returns to the batch.",
                    pending, kLineBreak, kLineBreak),
        {Button::Yes, Button::No, Button::Cancel}, Button::Cancel);
    if (b == Button::Yes) {
        m_readPendingFirst = true;
        return true;
    }
    if (b != Button::No) return false;
    // If the file can't be moved away, the old sheets are still in the scan file, so the batch is
    // stopped rather than mixed with them.
    try {
        std::filesystem::path kept = intake::SetAsideScanFile(m_state.appDir);
        m_prompts.Information(
            fmt::format("The earlier sheets were set aside in {}.", kept.string()));
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
        return false;
    }
    return true;
}

// Runs at the start, on Abort and on each timer tick, so the count of sheets keeps up with the
// scanner while the dialog waits.
void TScanParmForm::ShowWaiting() {
    const int sheets = m_scanned ? m_scanned->Look() : 0;
    m_waiting->setText(
        m_aborting
            ? QStringLiteral("Asked %1 to end: waiting while it converts the %2 sheet(s) read.")
                  .arg(m_program)
                  .arg(sheets)
            : QStringLiteral("Waiting for %1 to end the batch.  Sheets read so far: %2.")
                  .arg(m_program)
                  .arg(sheets));
}

// Only sends the request and returns to the event loop. The batch is still closed by Poll and
// Finish, on the same path as one that ends by itself.
void TScanParmForm::btnAbortClick() {
    // The front end is asked to end as its Exit does: the sheets it has read are converted
    // before its marker comes, so they are read with this batch's values. One that does not
    // end is stopped after a while.
    if (m_aborting) return;
    m_aborting = true;
    m_abortPolls = 0;
    m_abort->setEnabled(false);
    m_frontEnd.AskToEnd();
    ShowWaiting();
}

void TScanParmForm::Poll() {
    ShowWaiting();
    // The counter moves only after Abort, because the first test cuts the second short. With 300
    // looks at 100 ms apart the front end has about 30 seconds; the 301st look ends it.
    if (m_aborting && ++m_abortPolls > kAbortPolls) m_frontEnd.Kill();
    // A front end that ended without its marker (it crashed) ends the wait too: what it wrote
    // before is read.
    if (intake::EndScanExists(m_state.appDir) || !m_frontEnd.Running()) Finish();
}

void TScanParmForm::Finish() {
    // Stopped first, since a message box below that runs the event loop would let another tick
    // call Finish a second time.
    m_poll->stop();
    m_scanning = false;
    // Needed when an aborted front end was ended by force or left without its marker. A front end
    // that stopped without Abort gets no marker here.
    if (m_aborting && !intake::EndScanExists(m_state.appDir))
        intake::WriteAbortMarker(m_state.appDir);
    // Sheets the reader was unsure of were kept out of the scan file: they join the period's
    // review with this batch's values, and the operator hears of each, with its image.
    auto held = frontend::ReadHeldSheets(m_state.appDir / frontend::kHeldFile, m_heldFrom);
    try {
        // Uses the same starting offset as the list of held sheets above, so both cover the same
        // batch. If this throws, m_records stays empty, and the held sheets are still reported.
        m_records = intake::CloseScannedBatch(m_state, m_heldFrom, m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
    }
    if (!held.empty())
        m_prompts.Warning(
            fmt::format("{} sheet(s) of this batch were not read cleanly and were kept out of the "
                        "temporary tables; they wait in the review of this period:\n{}",
                        held.size(), frontend::HeldList(held)));
    accept();
}

void RunScanningLoop(ProgramState& state, const store::Installation& install, Prompts& prompts,
                     const Clock& clock, QWidget* parent) {
    QString caption = QStringLiteral("Scan Forms - ") + QString::fromStdString(state.currentTPName);
    for (;;) {
        // Declared outside the inner block so that it outlives the dialog. It is released at the
        // end of the pass, after the reading and before the next dialog tries to take it.
        std::optional<intake::ScanLock> lock;
        bool pendingFirst = false;
        {
            TScanParmForm batch(state, install, prompts, clock.Today(), caption, parent);
            // Opened() is tested first, so a dialog without its institutions is never shown.
            // Cancelling is the normal way out of the loop.
            if (!batch.Opened() || batch.exec() != QDialog::Accepted) return;
            lock = batch.TakeLock();
            pendingFirst = batch.ReadPendingFirst();
        }
        if (pendingFirst) {
            // The earlier sheets with their own values; then the batch dialog again.
            RunSendToTemporary(state, prompts, clock, parent);
            if (prompts.TerminateRequested()) return;
            continue;
        }
        // False ends the loop; true starts another pass with a new dialog and today's date read
        // anew from the clock.
        if (!RunReadScannedBatch(state, prompts, clock, parent)) return;
    }
}

// QDialog sends both Escape and the close box through reject, so this one test holds off both.
void TScanParmForm::reject() {
    if (m_scanning) return;
    QDialog::reject();
}

}  // namespace ardmark::forms
