#include "main/commands/PlacementCommands.h"

#include <CLI/CLI.hpp>
#include "main/commands/CommandGroup.h"
#include "main/commands/Progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>

#include <QString>

#include "main/CliPrompts.h"
#include "main/commands/Reports.h"
#include "model/Clock.h"
#include "model/Paths.h"
#include "placement/Catalogue.h"
#include "placement/Evaluate.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"
#include "placement/SequenceReport.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/Table.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// Takes the PlacCrit table alone as the sign that the period is set up. The reason is written
// here, so a caller just returns 1.
bool PeriodExists(const fs::path& root, int period, std::ostream& err) {
    if (store::Table::Exists(store::PeriodSetupDir(root, period), "PlacCrit")) return true;
    err << fmt::format("ardmark: testing period {} has no placement tables in {}\n", period,
                       store::PeriodSetupDir(root, period).string());
    return false;
}

}  // namespace

// Reads and parses the whole file before anything is stored. An unreadable file or one the parser
// rejects gives 1 and leaves the stored rules as they were.
int RunRulesLoad(const fs::path& root, int period, const std::string& file, std::ostream& out,
                 std::ostream& err) {
    if (!PeriodExists(root, period, err)) return 1;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err << "ardmark: cannot read " << file << '\n';
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    CliPrompts prompts(err);
    // The parser needs the period's catalogue, so this comes before the parse.
    auto catalogue = placement::LoadCatalogue(root, prompts, period);
    placement::Rules rules;
    // A parse error has to end the command here: WriteRules below would otherwise store the empty
    // Rules declared above in place of the period's own.
    try {
        rules = placement::ParseRulesJson(text.str(), catalogue);
    } catch (const std::exception& e) {
        err << "ardmark: " << file << ": " << e.what() << '\n';
        return 1;
    }
    fs::path setup = store::PeriodSetupDir(root, period);
    placement::WriteRules(setup, rules, prompts);
    // The rebuild is given just the setup directory, not the rules in memory, so it has to follow
    // the write.
    placement::RebuildCriterionTable(setup, prompts);
    out << fmt::format("Loaded {} sequences, {} levels, {} criteria into testing period {}\n",
                       rules.sequences.size(), rules.levels.size(), rules.criteria.size(), period);
    return 0;
}

int RunRulesSave(const fs::path& root, int period, const std::string& file, std::ostream& out,
                 std::ostream& err) {
    if (!PeriodExists(root, period, err)) return 1;
    CliPrompts prompts(err);
    auto rules = placement::ReadRules(store::PeriodSetupDir(root, period), prompts);
    store::WriteFileAtomic(file, placement::RulesToJson(rules));
    out << fmt::format("Saved the rules of testing period {} to {}\n", period, file);
    return 0;
}

// Prints one line per level and returns 0 when no level is illogical, 3 when at least one is. The
// 3 lets a script tell a bad rule from a command that could not run, which gives 1.
int RunRulesCheck(const fs::path& root, int period, std::ostream& out, std::ostream& err) {
    if (!PeriodExists(root, period, err)) return 1;
    CliPrompts prompts(err);
    fs::path setup = store::PeriodSetupDir(root, period);
    // Rebuilt before the rules are read and tested, so that the verdicts rest on a fresh criterion
    // table.
    placement::RebuildCriterionTable(setup, prompts);
    auto rules = placement::ReadRules(setup, prompts);
    bool allLogical = true;
    for (const auto& level : rules.levels) {
        auto verdict = placement::CheckLogic(setup, placement::CriteriaOf(rules, level.code));
        // The verdict is recognised by its exact text, so this string must stay the same as the
        // one CheckLogic returns. The loop goes on after a bad level: with three levels and the
        // second illogical, three lines are printed and the result is 3. Without levels nothing is
        // printed and the result is 0.
        allLogical = allLogical && verdict != "Criteria are illogical.";
        out << level.code << "  " << verdict << '\n';
    }
    return allLogical ? 0 : 3;
}

int RunRulesReport(const fs::path& root, int period, const std::string& sequence,
                   const std::string& pdf, std::ostream& out, std::ostream& err) {
    if (!PeriodExists(root, period, err)) return 1;
    CliPrompts prompts(err);
    fs::path setup = store::PeriodSetupDir(root, period);
    const auto sequences = placement::ReadSequences(setup, prompts);
    // Two rows may share a code; their levels are the same, so the first in SeqCode order
    // names the sequence.
    auto it =
        std::find_if(sequences.begin(), sequences.end(),
                     [&](const placement::StoredSequence& s) { return s.row.seqCode == sequence; });
    if (it == sequences.end()) {
        err << fmt::format("ardmark: testing period {} has no placement sequence {}\n", period,
                           sequence);
        return 1;
    }
    placement::SequenceKey key{it->row.subject, it->row.sequence, it->row.name};
    const auto data = placement::ReadSequenceReport(setup, key, prompts);
    if (data.levels.empty()) {
        err << "ardmark: " << placement::kNoLevelsToPrint << '\n';
        return 1;
    }
    SystemClock clock;
    auto content = placement::BuildSequenceReport(data, clock.Now());
    if (!WritePdfForCommand(content, pdf, err)) return 1;
    out << fmt::format("Wrote the placement sequence {} of testing period {} to {}\n", sequence,
                       period, pdf);
    return 0;
}

// Recalculates the master tables when master is true, else the temporary ones. A stop by the user
// gives 1, a finished run 0; other exceptions pass through to the caller, and the bar's destructor
// then ends its line.
int RunRecalc(const fs::path& root, int period, bool master, bool erase, std::ostream& out,
              std::ostream& err) {
    if (!PeriodExists(root, period, err)) return 1;
    CliPrompts prompts(err);
    int done = 0;
    const fs::path dataDir = store::PeriodDataDir(root, period);
    // Ctrl-C stops a recalculation at the next record: the batches of placements it has
    // committed stay (the one in hand is rolled back whole), and on the master tables the
    // highest placements of what stays are marked, as a whole recalculation would leave them.
    InterruptWatch interrupt;
    ProgressBar bar(err, "Records");
    try {
        placement::Recalculate(dataDir, store::PeriodSetupDir(root, period), master, erase, prompts,
                               [&](int n) {
                                   // The flag is looked at before the count is stored, so done
                                   // stays at the last record reported without an interrupt. If
                                   // Ctrl-C is noticed in the call with n = 41 after one with n =
                                   // 40, the message below says 40. The exception is what makes
                                   // Recalculate unwind.
                                   if (InterruptWatch::Requested()) throw StoppedByUser{};
                                   done = n;
                                   // A total of 0 means that the number of records is not known,
                                   // so the bar shows the count alone.
                                   bar.Update(n, 0);
                               });
    } catch (const StoppedByUser&) {
        // Ends the bar's line first, so the message starts on a line of its own.
        bar.Finish();
        if (master) placement::MarkHighestPlacements(dataDir, prompts);
        err << fmt::format(
            "ardmark: recalculation stopped by the user after {} records; the placements "
            "written so far stay (recalculate again for every student)\n",
            done);
        return 1;
    }
    bar.Finish();
    out << fmt::format(
        "Recalculated the {} placements of testing period {}: {} records evaluated\n",
        master ? "master" : "temporary", period, done);
    return 0;
}

namespace {

// Holds the targets that CLI11 writes the parsed values into. The options are bound to these
// fields by reference, so the object must stay at its address and outlive the parse. The four
// rules commands share m_period, and m_file is the JSON file for load and save but the PDF for
// report; this works because one rules command runs at a time.
class PlacementCommands final : public CommandGroup {
public:
    explicit PlacementCommands(CLI::App& app) {
        auto* rules =
            app.add_subcommand("rules", "Placement rules of a testing period as JSON files");
        // Exactly one of the subcommands must follow "rules"; the parser rejects the bare word.
        rules->require_subcommand(1);
        m_load = rules->add_subcommand("load", "Replace the rules with those of a file");
        m_save = rules->add_subcommand("save", "Write the rules to a file");
        m_check = rules->add_subcommand("check", "Report each level's test as logical or not");
        m_report = rules->add_subcommand(
            "report", "Write the \"View Placement Sequence\" report of one sequence as a PDF");
        for (auto* c : {m_load, m_save, m_check, m_report})
            c->add_option("--period", m_period, "Testing period")
                ->required()
                ->check(CLI::Range(1, 999));
        m_load->add_option("FILE", m_file, "JSON rules file")->required();
        m_save->add_option("FILE", m_file, "JSON rules file")->required();
        m_report->add_option("--sequence", m_sequence, "Sequence code, such as EA")->required();
        m_report->add_option("--pdf", m_file, "PDF file to write")->required();

        m_recalc = app.add_subcommand("recalc", "Recalculate the course placements of a period");
        m_recalc->add_option("--period", m_recalcPeriod, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        auto* master = m_recalc->add_flag("--master", m_master, "The master tables");
        auto* temporary = m_recalc->add_flag("--temporary", m_temporary, "The temporary tables");
        // Giving both flags fails in the parser. Giving neither is caught in RunIfChosen.
        master->excludes(temporary);
        m_recalc->add_flag("--erase", m_erase, "Erase all prior placement records first");
    }

    std::optional<int> RunIfChosen(const std::filesystem::path& root, std::ostream& out,
                                   std::ostream& err) override {
        // A subcommand converts to true when it was on the command line.
        if (*m_load) return RunRulesLoad(root, m_period, m_file, out, err);
        if (*m_save) return RunRulesSave(root, m_period, m_file, out, err);
        if (*m_check) return RunRulesCheck(root, m_period, out, err);
        if (*m_report) return RunRulesReport(root, m_period, m_sequence, m_file, out, err);
        if (*m_recalc) {
            // RunRecalc gets m_master alone and takes false to mean the temporary tables. Without
            // this test, a forgotten flag would recalculate those silently.
            if (!m_master && !m_temporary) {
                err << "ardmark: recalc needs --master or --temporary\n";
                return 2;
            }
            return RunRecalc(root, m_recalcPeriod, m_master, m_erase, out, err);
        }
        // Tells the caller that no command of this group was chosen, which differs from a command
        // that ran and returned 0.
        return std::nullopt;
    }

private:
    // Owned by the CLI::App they were added to, so they are not deleted here.
    CLI::App *m_load, *m_save, *m_check, *m_report, *m_recalc;
    int m_period = 0, m_recalcPeriod = 0;
    std::string m_file, m_sequence;
    bool m_master = false, m_temporary = false, m_erase = false;
};

}  // namespace

std::unique_ptr<CommandGroup> AddPlacementCommands(CLI::App& app) {
    return std::make_unique<PlacementCommands>(app);
}

}  // namespace ardmark::cli
