/*
 * Runs the posting of the temporary tables to the master and shows what came of it.
 * RunPostTemporaryToMaster() asks its questions first and then constructs TPostTempForm, whose
 * constructor does the posting; the result can be read before the window is shown. The zero
 * balance list and the conflicts come next, and the counts last. Since constructing the form
 * changes the data, every question that may call the posting off has to come before it.
 */
#include "intake/forms/PostTempForm.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "intake/Review.h"
#include "intake/forms/RejectForms.h"
#include "model/Helpers.h"

namespace ardmark::forms {

// Posts first and builds the grid from the result afterwards, so the labels are filled once. The
// grid is built for every outcome, also when the posting was stopped or given up; the caller
// decides whether to show it.
TPostTempForm::TPostTempForm(ProgramState& state, Prompts& prompts, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TPostTempForm"));
    setWindowTitle(QStringLiteral("Post Temporary to Master - ") +
                   QString::fromStdString(state.currentTPName));
    {
        // The inner block ends the busy cursor and the progress window before the message about a
        // stopped posting appears.
        BusyCursor busy(prompts);
        // Beside the hourglass, a progress window when the posting takes more than a second;
        // its Cancel stops the posting before the next table pair.
        QProgressDialog progress(QStringLiteral("Posting the temporary tables..."),
                                 QStringLiteral("Cancel"), 0, 1, parent);
        progress.setObjectName(QStringLiteral("PostingProgress"));
        progress.setWindowTitle(windowTitle());
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(1000);
        // With the automatic close and reset left on, the window would reset and hide itself on
        // reaching the maximum. Here it lasts until the block ends.
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        m_result = intake::PostTemporaryToMaster(state, prompts, [&](int done, int total) {
            // The range starts as 0 to 1, so the real total must be set before the value: step 3
            // of 10 would lie outside the old range.
            progress.setMaximum(total);
            // For a window-modal progress dialog setValue() also processes events, which lets a
            // click on Cancel be seen by the test below. Returning false asks the posting to stop.
            progress.setValue(done);
            return !progress.wasCanceled();
        });
    }
    if (m_result.outcome == intake::PostingOutcome::Stopped)
        prompts.Information(
            "Posting was stopped.  The records not posted stay in the Temporary Database; post "
            "again to move them.");

    auto* grid = new QGridLayout;
    const char* heads[] = {
        "Number of records in Master Database:", "Number of records added from Temporary:",
        "Number of records remaining in Temporary:"};
    for (int c = 0; c < 3; ++c) {
        auto* head = new QLabel(QString::fromUtf8(heads[c]), this);
        head->setWordWrap(true);
        head->setAlignment(Qt::AlignCenter);
        grid->addWidget(head, 0, c + 1);
        grid->setColumnMinimumWidth(c + 1, 190);
    }
    // Labels and counts share the index r. Grid row 0 holds the headings, so table 0 is in grid
    // row 1, with its three figures in columns 1 to 3.
    for (size_t r = 0; r < intake::kPostingLabels.size(); ++r) {
        grid->addWidget(new QLabel(QString::fromUtf8(intake::kPostingLabels[r]), this),
                        static_cast<int>(r) + 1, 0);
        const auto& n = m_result.counts[r];
        std::array<QLabel*, 3> cells{};
        std::int64_t values[] = {n.master, n.added, n.remaining};
        for (int c = 0; c < 3; ++c) {
            cells[static_cast<size_t>(c)] = new QLabel(QString::number(values[c]), this);
            cells[static_cast<size_t>(c)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(cells[static_cast<size_t>(c)], static_cast<int>(r) + 1, c + 1);
        }
        m_cells.push_back(cells);
    }
    auto* buttons = new QDialogButtonBox(this);
    auto* close = buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    setMinimumWidth(760);
}

// Columns run 0 master, 1 added, 2 remaining, and row 0 is the first table. An index out of range
// throws through at().
QString TPostTempForm::CellText(int row, int column) const {
    return m_cells.at(static_cast<size_t>(row)).at(static_cast<size_t>(column))->text();
}

TZeroBalanceForm::TZeroBalanceForm(const std::vector<std::string>& lines, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TZeroBalanceForm"));
    setWindowTitle(QStringLiteral("Institutions with Zero Balance of Test Units"));
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("Memo1"));
    text->setReadOnly(true);
    for (const auto& l : lines)
        text->appendPlainText(QString::fromStdString(l));
    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(ok, 0, Qt::AlignRight);
    resize(520, 300);
}

// True means that the program goes on, not that anything was posted: answering No to either
// question returns true as well. False follows only after RequestTerminate().
bool RunPostTemporaryToMaster(ProgramState& state, Prompts& prompts, const Clock& clock,
                              QWidget* parent) {
    if (prompts.Show(BoxKind::Confirmation, "Post Temporary Database to the Master Database?",
                     {Button::Yes, Button::No}) != Button::Yes)
        return true;
    // Sheets still waiting for review are not left behind in silence.
    std::size_t open = 0;
    try {
        open = intake::OpenReviewCount(state.currentTPDataDir, prompts);
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
        return false;
    }
    // Asked only when sheets are still open, with No as the default answer.
    if (open > 0 && prompts.ShowWithDefault(BoxKind::Confirmation, intake::UnreviewedQuestion(open),
                                            {Button::Yes, Button::No}, Button::No) != Button::Yes)
        return true;
    // This line does the posting; what follows only reports on it.
    TPostTempForm dialog(state, prompts, parent);
    if (dialog.Result().outcome == intake::PostingOutcome::GaveUp) {
        prompts.RequestTerminate();
        return false;
    }
    if (!dialog.Result().zeroBalance.empty()) {
        // Shown and closed before the conflicts and the counts, and only when there are
        // institutions to list.
        TZeroBalanceForm zero(dialog.Result().zeroBalance, parent);
        zero.exec();
    }
    // The conflicts come while the posting dialog is being made, before it shows the counts.
    if (!dialog.Result().conflicts.empty() &&
        !ShowPostingConflicts(state.dataDir, prompts, clock, parent)) {
        prompts.RequestTerminate();
        return false;
    }
    // The return value does not matter, as the window only shows the counts and has a single Close
    // button.
    dialog.exec();
    return true;
}

}  // namespace ardmark::forms
