// The item analysis as a report: the form's summary and pictures on the first page, then the
// item table with its heads on every page.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "intake/ItemAnalysis.h"
#include "reports/Report.h"

namespace ardmark::intake {

// The scope in words: the period and its tables, the dates, the institution.
std::vector<std::string> ScopeLines(const ItemScope& scope, const std::string& period);

reports::ReportContent BuildItemReport(const ItemAnalysis& a, const ItemScope& scope,
                                       const std::string& period,
                                       std::chrono::system_clock::time_point now);

}  // namespace ardmark::intake
