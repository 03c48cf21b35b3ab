/*
 * Scores a single sheet, shows a form's resources, and reads a scan file into a testing period's
 * temporary tables. IntakeCommands registers the commands, and RunIfChosen passes the parsed
 * values to RunScore, RunFormsShow or RunRead. The first two only look up or compute and print.
 * RunRead checks the batch values, completes the program state, sets up placement evaluation and
 * progress, and only then starts the reading, whose counts, rejects and outcome it reports.
 */
#include "main/commands/IntakeCommands.h"

#include <CLI/CLI.hpp>
#include "main/commands/CommandGroup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>

#include "intake/ReadScan.h"
#include "intake/ScanBatch.h"
#include "intake/ScanRecord.h"
#include "intake/Scoring.h"
#include "main/CliPrompts.h"
#include "main/commands/Common.h"
#include "main/commands/Progress.h"
#include "model/Clock.h"
#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "model/ProgramState.h"
#include "placement/Evaluate.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

int RunScore(int form, const std::string& responses, std::ostream& out, std::ostream&) {
    intake::ScoreResult r = intake::ScoreResponses(form, responses);
    // One "name=value" a line, as "forms show" writes a form, in the order of Values().
    static const char* const kNames[] = {"correct", "attempted",      "wrong",
                                         "omitted", "last_attempted", "transformed"};
    const auto values = r.Values();
    // The first six values take their names from kNames and the rest are numbered from 1: index 6
    // gives 6 - 6 + 1, so "subskill_1". A change in the order of Values() must be matched in
    // kNames, or values appear under the wrong names.
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i < std::size(kNames) ? std::string(kNames[i])
                                      : fmt::format("subskill_{}", i - std::size(kNames) + 1))
            << '=' << values[i] << '\n';
    out << "accuracy=" << intake::Accuracy(r.correct, r.attempted) << '\n';
    return 0;
}

int RunFormsShow(int form, std::ostream& out, std::ostream& err) {
    // This lookup is what turns away an unknown form number, as the FORM argument has no range
    // check in the parser.
    auto d = intake::LoadForm(form);
    if (!d) {
        err << fmt::format("ardmark: the program carries no answer key for form {}\n", form);
        return 1;
    }
    out << "name=" << d->name << '\n'
        << "form=" << d->formText << '\n'
        << "abbreviation=" << d->abbreviation << '\n'
        << "items=" << d->items << '\n'
        << "key=" << d->key << '\n'
        << "map=" << d->map << '\n'
        << "scale=" << fmt::format("{}", fmt::join(d->scale, ",")) << '\n';
    return 0;
}

namespace {

// Words that complete the closing "Reading ..." line of RunRead. A new outcome needs a case here,
// or that line ends after "Reading".
const char* OutcomeText(intake::ReadOutcome o) {
    switch (o) {
        case intake::ReadOutcome::Completed:
            return "completed";
        case intake::ReadOutcome::NoScanFile:
            return "no scan file";
        case intake::ReadOutcome::EngineError:
            return "stopped by a table error";
        case intake::ReadOutcome::GaveUp:
            return "stopped: a table could not be opened";
        case intake::ReadOutcome::Cancelled:
            return "cancelled";
        case intake::ReadOutcome::PlacementsStopped:
            return "placement evaluation stopped";
    }
    return "";
}

}  // namespace

// Returns 2 for batch values that do not stand, 1 when the reading could not start or did not
// complete, and 0 when it completed. All batch checks come before the reading, so a refused
// command adds no records.
int RunRead(const fs::path& root, const ReadCommandOptions& o, std::ostream& out,
            std::ostream& err) {
    auto opened = PeriodState(root, o.period, err);
    if (!opened) return 1;
    // A reference into `opened`, so the values set below change that one state, which is later
    // passed to the reading.
    ProgramState& state = *opened;
    // The code from the settings file is the default; a batch code given with --inst replaces it
    // below.
    state.institutionCode = store::IniFile(root / store::inikeys::ArdmarkIni)
                                .ReadString(store::inikeys::InstitutionCode);

    intake::ReadOptions options;
    // One batch value is enough to switch to batch reading, and then date and form are both
    // required. With --inst alone, for instance, the command stops at the missing date.
    options.fromScanning = o.date || o.form || o.inst;
    if (options.fromScanning) {
        if (!o.date || o.date->empty()) {
            err << "ardmark: You need to enter a Date for the Scanning Batch\n";
            return 2;
        }
        if (!intake::ParseBatchDate(*o.date)) {
            err << "ardmark: You entered an invalid Date for the Scanning Batch\n";
            return 2;
        }
        // RunRead can be called without the parser, so the range is tested here as well as on the
        // option.
        if (!o.form || *o.form < 1 || *o.form > 4) {
            err << "ardmark: " << intake::kNoScanFormMessage << '\n';
            return 2;
        }
        state.scanTestDate = *o.date;
        state.scanFormNumber = *o.form;
        if (o.inst) state.institutionCode = *o.inst;
    }
    // A named file is handed on without a look; only the default scan file is searched for
    // beforehand, which ends the command before placement evaluation is set up.
    if (o.file) {
        options.scanFile = *o.file;
    } else if (!intake::FindScanFile(root)) {
        err << "ardmark: There is no scanned data available to send to the Temporary Database.\n";
        return 1;
    }
    CliPrompts prompts(err);
    // Everyone read is placed from the temporary tables into PlacTemp.
    options.evaluatePlacements =
        placement::TemporaryEvaluation(state.currentTPDataDir, state.currentTPSetupDir, prompts);
    SystemClock clock;
    // Declared outside the block so that the result outlives the interrupt watch and the progress
    // bar, which both end before the report is printed.
    intake::ReadResult r;
    {
        InterruptWatch interrupt;
        ProgressBar bar(err, "Reading");
        // Returning false asks the reading to stop once an interrupt was requested. The function
        // refers to `bar`, so it must not be called after this block ends.
        options.progress = [&bar](const intake::ReadProgress& p) {
            bar.Update(p.done, p.total);
            return !InterruptWatch::Requested();
        };
        r = intake::ReadScanFile(state, options, prompts, clock);
    }
    // Only this outcome skips the report. A cancelled or failed reading still prints its counts,
    // so the user sees what was added before it stopped.
    if (r.outcome == intake::ReadOutcome::NoScanFile) {
        err << "ardmark: There is no scanned data available to send to the Temporary Database.\n";
        return 1;
    }

    out << fmt::format("{:<22}{:>10}{:>10}\n", "", "Before", "Added");
    // Labels and counts are matched by position, so kTempTableLabels must keep the order of
    // r.counts.
    for (std::size_t i = 0; i < r.counts.size(); ++i)
        out << fmt::format("{:<22}{:>10}{:>10}\n", intake::kTempTableLabels[i], r.counts[i].before,
                           r.counts[i].added);
    out << fmt::format("Lines read: {} of {}\n", r.handled, r.lines);
    out << fmt::format("Rejected (another form): {}\n", r.rejects);
    if (r.rejects > 0) {
        // A reject list the user gave up opening is left out; the reading's outcome follows.
        try {
            // The rows come from the work directory that belongs to this state. Their text fields
            // are escaped before printing, so control characters in them cannot act on the
            // terminal.
            for (const auto& row : intake::ReadRejects(intake::ReadingWorkDir(state), prompts))
                out << fmt::format(
                    "  {:<11}  {:<13}  {:<10}  {:<10}  {}\n", store::EscapeControls(row.ssn),
                    store::EscapeControls(row.lastName), store::EscapeControls(row.firstName),
                    row.birthDate.ToText(), store::EscapeControls(row.form));
        } catch (const store::GaveUpOpening&) {
        }
    }
    out << "Reading " << OutcomeText(r.outcome) << '\n';
    return r.Completed() ? 0 : 1;
}

namespace {

// Holds the variables the parser fills for the three commands, and so must live until RunIfChosen
// has run.
class IntakeCommands final : public CommandGroup {
public:
    explicit IntakeCommands(CLI::App& app) {
        m_score = app.add_subcommand("score", "Score one sheet's responses");
        m_score->add_option("--form", m_scoreForm, "Form 1 to 4")
            ->required()
            ->check(CLI::Range(1, 4));
        m_score->add_option("RESPONSES", m_responses, "The marks, one per item")->required();

        auto* forms = app.add_subcommand("forms", "The VOLRA forms the program carries");
        // "forms" does nothing by itself, so the parser insists on a subcommand after it.
        forms->require_subcommand(1);
        m_formsShow = forms->add_subcommand("show", "A form's name, key, map and scale");
        m_formsShow->add_option("FORM", m_showForm, "Form 1 to 4")->required();

        m_read = app.add_subcommand("read", "Read a scan file into a period's temporary tables");
        m_read->add_option("--period", m_readOptions.period, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        m_file = m_read->add_option("--file", m_readFile,
                                    "Scan file (default: ARDMARK.ASC in the data root)");
        m_date = m_read->add_option("--date", m_readDate, "Batch test date MM/DD/YYYY");
        m_form =
            m_read->add_option("--form", m_readForm, "Batch form 1 to 4")->check(CLI::Range(1, 4));
        m_inst = m_read->add_option("--inst", m_readInst, "Batch institution code");
    }

    std::optional<int> RunIfChosen(const std::filesystem::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_score) return RunScore(m_scoreForm, m_responses, out, err);
        if (*m_formsShow) return RunFormsShow(m_showForm, out, err);
        if (*m_read) {
            // The parser fills plain variables, and a value is copied into its optional only when
            // the option was given. RunRead depends on this: a form of 0 copied without the test
            // would look like a batch value and switch the mode.
            if (*m_file) m_readOptions.file = m_readFile;
            if (*m_date) m_readOptions.date = m_readDate;
            if (*m_form) m_readOptions.form = m_readForm;
            if (*m_inst) m_readOptions.inst = m_readInst;
            return RunRead(root, m_readOptions, out, err);
        }
        return std::nullopt;
    }

private:
    // These commands and options belong to the application; the pointers are only used to ask
    // whether each was given.
    CLI::App *m_score, *m_formsShow, *m_read;
    CLI::Option *m_file, *m_date, *m_form, *m_inst;
    int m_scoreForm = 0, m_showForm = 0, m_readForm = 0;
    std::string m_responses, m_readFile, m_readDate, m_readInst;
    ReadCommandOptions m_readOptions;
};

}  // namespace

std::unique_ptr<CommandGroup> AddIntakeCommands(CLI::App& app) {
    return std::make_unique<IntakeCommands>(app);
}

}  // namespace ardmark::cli
