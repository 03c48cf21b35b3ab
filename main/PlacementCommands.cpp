/*
 * Four commands on the placement tables of one testing period: load rules from JSON, save them as
 * JSON, check their logic, and recalculate placements. Each first makes sure the period has its
 * tables, then passes the work to the placement functions with prompts that answer themselves on
 * err. A step that reports failure ends the command with 1.
 */
#include "main/PlacementCommands.h"

#include <fmt/format.h>

#include <fstream>
#include <ostream>
#include <sstream>

#include "main/CliPrompts.h"
#include "placement/Catalogue.h"
#include "placement/Evaluate.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/Paths.h"
#include "store/Table.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// The PlacCrit table alone stands for the whole set, so a period that has it passes even if
// another table is absent.
bool PeriodExists(const fs::path& root, int period, std::ostream& err) {
    if (store::Table::Exists(store::PeriodSetupDir(root, period), "PlacCrit")) return true;
    err << fmt::format("ardmark: testing period {} has no placement tables in {}\n", period,
                       store::PeriodSetupDir(root, period).string());
    return false;
}

}  // namespace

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
    // The catalogue comes before the parsing because the JSON is read against it.
    auto catalogue = placement::LoadCatalogue(root, prompts, period);
    if (!catalogue) return 1;
    placement::Rules rules;
    // Parsing ends before anything is written, so a malformed file leaves the period's stored
    // rules as they were.
    try {
        rules = placement::ParseRulesJson(text.str(), *catalogue);
    } catch (const std::exception& e) {
        err << "ardmark: " << file << ": " << e.what() << '\n';
        return 1;
    }
    fs::path setup = store::PeriodSetupDir(root, period);
    // The criterion table is rebuilt only after the rules are written. If the rebuild fails, the
    // result is 1 although the new rules are already stored.
    if (!placement::WriteRules(setup, rules, prompts) ||
        !placement::RebuildCriterionTable(setup, prompts))
        return 1;
    out << fmt::format("Loaded {} sequences, {} levels, {} criteria into testing period {}\n",
                       rules.sequences.size(), rules.levels.size(), rules.criteria.size(), period);
    return 0;
}

int RunRulesSave(const fs::path& root, int period, const std::string& file, std::ostream& out,
                 std::ostream& err) {
    if (!PeriodExists(root, period, err)) return 1;
    CliPrompts prompts(err);
    auto rules = placement::ReadRules(store::PeriodSetupDir(root, period), prompts);
    if (!rules) return 1;
    // Exceptions are not caught here; a StoreError that reaches RunCli becomes a message and exit
    // code 1.
    store::WriteFileAtomic(file, placement::RulesToJson(*rules));
    out << fmt::format("Saved the rules of testing period {} to {}\n", period, file);
    return 0;
}

int RunRulesCheck(const fs::path& root, int period, std::ostream& out, std::ostream& err) {
    if (!PeriodExists(root, period, err)) return 1;
    CliPrompts prompts(err);
    fs::path setup = store::PeriodSetupDir(root, period);
    // The rebuild precedes the reading and the checks, so when it fails no verdict is printed.
    if (!placement::RebuildCriterionTable(setup, prompts)) return 1;
    auto rules = placement::ReadRules(setup, prompts);
    if (!rules) return 1;
    bool allLogical = true;
    for (const auto& level : rules->levels) {
        auto verdict = placement::CheckLogic(setup, placement::CriteriaOf(*rules, level.code));
        // The verdict is recognised by its exact wording, so changing that text in CheckLogic
        // would make illogical rules exit with 0. The loop goes on after a bad level, so that
        // every level gets its line.
        allLogical = allLogical && verdict != "Criteria are illogical.";
        out << level.code << "  " << verdict << '\n';
    }
    // 3 tells a script that the check ran and found illogical criteria, as opposed to 1, where it
    // could not run.
    return allLogical ? 0 : 3;
}

int RunRecalc(const fs::path& root, int period, bool master, bool erase, std::ostream& out,
              std::ostream& err) {
    if (!PeriodExists(root, period, err)) return 1;
    CliPrompts prompts(err);
    int done = 0;
    bool ok = placement::Recalculate(store::PeriodDataDir(root, period),
                                     store::PeriodSetupDir(root, period), master, erase, prompts,
                                     [&](int n) {
                                         // done keeps the latest count for the closing line and
                                         // stays 0 if no record is reported. Progress goes to err,
                                         // so out carries only the result: a count of 20000 prints
                                         // a line, 25000 does not.
                                         done = n;
                                         if (n % 10000 == 0) err << "Records: " << n << '\n';
                                     });
    if (!ok) return 1;
    out << fmt::format(
        "Recalculated the {} placements of testing period {}: {} records evaluated\n",
        master ? "master" : "temporary", period, done);
    return 0;
}

}  // namespace ardmark::cli
