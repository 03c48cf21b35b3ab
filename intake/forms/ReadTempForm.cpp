/*
 * Runs the reading of a scan file inside a dialog and shows what it brought in. The two functions
 * at the end look for the file, build the dialog and execute it; the first show queues Run, which
 * makes one blocking call to intake::ReadScanFile. That call reports back through ReadingProgress
 * and Place, and both share one progress bar. While it lasts, m_running keeps the dialog from
 * closing. Its result stays in m_result, from which the counts, the status line and the decision
 * to open the reject list are taken.
 */
#include "intake/forms/ReadTempForm.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "intake/forms/RejectForms.h"
#include "placement/Evaluate.h"

namespace ardmark::forms {

namespace {

// Used both in the message box and as the dialog's status line, so the two read alike.
constexpr const char* kNoScanData =
    "There is no scanned data available to send to the Temporary Database.";

// QProgressBar counts in int, so 64-bit counts are clamped: -1 becomes 0 and 3,000,000,000 becomes
// 2,147,483,647.
int ToInt(std::int64_t n) {
    return static_cast<int>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<int>::max()));
}

// Reserves the width of eight digits, so the columns do not shift when the empty labels receive
// their counts after the reading.
QLabel* Number(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
    return label;
}

QString Caption(const ProgramState& state) {
    return QStringLiteral("Send Data to Temporary - ") +
           QString::fromStdString(state.currentTPName);
}

}  // namespace

TReadTempForm::TReadTempForm(ProgramState& state, Prompts& prompts, const Clock& clock,
                             const QString& caption, bool fromScanning, QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_prompts(prompts),
      m_clock(clock),
      m_fromScanning(fromScanning) {
    setObjectName(QStringLiteral("TReadTempForm"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);

    auto* counts = new QGridLayout;
    counts->setHorizontalSpacing(24);
    auto heading = [this](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignRight | Qt::AlignBottom);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        return label;
    };
    counts->addWidget(heading("Number of records in Temporary Database:"), 0, 1);
    counts->addWidget(heading("Number of records added:"), 0, 2);
    // Row 0 holds the headings, so table i goes to row i + 1. The same i indexes m_before and
    // m_added, which have five places each. The label order has to follow the values of
    // intake::TempTable, because BeforeText and AddedText use the enum value as the index.
    for (std::size_t i = 0; i < intake::kTempTableLabels.size(); ++i) {
        int row = static_cast<int>(i) + 1;
        counts->addWidget(new QLabel(QString::fromLatin1(intake::kTempTableLabels[i]), this), row,
                          0);
        m_before[i] = Number(this, QStringLiteral("lblBefore%1").arg(i));
        m_added[i] = Number(this, QStringLiteral("lblAdded%1").arg(i));
        counts->addWidget(m_before[i], row, 1);
        counts->addWidget(m_added[i], row, 2);
    }
    counts->setColumnMinimumWidth(1, 170);
    counts->setColumnMinimumWidth(2, 130);
    layout->addLayout(counts);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbReading"));
    // A range of 0 to 1 at value 0 draws an empty bar; Qt takes a range of 0 to 0 as "busy" and
    // animates it.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(this);
    // Created in both modes, because Run enables and disables it without asking which mode is on.
    m_btnScanAnother = new QPushButton(QStringLiteral("&Scan another batch"), this);
    m_btnScanAnother->setObjectName(QStringLiteral("btnScanAnother"));
    // The button box shows every button it holds, so a hidden one stays outside it.
    if (m_fromScanning)
        buttons->addButton(m_btnScanAnother, QDialogButtonBox::AcceptRole);
    else
        m_btnScanAnother->hide();
    m_btnClose = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnClose->setDefault(true);
    // Accepted is the code that RunReadScannedBatch takes as "go on". The Close button arrives at
    // the overridden reject(), so the m_running check applies to it as well.
    connect(m_btnScanAnother, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The dialog follows its size hint and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TReadTempForm::BeforeText(intake::TempTable table) const {
    return m_before[static_cast<std::size_t>(table)]->text();
}

QString TReadTempForm::AddedText(intake::TempTable table) const {
    return m_added[static_cast<std::size_t>(table)]->text();
}

QString TReadTempForm::StatusText() const {
    return m_status->text();
}

// m_started is set in Run and not here, so two shows in quick succession can queue two calls;
// Run's own check drops the second.
void TReadTempForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The reading starts once the dialog stands on the screen.
    if (!m_started) QTimer::singleShot(0, this, &TReadTempForm::Run);
}

// The reading's callbacks hold `this`, and the callers keep the dialog on their stack, so it must
// not end before ReadScanFile has returned. Run ends the dialog through done(), which does not
// pass through here.
void TReadTempForm::reject() {
    if (m_running) return;
    QDialog::reject();
}

void TReadTempForm::closeEvent(QCloseEvent* event) {
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Works synchronously: the buttons come back only after ReadScanFile has returned and the outcome
// is on show.
void TReadTempForm::Run() {
    if (m_started) return;
    m_started = true;
    m_running = true;
    m_btnScanAnother->setEnabled(false);
    m_btnClose->setEnabled(false);
    m_status->setText(QStringLiteral("Reading scanned records..."));

    intake::ReadOptions options;
    options.fromScanning = m_fromScanning;
    // Smaller transactions than the default keep the progress bar moving on a batch of sheets.
    options.batchSize = 1000;
    options.progress = [this](const intake::ReadProgress& p) { return ReadingProgress(p); };
    options.evaluatePlacements = [this](const std::vector<std::string>& ssns,
                                        const std::vector<store::Date>& dates) {
        return Place(ssns, dates);
    };
    // Until this assignment Result() is a default-constructed value; Finished() tells whether it
    // can be used.
    m_result = intake::ReadScanFile(m_state, options, m_prompts, m_clock);

    m_running = false;
    m_finished = true;
    // Counts and status are filled in before the reject list opens, so they already stand behind
    // it.
    ShowCounts();
    ShowOutcome();
    m_btnScanAnother->setEnabled(true);
    m_btnClose->setEnabled(true);
    if (!m_prompts.TerminateRequested() && m_result.Completed() && m_result.rejects > 0)
        ShowRejects();
    // Asked a second time because opening the reject list can itself request termination.
    if (m_prompts.TerminateRequested()) done(QDialog::Rejected);
}

// The range is set before the value, since QProgressBar ignores a value outside its range. A total
// of 0 gives the range 0 to 1 and not the busy display. No path returns false, so the reading is
// never told to stop from here.
bool TReadTempForm::ReadingProgress(const intake::ReadProgress& p) {
    m_progress->setRange(0, std::max(1, ToInt(p.total)));
    m_progress->setValue(ToInt(p.done));
    m_prompts.ProcessEvents();
    return true;
}

// Starts the bar afresh with students as its unit in place of records. The evaluator's answer,
// including an empty optional, goes back to the reading unchanged.
std::optional<int> TReadTempForm::Place(const std::vector<std::string>& ssns,
                                        const std::vector<store::Date>& dates) {
    const int total = ToInt(static_cast<std::int64_t>(ssns.size()));
    m_status->setText(QStringLiteral("Placing students..."));
    m_progress->setRange(0, std::max(1, total));
    m_progress->setValue(0);
    m_prompts.ProcessEvents();
    auto place = placement::TemporaryEvaluation(m_state.currentTPDataDir, m_state.currentTPSetupDir,
                                                m_prompts, [this](int done) {
                                                    m_progress->setValue(done);
                                                    // The bar moves at each report, but events are
                                                    // handled only at multiples of 50: for 120 students,
                                                    // at 50 and 100.
                                                    if (done % 50 == 0) m_prompts.ProcessEvents();
                                                });
    return place(ssns, dates);
}

// Runs whatever the outcome was, so a reading that stopped shows its counts too.
void TReadTempForm::ShowCounts() {
    for (std::size_t i = 0; i < m_result.counts.size(); ++i) {
        m_before[i]->setText(QString::number(m_result.counts[i].before));
        m_added[i]->setText(QString::number(m_result.counts[i].added));
    }
}

void TReadTempForm::ShowOutcome() {
    using intake::ReadOutcome;
    switch (m_result.outcome) {
        case ReadOutcome::Completed:
            // Fills the bar whatever scale the reading or the placing left it on.
            m_progress->setRange(0, 1);
            m_progress->setValue(1);
            m_status->setText(m_result.rejects > 0
                                  ? QStringLiteral("Records read: %1.  Sheets of another form: %2.")
                                        .arg(m_result.lines)
                                        .arg(m_result.rejects)
                                  : QStringLiteral("Records read: %1.").arg(m_result.lines));
            break;
        // The callers look for the file beforehand; this is for a reading that found none itself.
        case ReadOutcome::NoScanFile:
            m_status->setText(QString::fromLatin1(kNoScanData));
            break;
        default:
            // The logic has told why; the scan file stays for another attempt.
            m_status->setText(
                QStringLiteral("The reading stopped after %1 of %2 records; the scan file was "
                               "kept.")
                    .arg(m_result.handled)
                    .arg(m_result.lines));
            break;
    }
}

void TReadTempForm::ShowRejects() {
    TRejectForm rejects(intake::ReadingWorkDir(m_state), m_state.scanFormNumber, m_prompts, m_clock,
                        this);
    // When the list could not be opened, the form's constructor has already requested termination,
    // and Run acts on that next.
    if (rejects.Opened()) rejects.exec();
}

// The answer comes from the reading's result and not from exec(): in this mode Close is the only
// button, and it yields Rejected even after a completed reading.
bool RunSendToTemporary(ProgramState& state, Prompts& prompts, const Clock& clock,
                        QWidget* parent) {
    if (!intake::FindScanFile(state.appDir)) {
        prompts.Show(BoxKind::Confirmation, kNoScanData, {Button::OK});
        return false;
    }
    TReadTempForm dialog(state, prompts, clock, Caption(state), false, parent);
    dialog.exec();
    return dialog.Result().Completed();
}

// Here the user's choice decides, not the reading's outcome: Close gives false even after a
// completed reading, and so does a requested termination.
bool RunReadScannedBatch(ProgramState& state, Prompts& prompts, const Clock& clock,
                         QWidget* parent) {
    if (!intake::FindScanFile(state.appDir)) return true;
    TReadTempForm dialog(state, prompts, clock, Caption(state), true, parent);
    int result = dialog.exec();
    return result == QDialog::Accepted && !prompts.TerminateRequested();
}

}  // namespace ardmark::forms
