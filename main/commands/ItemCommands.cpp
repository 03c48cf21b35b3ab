// "items": the item analysis of one VOLRA form over a scope of a period's records.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <ostream>

#include "intake/ItemAnalysis.h"
#include "intake/ItemReport.h"
#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/Reports.h"
#include "model/Clock.h"
#include "store/Errors.h"
#include "store/Files.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

bool WriteText(const std::string& path, const std::string& text, std::ostream& err) {
    try {
        store::WriteFileAtomic(path, text);
        return true;
    } catch (const store::EngineError&) {
        err << fmt::format("ardmark: cannot write {}\n", path);
        return false;
    }
}

class ItemCommands final : public CommandGroup {
public:
    explicit ItemCommands(CLI::App& app) {
        m_items =
            app.add_subcommand("items",
                               "Item analysis of one VOLRA form: each question's difficulty, "
                               "discrimination and choices, the form's scores and reliability");
        m_items->add_option("--period", m_period, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        m_items->add_option("--form", m_scope.form, "VOLRA form, 1 to 4")
            ->required()
            ->check(CLI::Range(1, 9));
        auto* master = m_items->add_flag("--master", m_master, "The master tables");
        auto* temporary = m_items->add_flag("--temporary", m_temporary, "The temporary tables");
        master->excludes(temporary);
        m_items->add_option("--from", m_from, "First test date, MM/DD/YYYY");
        m_items->add_option("--to", m_to, "Last test date, MM/DD/YYYY");
        m_items->add_option("--inst", m_scope.institution, "Only this institution's batches");
        m_items->add_option("--csv", m_csv, "Write the item CSV to this file");
        m_items->add_option("--summary", m_summary, "Write the form's summary CSV to this file");
        m_items->add_option("--pdf", m_pdf, "Write the report as a PDF");
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_items) return Items(root, out, err);
        return std::nullopt;
    }

private:
    bool ParseDate(const std::string& text, std::optional<store::Date>& date,
                   std::ostream& err) const {
        if (text.empty()) return true;
        date = store::Date::TryParse(text);
        if (date && !date->IsEmpty()) return true;
        err << fmt::format("ardmark: {} is not a date (MM/DD/YYYY)\n", text);
        return false;
    }

    int Items(const fs::path& root, std::ostream& out, std::ostream& err) {
        if (m_master == m_temporary) {
            err << "ardmark: items needs --master or --temporary\n";
            return 2;
        }
        m_scope.master = m_master;
        if (!ParseDate(m_from, m_scope.from, err) || !ParseDate(m_to, m_scope.to, err)) return 2;
        const intake::FormData* form = intake::CachedForm(m_scope.form);
        if (!form) {
            err << fmt::format("ardmark: form {} has no answer key\n", m_scope.form);
            return 2;
        }
        auto state = PeriodState(root, m_period, err);
        if (!state) return 1;
        CliPrompts prompts(err);
        auto analysis = intake::AnalyzeItems(state->currentTPDataDir, *form, m_scope, prompts);
        if (!analysis) return 1;
        if (analysis->n == 0) {
            err << "ardmark: " << intake::NoRecordsMessage(*analysis) << '\n';
            return 1;
        }
        if (m_csv.empty() && m_summary.empty() && m_pdf.empty()) out << intake::ItemCsv(*analysis);
        if (!m_csv.empty() && !WriteText(m_csv, intake::ItemCsv(*analysis), err)) return 1;
        if (!m_summary.empty() && !WriteText(m_summary, intake::SummaryCsv(*analysis), err))
            return 1;
        if (!m_pdf.empty()) {
            SystemClock clock;
            auto content = intake::BuildItemReport(
                *analysis, m_scope,
                state->currentTPName.empty() ? std::to_string(m_period)
                                             : fmt::format("{} {}", m_period, state->currentTPName),
                clock.Now());
            if (!WritePdfForCommand(content, m_pdf, err)) return 1;
        }
        return 0;
    }

    CLI::App* m_items = nullptr;
    int m_period = 0;
    intake::ItemScope m_scope;
    bool m_master = false, m_temporary = false;
    std::string m_from, m_to, m_csv, m_summary, m_pdf;
};

}  // namespace

std::unique_ptr<CommandGroup> AddItemCommands(CLI::App& app) {
    return std::make_unique<ItemCommands>(app);
}

}  // namespace ardmark::cli
