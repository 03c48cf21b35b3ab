#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/DatabaseBuild.h"
#include "store/Date.h"

namespace ardmark::periods {

struct PeriodRow {
    int number = 0;
    std::string label;
    store::Date begin, end;
    std::string category;  // "Main" or "Aux"
    std::string description;
};

// Every testing period of TOLKTP in TPCATEGORY order; nullopt when the user gave up opening it.
std::optional<std::vector<PeriodRow>> ListPeriods(store::BuildContext& ctx);

// The numbers 1 to 999 that no period uses, ascending.
std::vector<int> FreeNumbers(const std::vector<PeriodRow>& periods);

struct NewPeriod {
    std::optional<int> number;  // none when no number was chosen
    std::string label;
    std::string begin, end;  // as typed, "MM/DD/YYYY"
    std::string description;
};

// The checks of the edit dialog, in their order; the message of the first that fails, or "".
std::string CheckNewPeriod(const NewPeriod& p, const std::vector<PeriodRow>& existing);

// Adds the period: its row, its directories, its tables and its letter blocks. Returns ""
// or the message that stopped it (a check, or a directory that cannot be created).
std::string AddPeriod(store::BuildContext& ctx, const NewPeriod& p);

}  // namespace ardmark::periods
