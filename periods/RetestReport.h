// The ATB period's students who took the VOLRA test more than once: each test numbered, the
// days since the one before, and whether a same-form retest came too soon.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "reports/Report.h"
#include "store/Date.h"

namespace ardmark::periods {

struct RetestRow {
    std::string ssn, lastName, firstName, instId, code;
    store::Date birthDate, date;
    std::int64_t correct = 0, scaled = 0;
    int testNo = 0;
    std::int64_t days = 0;
    bool alternate = true;  // another form than the test before (the first test: true)
    bool violation = false;
};

// Builds TEMP1 (the repeating students) and TEMP2 (their tests by SSN and date) afresh in the
// data directory from the ATB period's master tables, and returns TEMP2's rows in order;
// nullopt when the user gave up opening a table.
std::optional<std::vector<RetestRow>> BuildRetestTables(const std::filesystem::path& root,
                                                        Prompts& prompts);

// "VOLRA ATB Retest Report".
reports::ReportContent BuildRetestReport(const std::vector<RetestRow>& rows,
                                         std::chrono::system_clock::time_point now);

}  // namespace ardmark::periods
