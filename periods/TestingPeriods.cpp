#include "periods/TestingPeriods.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "store/Helpers.h"
#include "store/Paths.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::periods {

namespace fs = std::filesystem;
using store::Table;

std::optional<std::vector<PeriodRow>> ListPeriods(store::BuildContext& ctx) {
    Table tp(store::SetupDir(ctx.appDir), "TOLKTP");
    if (!store::OpenTableWithRetry(tp, ctx.prompts)) return std::nullopt;
    tp.SetActiveTag("TPCATEGORY");
    std::vector<PeriodRow> rows;
    for (tp.First(); !tp.Eof(); tp.Next())
        rows.push_back({static_cast<int>(tp.AsInteger("TPNUMBER")), tp.AsString("TPLABEL"),
                        tp.AsDate("TPBEGDATE"), tp.AsDate("TPENDDATE"), tp.AsString("TPSETUP"),
                        tp.AsString("TPDESCRIBE")});
    return rows;
}

std::vector<int> FreeNumbers(const std::vector<PeriodRow>& periods) {
    std::set<int> used;
    for (const auto& p : periods)
        used.insert(p.number);
    std::vector<int> free;
    for (int n = 1; n <= 999; ++n)
        if (!used.count(n)) free.push_back(n);
    return free;
}

std::string CheckNewPeriod(const NewPeriod& p, const std::vector<PeriodRow>& existing) {
    auto free = FreeNumbers(existing);
    if (!p.number || !std::binary_search(free.begin(), free.end(), *p.number))
        return "You must enter a Number for the Testing Period";
    if (store::TrimSpaces(p.label).empty()) return "You must enter a NAME for the Testing Period";
    if (store::TrimSpaces(p.begin).empty())
        return "You must enter a BEGIN DATE for the Testing Period";
    if (store::TrimSpaces(p.end).empty())
        return "You must enter an END DATE for the Testing Period";
    auto begin = store::Date::TryParse(p.begin);
    if (!begin) return "You entered an invalid BEGIN DATE for the Testing Period";
    auto end = store::Date::TryParse(p.end);
    if (!end) return "You entered an invalid END DATE for the Testing Period";
    if (*begin > *end) return "The BEGIN DATE is later than the END DATE for the Testing Period";
    return {};
}

std::string AddPeriod(store::BuildContext& ctx, const NewPeriod& p) {
    auto existing = ListPeriods(ctx);
    if (!existing) return "Cancelled.";
    if (auto msg = CheckNewPeriod(p, *existing); !msg.empty()) return msg;
    int n = *p.number;
    {
        Table tp(store::SetupDir(ctx.appDir), "TOLKTP");
        if (!store::OpenTableWithRetry(tp, ctx.prompts)) return "Cancelled.";
        tp.Append();
        tp.SetInteger("TPNUMBER", n);
        tp.SetString("TPLABEL", store::TrimSpaces(p.label).substr(0, 20));
        tp.SetDate("TPBEGDATE", store::Date::Parse(p.begin));
        tp.SetDate("TPENDDATE", store::Date::Parse(p.end));
        tp.SetString("TPSETUP", "Main");
        tp.SetString("TPDESCRIBE", p.description.substr(0, 240));
        tp.Post();
    }
    fs::path setup = store::PeriodSetupDir(ctx.appDir, n);
    fs::path data = store::PeriodDataDir(ctx.appDir, n);
    for (const auto& dir : {setup, data}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return fmt::format("Unable to create the directory {}: {}", dir.string(), ec.message());
    }
    if (!store::BuildTPSetupTables(ctx, setup, false) ||
        !store::BuildTPDataTables(ctx, data, false) || !store::EnsureLetterBlocks(ctx, n))
        return "Cancelled.";
    return {};
}

}  // namespace ardmark::periods
