// "utilization", "usage" and "retest": the ATB reports of the scoring service without a window.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <ostream>

#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/DumpCommands.h"
#include "main/commands/Reports.h"
#include "model/Clock.h"
#include "model/Helpers.h"
#include "model/Paths.h"
#include "periods/RetestReport.h"
#include "reports/Utilization.h"
#include "store/Table.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// Each command first requires period 999, then runs its report with prompts on err, so that out
// carries only results. The PDF options of the utilization and retest reports add a file to the
// printed output and do not replace it.
class UtilizationCommands final : public CommandGroup {
public:
    explicit UtilizationCommands(CLI::App& app) {
        m_utilization = app.add_subcommand(
            "utilization", "ATB tests per institution and month, mail-in and remote");
        m_utilization->add_option("--from", m_choice.from, "First month, YYYYMM")->required();
        m_utilization->add_option("--to", m_choice.to, "Last month, YYYYMM")->required();
        // The two flags do not exclude each other; Utilization turns them into the choice of
        // kinds.
        m_utilization->add_flag("--mail-in", m_mailIn, "Mail-in tests only");
        m_utilization->add_flag("--remote", m_remote, "Remote tests only");
        m_utilization->add_option("--pdf", m_pdf, "Write the report as a PDF");
        m_usage = app.add_subcommand(
            "usage", "Write ATBUsage (one row per ATB test) and ATBUsers in the data root");
        m_retest = app.add_subcommand(
            "retest", "The ATB period's repeated tests (TEMP2 as CSV), numbered, with violations");
        m_retest->add_option("--pdf", m_retestPdf,
                             "Write the \"VOLRA ATB Retest Report\" as a PDF");
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_utilization) return Utilization(root, out, err);
        if (*m_usage) return Usage(root, out, err);
        if (*m_retest) return Retest(root, out, err);
        return std::nullopt;
    }

private:
    int Utilization(const fs::path& root, std::ostream& out, std::ostream& err) {
        // Only the check matters here; the returned state is dropped, and the report opens what it
        // needs from the root.
        if (!PeriodState(root, 999, err)) return 1;
        // Neither flag means both kinds, as the window opens.
        m_choice.mailIn = m_mailIn || !m_remote;
        // With "--remote" alone mailIn becomes false and remote true. Both flags together select
        // both kinds, the same as giving neither.
        m_choice.remote = m_remote || !m_mailIn;
        CliPrompts prompts(err);
        auto u = reports::RunUtilization(root, m_choice, prompts);
        if (u.gaveUp) return 1;
        for (const auto& r : u.rows)
            out << fmt::format("{:<4}  {:<40}  {}  {:<7}  {:>6}\n", r.instId, r.college, r.month,
                               r.remote ? "Remote" : "Mail-In", r.count);
        out << fmt::format("Total Mail-In: {}\nTotal Remote:  {}\n", u.mailInTotal, u.remoteTotal);
        // The rows are already printed by now, so a PDF that fails changes the exit code to 1 but
        // loses no printed result.
        if (!m_pdf.empty()) {
            SystemClock clock;
            auto content = reports::BuildUtilizationReport(u, m_choice, clock.Now());
            if (!WritePdfForCommand(content, m_pdf, err)) return 1;
        }
        return 0;
    }

    // Prints only the two record counts; the rows themselves are not listed.
    int Usage(const fs::path& root, std::ostream& out, std::ostream& err) {
        if (!PeriodState(root, 999, err)) return 1;
        CliPrompts prompts(err);
        auto usage = reports::RunUsage(root, prompts);
        if (usage.gaveUp) return 1;
        out << fmt::format("Records in ATBUsage.adt: {}\nRecords in ATBUsers.adt: {}\n",
                           usage.tests, usage.institutions);
        return 0;
    }

    int Retest(const fs::path& root, std::ostream& out, std::ostream& err) {
        if (!PeriodState(root, 999, err)) return 1;
        CliPrompts prompts(err);
        auto rows = periods::BuildRetestTables(root, prompts);
        // TEMP2 is opened only after the build has succeeded, so a failed run does not print rows
        // from an earlier one.
        if (!rows) return 1;
        // The rows as the report lists them: TEMP2 in its own order.
        store::Table temp2(store::DataDir(root), "TEMP2");
        if (!store::OpenTableWithRetry(temp2, prompts)) return 1;
        // The tag sets the row order, so it has to be chosen before the dump.
        temp2.SetActiveTag("TEMP2");
        DumpCsv(temp2, out);
        // The table is no longer needed: the PDF below is made from `rows`, not from TEMP2.
        temp2.Close();
        if (!m_retestPdf.empty()) {
            SystemClock clock;
            auto content = periods::BuildRetestReport(*rows, clock.Now());
            if (!WritePdfForCommand(content, m_retestPdf, err)) return 1;
        }
        return 0;
    }

    CLI::App *m_utilization = nullptr, *m_usage = nullptr, *m_retest = nullptr;
    std::string m_retestPdf;
    // The parser fills in the months, while the mail-in and remote choices are set in Utilization.
    // That has to happen before the choice is passed to the report.
    reports::UtilizationChoice m_choice;
    bool m_mailIn = false, m_remote = false;
    std::string m_pdf;
};

}  // namespace

// The options are bound to fields of the new object, so the caller must keep it until the chosen
// command has run.
std::unique_ptr<CommandGroup> AddUtilizationCommands(CLI::App& app) {
    return std::make_unique<UtilizationCommands>(app);
}

}  // namespace ardmark::cli
