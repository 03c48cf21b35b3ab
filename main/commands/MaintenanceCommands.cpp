// "count", "reindex", "purge" and "backup": the Maintain menu without a window.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

#include "intake/Backup.h"
#include "intake/Maintenance.h"
#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/Progress.h"
#include "model/Clock.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// The period's row of the period list; nullopt (with the reason on err) when it has none.
std::optional<periods::PeriodRow> FindPeriod(store::BuildContext& ctx, int number,
                                             std::ostream& err) {
    // The list is local to this call, so the row is returned as a copy; a pointer or reference
    // into the list would be dangling for the caller.
    auto all = periods::ListPeriods(ctx);
    auto it = std::find_if(all.begin(), all.end(),
                           [number](const auto& p) { return p.number == number; });
    if (it == all.end()) {
        err << fmt::format("ardmark: there is no testing period {}\n", number);
        return std::nullopt;
    }
    return *it;
}

// Four commands that work on the tables of whole periods: counting, rebuilding, purging and
// backing up. The constructor ties the options to the members, and RunIfChosen later sends control
// to the method of the command that was parsed. Pairs of options that contradict each other are
// refused by the parser; what it cannot express, such as "one of these is needed", is tested at
// the start of the methods.
class MaintenanceCommands final : public CommandGroup {
public:
    explicit MaintenanceCommands(CLI::App& app) {
        m_count = app.add_subcommand("count", "Count the records of a period's ten data tables");
        m_count->add_option("--period", m_period, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));

        m_reindex = app.add_subcommand("reindex", "Rebuild a period's tables and their indexes");
        m_reindex->add_option("--period", m_reindexPeriod, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        m_reindex->add_flag("--data", m_data, "The data files (the default)");
        m_reindex->add_flag("--setup", m_setup, "The set-up files");

        m_purge = app.add_subcommand("purge", "Delete a period's records, all or by date");
        m_purge->add_option("--period", m_purgePeriod, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        auto* whole = m_purge->add_flag("--entire", m_entire, "Every record of the period");
        auto* from = m_purge->add_option("--from", m_from, "First date, MM/DD/YYYY");
        auto* to = m_purge->add_option("--to", m_to, "Last date, MM/DD/YYYY");
        // The needs run both ways, so a single date is a parse error. Excluding --from is enough
        // to keep dates away from --entire: --to would need --from, which is already excluded.
        from->needs(to);
        to->needs(from);
        whole->excludes(from);
        m_purge->add_flag("--yes", m_yes, "Confirm the deletion (required)");

        m_backup = app.add_subcommand("backup", "Copy periods' data tables to a medium as zip");
        m_backup->add_option("--period", m_backupPeriods, "Testing periods, in order")
            ->required()
            ->check(CLI::Range(1, 999));
        // Either case is accepted, and the letter is kept as typed; Backup compares with both
        // forms.
        auto* drive = m_backup->add_option("--drive", m_drive, "Drive A or B (its directory)")
                          ->check(CLI::IsMember({"A", "B", "a", "b"}));
        auto* dir = m_backup->add_option("--to", m_backupDir, "A directory instead of a drive");
        drive->excludes(dir);
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_count) return Count(root, out, err);
        if (*m_reindex) return Reindex(root, out, err);
        if (*m_purge) return Purge(root, out, err);
        if (*m_backup) return Backup(root, out, err);
        return std::nullopt;
    }

private:
    int Count(const fs::path& root, std::ostream& out, std::ostream& err) const {
        // Opened for its data directory, which is what the counting works on.
        auto state = PeriodState(root, m_period, err);
        if (!state) return 1;
        CliPrompts prompts(err);
        auto counts = intake::CountRecords(state->currentTPDataDir, prompts);
        out << fmt::format("{:<21}{:>10}{:>10}\n", "", "Temporary", "Master");
        // Labels and counts are matched by position: entry i of both count lists must belong to
        // label i, and both lists must be at least as long as the labels.
        for (std::size_t i = 0; i < intake::kCountLabels.size(); ++i)
            out << fmt::format("{:<21}{:>10}{:>10}\n", intake::kCountLabels[i], counts.temporary[i],
                               counts.master[i]);
        return 0;
    }

    int Reindex(const fs::path& root, std::ostream& out, std::ostream& err) const {
        // The state is needed only as a test that the period can be opened; the rebuilding gets
        // the number through the choice below.
        if (!PeriodState(root, m_reindexPeriod, err)) return 1;
        CliPrompts prompts(err);
        SystemClock clock;
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, nullptr};
        // Data is the default only while nothing is asked for. No flags give data alone, --setup
        // alone gives set-up alone, and both flags give both.
        intake::ReindexChoice choice{m_reindexPeriod, m_data || !m_setup, m_setup};
        intake::ReindexPeriod(ctx, choice);
        out << fmt::format("Reindexed testing period {}\n", m_reindexPeriod);
        return 0;
    }

    int Purge(const fs::path& root, std::ostream& out, std::ostream& err) const {
        // Looking at --from is enough, as the parser has made sure that --to came with it. Without
        // this test a bare "purge" would go on to check empty dates.
        if (!m_entire && m_from.empty()) {
            err << "ardmark: purge needs --entire or --from and --to\n";
            return 2;
        }
        auto state = PeriodState(root, m_purgePeriod, err);
        if (!state) return 1;
        CliPrompts prompts(err);
        SystemClock clock;
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, nullptr};
        // The period's row supplies what the opened state is not asked for here: the begin and end
        // dates that bound a purge, and the label for the question.
        auto period = FindPeriod(ctx, m_purgePeriod, err);
        if (!period) return 1;
        std::string question;
        std::optional<store::Date> from, to;
        if (!m_entire) {
            // The typed dates are checked against the period's own begin and end before they are
            // parsed for use. The dereferences below rely on this check having refused text that
            // is not a date.
            std::string error = intake::CheckPurgeDates(m_from, m_to, period->begin, period->end);
            if (!error.empty()) {
                err << "ardmark: " << error << '\n';
                return 2;
            }
            from = store::Date::TryParse(m_from);
            to = store::Date::TryParse(m_to);
            question = intake::PurgeDatesQuestion(*from, *to);
        } else {
            question = intake::PurgePeriodQuestion(period->label);
        }
        // Up to here the method has deleted nothing. Without --yes the question is shown as a
        // statement of what would go, and code 2 tells a script that the purge did not take place.
        if (!m_yes) {
            err << question << "\nardmark: nothing was deleted; add --yes to purge\n";
            return 2;
        }
        // A purge, once begun, runs to its end: stopped halfway it would leave students
        // without their results. The first Ctrl-C waits for the end; a second one ends the
        // program (the table being emptied then stays whole).
        InterruptWatch interrupt;
        ProgressBar bar(err, "Purging");
        // The lambda holds a reference to the bar, so the bar must outlive the purge call that
        // uses it.
        auto progress = [&bar](int done, int total) { bar.Update(done, total); };
        intake::PurgeResult r =
            from ? intake::PurgeDates(state->currentTPDataDir, *from, *to, prompts, progress)
                 : intake::PurgePeriod(state->currentTPDataDir, prompts, progress);
        // The bar is ended before the result is printed, so the count does not land on the bar's
        // line.
        bar.Finish();
        // A purge that gave up reports no count, only the failing code, so the total is never
        // shown as if the work had been completed.
        if (r.gaveUp) return 1;
        out << fmt::format("Records deleted: {}\n", r.deleted);
        return 0;
    }

    int Backup(const fs::path& root, std::ostream& out, std::ostream& err) const {
        // The parser refuses --drive and --to together but accepts neither, so that case is caught
        // here.
        if (m_drive.empty() && m_backupDir.empty()) {
            err << "ardmark: backup needs --drive or --to\n";
            return 2;
        }
        if (!PeriodState(root, m_backupPeriods.front(), err)) return 1;
        CliPrompts prompts(err);
        SystemClock clock;
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, nullptr};
        std::vector<periods::PeriodRow> chosen;
        // All the numbers are looked up before the first archive is begun, so a wrong one at the
        // end of the list leaves the medium untouched. The archives follow the order given, and a
        // number given twice is added twice.
        for (int n : m_backupPeriods) {
            auto p = FindPeriod(ctx, n, err);
            if (!p) return 1;
            chosen.push_back(*p);
        }
        fs::path medium = m_backupDir;
        // A directory from --to is used as it is. Otherwise the drive letter becomes an index, 0
        // for A and 1 for B, and the installation's settings help to turn it into a path; default
        // settings are used when none can be read.
        if (medium.empty()) {
            auto settings = store::ReadInstallation(root).value_or(store::Installation{});
            medium = store::DrivePath(root, settings, (m_drive == "A" || m_drive == "a") ? 0 : 1);
        }
        // Each archive is whole or absent (libzip writes it beside its name and renames it).
        ProgressBar bar(err, "Backup");
        std::int64_t archives = 0;
        // The old count is shown and then raised, so the bar tells the archives finished before
        // this call. With two calls for two periods it shows 0 of 2 and 1 of 2, and the update
        // after the backup brings it to 2 of 2.
        auto r = intake::BackupPeriodsTo(root, chosen, medium, prompts, [&](const std::string&) {
            bar.Update(archives++, static_cast<std::int64_t>(chosen.size()));
        });
        bar.Update(archives, static_cast<std::int64_t>(chosen.size()));
        bar.Finish();
        // On failure only the error is printed. Archives completed before it are not listed, so
        // the names on out always belong to a full backup.
        if (!r.ok) {
            err << "ardmark: " << r.error << '\n';
            return 1;
        }
        for (const auto& a : r.archives)
            out << a.string() << '\n';
        out << "Backup complete.\n";
        return 0;
    }

    CLI::App *m_count = nullptr, *m_reindex = nullptr, *m_purge = nullptr, *m_backup = nullptr;
    int m_period = 0, m_reindexPeriod = 0, m_purgePeriod = 0;
    bool m_data = false, m_setup = false, m_entire = false, m_yes = false;
    // An empty string means that the option was not given; Purge and Backup test for that.
    std::string m_from, m_to, m_drive, m_backupDir;
    std::vector<int> m_backupPeriods;
};

}  // namespace

std::unique_ptr<CommandGroup> AddMaintenanceCommands(CLI::App& app) {
    return std::make_unique<MaintenanceCommands>(app);
}

}  // namespace ardmark::cli
