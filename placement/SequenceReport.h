// "View Placement Sequence": one sequence's levels in code order, each with its placement
// statement, its message and its criteria, and a warning under a level whose test the SQL
// engine rejects.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "placement/RuleEditing.h"
#include "reports/Report.h"

namespace ardmark::placement {

struct SequenceReportLevel {
    LevelRow level;
    // The CONDITION lines from the criterion with ORDER 1 on; empty when the level has none
    // numbered 1 (it prints "None").
    std::vector<std::string> conditions;
    bool illogical = false;
};

struct SequenceReportData {
    SequenceKey sequence;
    std::vector<SequenceReportLevel> levels;  // CODE order
};

// Reads the levels and criteria of the sequence and runs each level's test against the
// PCRITTMP of the set-up directory as it stands; nothing is changed. Throws
// store::GaveUpOpening when the user gave up opening a table.
SequenceReportData ReadSequenceReport(const std::filesystem::path& setupDir,
                                      const SequenceKey& sequence, Prompts& prompts);

// What the user is told when the sequence has no levels: there is no report to show.
inline constexpr const char* kNoLevelsToPrint = "The placement sequence has no levels to print.";

// The report's content; `now` is printed in the page header as m/d/yy h:nn:ss.
reports::ReportContent BuildSequenceReport(const SequenceReportData& data,
                                           std::chrono::system_clock::time_point now);

}  // namespace ardmark::placement
