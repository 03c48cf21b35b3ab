// ATB tests per institution and month, mail-in and remote, from the master tables of the ATB
// testing period: the utilization report and its work tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "reports/Report.h"

namespace ardmark::reports {

struct UtilizationChoice {
    std::string from, to;  // year and month as "YYYYMM" (a bare month when no year is chosen)
    bool mailIn = true;
    bool remote = true;
};

// One row of ATBRept: an institution's tests of one kind in one month.
struct UtilizationRow {
    std::string instId, college, month;
    bool remote = false;
    std::int64_t count = 0;
};

struct Utilization {
    std::vector<UtilizationRow> rows;  // by institution, mail-in before remote, then month
    std::int64_t mailInTotal = 0;
    std::int64_t remoteTotal = 0;
    bool gaveUp = false;  // a table could not be opened and the user gave up
};

// "YYYY" + "MM" as the window's lists give them.
std::string MonthBound(const std::string& year, const std::string& month);

// Builds ATBUsage, ATBRept and ATBUsers afresh in the data root and returns what ATBRept
// holds with the totals.
Utilization RunUtilization(const std::filesystem::path& root, const UtilizationChoice& choice,
                           Prompts& prompts);

struct Usage {
    std::int64_t tests = 0;         // rows of ATBUsage
    std::int64_t institutions = 0;  // rows of ATBUsers
    bool gaveUp = false;
};

// The usage data: ATBUsage with one row per ATB test (its student's institution, and 2 for a
// remote test, else 1) and ATBUsers, a copy of the institutions, both made afresh.
Usage RunUsage(const std::filesystem::path& root, Prompts& prompts);
// "Records in ATBUsage.adt: " + n, a line feed and a carriage return, "Records in ATBUsers.adt: "
// + m.
std::string UsageMessage(const Usage& usage);

// "VOLRA ATB Utilization Report": the rows grouped by institution with their totals.
ReportContent BuildUtilizationReport(const Utilization& u, const UtilizationChoice& choice,
                                     std::chrono::system_clock::time_point now);

}  // namespace ardmark::reports
