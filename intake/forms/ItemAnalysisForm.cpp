/*
 * Collects the choices for an item analysis in a dialog, runs the analysis over the current
 * testing period's data directory, and shows the result as a report preview or writes it as CSV.
 * Both buttons take the same path: Scope() reads the widgets, Run() checks the choices and
 * computes, and the caller delivers only when Run() returned a value. Nothing computed is kept
 * between clicks, so each click analyzes anew. Run() has already dealt with its own failures when
 * it returns empty, so its callers just stop.
 */
#include "intake/forms/ItemAnalysisForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "intake/ItemReport.h"
#include "model/FileChoices.h"
#include "reports/forms/PreviewForm.h"
#include "store/Errors.h"

namespace ardmark::forms {

namespace {

// An empty date becomes a null QDate, so its parts are not asked for.
QDate ToQDate(const store::Date& d) {
    return d.IsEmpty() ? QDate()
                       : QDate(d.Year(), static_cast<int>(d.Month()), static_cast<int>(d.Day()));
}

// Needs a valid date, as an invalid QDate gives 0 for year, month and day; the date edits supply
// valid ones.
store::Date FromQDate(const QDate& d) {
    return store::Date(d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

}  // namespace

TItemAnalysisForm::TItemAnalysisForm(const ProgramState& state, Prompts& prompts,
                                     const Clock& clock, QWidget* parent)
    : QDialog(parent), m_state(state), m_prompts(prompts), m_clock(clock) {
    setObjectName(QStringLiteral("TItemAnalysisForm"));
    setWindowTitle(QStringLiteral("Item Analysis - ") +
                   QString::fromStdString(state.currentTPName));
    m_form = new QComboBox(this);
    m_form->setObjectName(QStringLiteral("cbForm"));
    // The form number travels as the item's data, because forms not in the cache are skipped: with
    // only 2 and 5 cached, row 1 stands for form 5.
    for (int f = 1; f <= 9; ++f)
        if (const auto* data = intake::CachedForm(f))
            m_form->addItem(QString::fromStdString(data->abbreviation.empty() ? data->name
                                                                              : data->abbreviation),
                            f);
    m_master = new QRadioButton(QStringLiteral("&Master"), this);
    m_master->setObjectName(QStringLiteral("rbMaster"));
    // Both radio buttons share the dialog as parent, so Qt keeps them exclusive and Scope() needs
    // to read only this one.
    m_master->setChecked(true);
    m_temporary = new QRadioButton(QStringLiteral("&Temporary"), this);
    m_temporary->setObjectName(QStringLiteral("rbTemporary"));
    m_useDates = new QCheckBox(QStringLiteral("&Dates from"), this);
    m_useDates->setObjectName(QStringLiteral("chkDates"));
    const QDate today = ToQDate(clock.Today());
    // addMonths keeps to real days: from March 31 the range starts on the last day of February.
    m_from = new QDateEdit(today.addMonths(-1), this);
    m_from->setObjectName(QStringLiteral("dtFrom"));
    m_to = new QDateEdit(today, this);
    m_to->setObjectName(QStringLiteral("dtTo"));
    for (auto* d : {m_from, m_to}) {
        d->setDisplayFormat(QStringLiteral("MM/dd/yyyy"));
        d->setCalendarPopup(true);
        // Must match the unchecked box by hand, since toggled fires only on a change.
        d->setEnabled(false);
    }
    connect(m_useDates, &QCheckBox::toggled, this, [this](bool on) {
        m_from->setEnabled(on);
        m_to->setEnabled(on);
    });
    m_inst = new QLineEdit(this);
    m_inst->setObjectName(QStringLiteral("edInst"));
    m_inst->setMaxLength(7);
    m_inst->setPlaceholderText(QStringLiteral("every institution"));

    auto* preview = new QPushButton(QStringLiteral("&Preview"), this);
    preview->setObjectName(QStringLiteral("btnPreview"));
    preview->setDefault(true);
    auto* csv = new QPushButton(QStringLiteral("Save &CSV..."), this);
    csv->setObjectName(QStringLiteral("btnCsv"));
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("btnDone"));
    connect(preview, &QPushButton::clicked, this, [this] { Preview(); });
    connect(csv, &QPushButton::clicked, this, [this] { SaveCsv(); });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);

    auto* tables = new QHBoxLayout;
    tables->addWidget(m_master);
    tables->addWidget(m_temporary);
    tables->addStretch();
    auto* dates = new QHBoxLayout;
    dates->addWidget(m_useDates);
    dates->addWidget(m_from);
    dates->addWidget(new QLabel(QStringLiteral("to"), this));
    dates->addWidget(m_to);
    auto* grid = new QFormLayout;
    grid->addRow(QStringLiteral("&Form:"), m_form);
    grid->addRow(QStringLiteral("Tables:"), tables);
    grid->addRow(QString(), dates);
    grid->addRow(QStringLiteral("&Institution:"), m_inst);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(preview);
    buttons->addWidget(csv);
    buttons->addWidget(done);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

// Leaves both dates unset unless the box is checked, whatever the disabled date edits show.
intake::ItemScope TItemAnalysisForm::Scope() const {
    intake::ItemScope s;
    s.form = m_form->currentData().toInt();
    s.master = m_master->isChecked();
    if (m_useDates->isChecked()) {
        s.from = FromQDate(m_from->date());
        s.to = FromQDate(m_to->date());
    }
    // Trimmed, so an entry of blanks alone counts as empty.
    s.institution = m_inst->text().trimmed().toStdString();
    return s;
}

std::optional<intake::ItemAnalysis> TItemAnalysisForm::Run() {
    const auto scope = Scope();
    const auto* form = intake::CachedForm(scope.form);
    if (!form) return std::nullopt;
    // A range of one day passes: 03/05 to 03/05 is accepted, 03/05 to 03/04 is refused before any
    // records are read.
    if (scope.from && scope.to && *scope.to < *scope.from) {
        m_prompts.Error("The last date is before the first.");
        return std::nullopt;
    }
    auto a = WhileBusy(m_prompts, [&] {
        return intake::AnalyzeItems(m_state.currentTPDataDir, *form, scope, m_prompts);
    });
    if (!a) return std::nullopt;
    // An analysis that ran but counted no records ends here with a message, so callers never get a
    // result with n of 0.
    if (a->n == 0) {
        m_prompts.Information(intake::NoRecordsMessage(*a));
        return std::nullopt;
    }
    return a;
}

void TItemAnalysisForm::Preview() {
    auto a = Run();
    if (!a) return;
    const std::string period = fmt::format("{} {}", m_state.currentTPNumber, m_state.currentTPName);
    auto content = intake::BuildItemReport(*a, Scope(), period, m_clock.Now());
    // A sink, when set, receives the content in place of the preview window.
    if (m_sink)
        m_sink(content);
    else
        ShowReportPreview(std::move(content), this);
}

void TItemAnalysisForm::SaveCsv() {
    // The analysis comes before the file question, so no name is asked for when there is nothing
    // to save.
    auto a = Run();
    if (!a) return;
    FileRequest request;
    request.kind = FileRequest::Kind::Save;
    request.caption = "Save the item CSV";
    request.filter = "CSV files (*.csv)";
    request.defaultSuffix = "csv";
    auto chosen = ChooseFile(request);
    // Cancelling the file choice drops the analysis and writes nothing.
    if (!chosen) return;
    try {
        intake::WriteItemCsvs(*a, *chosen);
    } catch (const store::EngineError& e) {
        m_prompts.Error(e.what());
    }
}

}  // namespace ardmark::forms
