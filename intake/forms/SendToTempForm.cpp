/*
 * Shows a modal window that runs one transfer into the temporary tables and displays its counts
 * and progress. showEvent queues Run, and Run gives SendToTemporary callbacks that lead back into
 * ShowCounts, the progress bar and Place. The work runs on the window's own thread, so the screen
 * is refreshed through ProcessEvents. Three flags, for started, running and finished, keep the
 * work to a single run and hold the window open until it has ended. RunSendToTemp wraps all this
 * and hands the result to the caller.
 */
#include "intake/forms/SendToTempForm.h"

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

#include "model/Paths.h"
#include "placement/Evaluate.h"

namespace ardmark::forms {

namespace {

// The progress bar counts in int, so a larger size is capped at the int maximum instead of turning
// negative.
int ToInt(std::size_t n) {
    return static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max()));
}

// Reserves the width of eight zeros, so that the column does not shift as a count grows from one
// digit to eight.
QLabel* Number(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
    return label;
}

QLabel* Heading(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    // Both headings wrap onto two lines of the same width, over their columns of numbers.
    label->setWordWrap(true);
    QFontMetrics metrics(bold);
    // Measured in the bold font, because the plain one would give too small a width and break the
    // heading onto more lines. The 8 pixels are spare room.
    label->setFixedWidth(
        std::max(metrics.horizontalAdvance(QStringLiteral("Number of Records added")),
                 metrics.horizontalAdvance(QStringLiteral("in Temporary Database"))) +
        8);
    return label;
}

}  // namespace

TSendToTempForm::TSendToTempForm(ProgramState& state, Prompts& prompts,
                                 std::filesystem::path qtaDir, intake::SendRequest request,
                                 QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_prompts(prompts),
      m_qtaDir(std::move(qtaDir)),
      m_request(std::move(request)) {
    setObjectName(QStringLiteral("TSendToTempForm"));
    setWindowTitle(QStringLiteral("Sending Data to Temporary Database of ARDMARK"));
    auto* layout = new QVBoxLayout(this);

    auto* counts = new QGridLayout;
    counts->setHorizontalSpacing(24);
    counts->addWidget(Heading(this, "Number of Records\nin Temporary Database"), 0, 1);
    counts->addWidget(Heading(this, "Number of Records added to Temporary Database"), 0, 2);
    const bool placed = intake::PeriodGetsPlacements(m_request.targetPeriod);
    // The index is the place in kSendRowLabels, the SendRow value and the slot in three label
    // arrays of five. A new row has to be added to all of them, in the same order.
    for (std::size_t i = 0; i < intake::kSendRowLabels.size(); ++i) {
        // Grid row 0 holds the headings, so the first label goes into row 1.
        int row = static_cast<int>(i) + 1;
        m_labels[i] = new QLabel(QString::fromLatin1(intake::kSendRowLabels[i]), this);
        m_before[i] = Number(this, QStringLiteral("lblBefore%1").arg(i));
        m_added[i] = Number(this, QStringLiteral("lblAdded%1").arg(i));
        counts->addWidget(m_labels[i], row, 0);
        counts->addWidget(m_before[i], row, 1);
        counts->addWidget(m_added[i], row, 2);
        // A period of 990 or above gets no placements, so the row is not shown at all.
        bool visible = placed || static_cast<intake::SendRow>(i) != intake::SendRow::Placements;
        for (QLabel* l : {m_labels[i], m_before[i], m_added[i]})
            l->setVisible(visible);
    }
    counts->setColumnMinimumWidth(1, 170);
    counts->setColumnMinimumWidth(2, 170);
    layout->addLayout(counts);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbSending"));
    // With a range of 0 to 0 Qt shows a moving busy bar, so the maximum is at least 1 even for an
    // empty request.
    m_progress->setRange(0, std::max(1, ToInt(m_request.ssns.size())));
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(this);
    m_btnOk = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    m_btnOk->setObjectName(QStringLiteral("btnOK"));
    m_btnOk->setEnabled(false);
    m_btnOk->setDefault(true);
    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Ties the window to its size hint: the user cannot resize it, and it adapts by itself when
    // the status text appears.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TSendToTempForm::BeforeText(intake::SendRow row) const {
    return m_before[static_cast<std::size_t>(row)]->text();
}

QString TSendToTempForm::AddedText(intake::SendRow row) const {
    return m_added[static_cast<std::size_t>(row)]->text();
}

// Asks isHidden because isVisible is false for every row as long as the dialog itself is not on
// the screen.
bool TSendToTempForm::RowVisible(intake::SendRow row) const {
    return !m_labels[static_cast<std::size_t>(row)]->isHidden();
}

QString TSendToTempForm::StatusText() const {
    return m_status->text();
}

void TSendToTempForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The work starts once the dialog stands on the screen.
    if (!m_started) QTimer::singleShot(0, this, &TSendToTempForm::Run);
}

// m_finished is tested too because m_running is still false between the first show and the start
// of Run. Closing in that gap would end the dialog before any work was done.
void TSendToTempForm::reject() {
    if (m_running || !m_finished) return;
    QDialog::reject();
}

void TSendToTempForm::closeEvent(QCloseEvent* event) {
    if (m_running || !m_finished) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Both flags are set before any work, so a second call, even one made from inside ProcessEvents,
// returns at once.
void TSendToTempForm::Run() {
    if (m_started) return;
    m_started = true;
    m_running = true;

    intake::SendOptions options;
    options.countsChanged = [this](const intake::SendResult& r) { ShowCounts(r); };
    options.progress = [this](std::size_t done, std::size_t) {
        m_progress->setValue(ToInt(done));
        // Repainting for every entry would cost more than the entry itself.
        if (done % 25 == 0) m_prompts.ProcessEvents();
    };
    options.evaluatePlacements = [this](const std::vector<std::string>& ssns,
                                        const std::vector<store::Date>& dates) {
        return Place(ssns, dates);
    };
    m_result = intake::SendToTemporary(m_state, m_qtaDir, m_request, options, m_prompts);

    m_running = false;
    m_finished = true;
    // The returned result has the last word on the counts, whatever the callback showed before.
    ShowCounts(m_result);
    // Place may have given the bar a new range, so it is filled to its present maximum and not to
    // the number of requested SSNs.
    m_progress->setValue(m_progress->maximum());
    m_btnOk->setEnabled(true);
    // This is QDialog::done, not the counter of the progress callback. It closes the window
    // without waiting for OK when the program is to end.
    if (m_prompts.TerminateRequested()) done(QDialog::Rejected);
}

// Uses the same bar for a second pass: the range starts again at 0 and now counts the students to
// be placed.
std::optional<int> TSendToTempForm::Place(const std::vector<std::string>& ssns,
                                          const std::vector<store::Date>& dates) {
    m_progress->setRange(0, std::max(1, ToInt(ssns.size())));
    m_progress->setValue(0);
    m_prompts.ProcessEvents();
    // This only builds the evaluation, with the target period's data and setup directories; the
    // work happens in the call on the last line.
    auto place = placement::TemporaryEvaluation(
        store::PeriodDataDir(m_state.appDir, m_request.targetPeriod),
        store::PeriodSetupDir(m_state.appDir, m_request.targetPeriod), m_prompts, [this](int done) {
            m_status->setText(QStringLiteral("Records: %1").arg(done));
            m_progress->setValue(done);
            m_prompts.ProcessEvents();
        });
    return place(ssns, dates);
}

// The result's counts must not outnumber the label slots, since both are walked with one index.
void TSendToTempForm::ShowCounts(const intake::SendResult& result) {
    for (std::size_t i = 0; i < result.counts.size(); ++i) {
        m_before[i]->setText(QString::number(result.counts[i].before));
        m_added[i]->setText(QString::number(result.counts[i].added));
    }
}

// The exec code is not needed: the outcome is in the returned copy, and a wish to end the program
// is in the prompts.
intake::SendResult RunSendToTemp(ProgramState& state, Prompts& prompts,
                                 const std::filesystem::path& qtaDir,
                                 const intake::SendRequest& request, QWidget* parent) {
    TSendToTempForm dialog(state, prompts, qtaDir, request, parent);
    dialog.exec();
    return dialog.Result();
}

}  // namespace ardmark::forms
