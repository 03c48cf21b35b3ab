/*
 * Runs the batch dialog for scanning: the entered date, form and institution are checked, a
 * front-end process is started, and a timer watches until a marker file appears or the process
 * ends. OkClick opens that path, Poll watches it, and Finish adds the batch values to the scanned
 * records and accepts the dialog. Finish takes those values from the shared ProgramState and not
 * from the fields, so the state must not change during the wait. RunScanningLoop alternates this
 * dialog with the reading of the batch until one of the two ends the loop.
 */
#include "intake/forms/ScanParmForm.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <stdexcept>

#include <fmt/format.h>

#include "admin/Institutions.h"
#include "intake/forms/ReadTempForm.h"
#include "model/Helpers.h"

namespace ardmark::forms {

namespace {

// The wait for the marker looks for it this often.
constexpr int kPollMilliseconds = 100;

// Qt moves the focus on the "&" letter of a label only when the label has a buddy, so the texts
// passed here need both.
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
    // Each new dialog sets the state back to the institution code from the settings, overwriting
    // whatever an earlier batch left there. Finish reads this same field.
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
    // The calendar opens on the date typed in the field. Text that does not parse leaves the
    // calendar's selection as it was.
    connect(menu, &QMenu::aboutToShow, this, [this, calendar] {
        if (auto d = intake::ParseScanDate(m_date->text().toStdString()))
            calendar->setSelectedDate(
                QDate(d->Year(), static_cast<int>(d->Month()), static_cast<int>(d->Day())));
    });
    // A click on 5 March 2024 writes 03/05/2024, the layout of the placeholder. The calendar
    // handles the click itself, so the menu has to be closed by hand.
    connect(calendar, &QCalendarWidget::clicked, this, [this, menu](const QDate& d) {
        m_date->setText(d.toString(QStringLiteral("MM/dd/yyyy")));
        menu->close();
    });

    m_form = new QComboBox(this);
    m_form->setObjectName(QStringLiteral("cbScanForm"));
    for (int i = 1; i <= 4; ++i)
        m_form->addItem(QStringLiteral("VOLRA, Form %1").arg(i));
    // QComboBox selects the first item added to an empty list. Going back to -1 makes the user
    // choose a form instead of accepting Form 1 unseen.
    m_form->setCurrentIndex(-1);

    m_institution = new QComboBox(this);
    m_institution->setObjectName(QStringLiteral("LookUpCode"));
    m_dateLabel = Buddy("Test &Date for Batch", m_date, this);
    m_formLabel = Buddy("Test &Form for Batch", m_form, this);
    m_institutionLabel = Buddy("&Institution Code", m_institution, this);
    // The institution list is filled and shown only at access level 100. At other levels OkClick
    // leaves the entry's institution unset.
    bool full = m_state.accessLevel == 100;
    if (full) {
        std::optional<std::vector<admin::InstitutionRow>> rows;
        try {
            rows =
                admin::ReadInstitutions(m_state.setupDir, admin::InstitutionOrder::Code, m_prompts);
        } catch (const store::GaveUpOpening&) {
            m_prompts.RequestTerminate();
        }
        // Without rows the constructor still runs to its end, so the widgets exist, but Opened
        // then tells the caller not to show the dialog.
        if (!rows) {
            m_opened = false;
        } else {
            for (const auto& row : *rows) {
                // The code is stored as item data as well, so OkClick need not cut it out of the
                // label text.
                QString code = QString::fromStdString(row.Text("CODE"));
                m_institution->addItem(QStringLiteral("%1   %2   %3")
                                           .arg(code, QString::fromStdString(row.Text("COLLEGE")),
                                                QString::fromStdString(row.Text("TESTADMIN"))),
                                       code);
            }
        }
        m_institution->setCurrentIndex(-1);
    }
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
    connect(m_ok, &QPushButton::clicked, this, &TScanParmForm::OkClick);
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
    layout->addLayout(buttons);
    // Wide enough for the institution list at full access; narrower otherwise.
    setMinimumWidth(full ? 520 : 320);

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMilliseconds);
    connect(m_poll, &QTimer::timeout, this, &TScanParmForm::Poll);
    m_date->setFocus();
}

TScanParmForm::~TScanParmForm() = default;

// Checks the entry, clears the old marker and starts the front end, and only then switches the
// dialog to waiting. An error message on the way leaves the fields open for another try; giving up
// on a table closes the dialog.
void TScanParmForm::OkClick() {
    intake::ScanBatchEntry entry;
    entry.dateText = m_date->text().toStdString();
    // The list counts from 0 and the forms from 1: the third item has index 2 and gives form 3,
    // while no choice is -1 and gives 0.
    entry.form = m_form->currentIndex() + 1;
    if (m_state.accessLevel == 100 && m_institution->currentIndex() >= 0)
        entry.institution = m_institution->currentData().toString().toStdString();
    std::string message;
    try {
        message = intake::CheckScanBatch(m_state, entry, m_prompts);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        QDialog::reject();
        return;
    }
    if (!message.empty()) {
        m_prompts.Error(message);
        return;
    }

    // This must come before the start. With a marker from an earlier batch still there, the first
    // Poll would end the wait while the front end is working.
    intake::DeleteEndScan(m_state.appDir);
    intake::FrontEndCommand command = intake::ChooseFrontEnd(m_install, m_settings);
    if (!command.error.empty()) {
        m_prompts.Error(command.error);
        return;
    }
    std::string why;
    if (!m_frontEnd.Start(command, m_state.appDir, &why)) {
        m_prompts.Error(fmt::format("The scanner front end cannot be started:\n{}", why));
        return;
    }

    // From here until Finish, reject does nothing, and the abort button is the one control left on
    // the dialog.
    m_scanning = true;
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_ok, m_cancel, m_date, m_calendar, m_form, m_dateLabel,
                                         m_formLabel, m_institution, m_institutionLabel})
        w->hide();
    m_abort->show();
    m_abort->setFocus();
    setWindowTitle(QStringLiteral("Abort Scanning"));
    m_poll->start();
}

void TScanParmForm::btnAbortClick() {
    // Ends the wait at its next look; the front end itself goes on, and whatever it wrote is
    // read as usual.
    intake::WriteAbortMarker(m_state.appDir);
}

void TScanParmForm::Poll() {
    // A front end that ended without its marker (it crashed) ends the wait too: what it wrote
    // before is read.
    if (intake::EndScanExists(m_state.appDir) || !m_frontEnd.Running()) Finish();
}

// The timer stops first, so that no further timeout can enter here again while an error prompt is
// open.
void TScanParmForm::Finish() {
    m_poll->stop();
    m_scanning = false;
    try {
        // The date is dereferenced directly, so scanTestDate must hold text that ParseScanDate
        // accepts by the time the wait ends.
        m_records =
            intake::AddBatchValues(m_state.appDir, *intake::ParseScanDate(m_state.scanTestDate),
                                   m_state.scanFormNumber, m_state.institutionCode);
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
    }
    // The dialog is accepted even after an error, with m_records left empty, so RunScanningLoop
    // goes on to the reading step.
    accept();
}

void RunScanningLoop(ProgramState& state, const store::Installation& install, Prompts& prompts,
                     const Clock& clock, QWidget* parent) {
    QString caption = QStringLiteral("Scan Forms - ") + QString::fromStdString(state.currentTPName);
    // A new dialog is built each round, so the settings and today's date are fresh for every
    // batch.
    for (;;) {
        TScanParmForm batch(state, install, prompts, clock.Today(), caption, parent);
        if (!batch.Opened() || batch.exec() != QDialog::Accepted) return;
        if (!RunReadScannedBatch(state, prompts, clock, parent)) return;
    }
}

// QDialog sends both Escape and the close box through reject, so this one test covers them without
// a closeEvent.
void TScanParmForm::reject() {
    if (m_scanning) return;
    QDialog::reject();
}

}  // namespace ardmark::forms
