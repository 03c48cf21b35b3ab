// Housekeeping of a testing period's tables: counting their records, rebuilding their indexes,
// and deleting old records by testing period or by date.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/DatabaseBuild.h"
#include "model/Prompts.h"
#include "store/Date.h"

namespace ardmark::intake {

// The rows of the count: student, address, assessment, score and placement tables.
inline constexpr std::array<const char*, 5> kCountLabels = {
    "Name Records:", "Address Records:", "Assessment Records:", "Score Records:",
    "Placement Records:"};
inline constexpr std::array<const char*, 5> kTemporaryTables = {"StudTemp", "AddrTemp", "AsseTemp",
                                                                "ScorTemp", "PlacTemp"};
inline constexpr std::array<const char*, 5> kMasterTables = {"StudMast", "AddrMast", "AsseMast",
                                                             "ScorMast", "PlacMast"};

struct RecordCounts {
    std::array<std::int64_t, 5> temporary{};
    std::array<std::int64_t, 5> master{};
};

// The records of the ten data tables of `dataDir`. Throws store::GaveUpOpening when the user
// gave up opening one (the program is to end).
RecordCounts CountRecords(const std::filesystem::path& dataDir, Prompts& prompts);

struct ReindexChoice {
    int period = 0;
    bool dataFiles = true;
    bool setupFiles = false;
};

// Steps of the build window a reindex takes: two per table rebuilt.
int ReindexSteps(const ReindexChoice& choice);

// With the data files: IDENTIFY of the assessment and score records follows their tests'
// PRINT flags again, then the period's data tables are rebuilt; with the set-up files, its
// set-up tables. Throws store::GaveUpOpening when the user gave up opening a table (the program
// is then to end).
void ReindexPeriod(store::BuildContext& ctx, const ReindexChoice& choice);

// The purge's checks of its date fields, in order; empty when they pass.
std::string CheckPurgeDates(std::string_view from, std::string_view to, const store::Date& begin,
                            const store::Date& end);

// The question asked before a purge.
std::string PurgePeriodQuestion(const std::string& periodLabel);
std::string PurgeDatesQuestion(const store::Date& from, const store::Date& to);

struct PurgeResult {
    bool gaveUp = false;       // a table could not be opened and the user gave up
    std::int64_t deleted = 0;  // records deleted in all
};

// Told after each table of a purge: tables done and their number.
using PurgeProgress = std::function<void(int done, int total)>;

// Empties the ten data tables of `dataDir`, temporary then master; results before students.
PurgeResult PurgePeriod(const std::filesystem::path& dataDir, Prompts& prompts,
                        const PurgeProgress& progress = {});

// Deletes the assessment, score and placement records dated from `from` to `to` (both
// included), temporary then master, and the student and address records of the students left
// with none of them.
PurgeResult PurgeDates(const std::filesystem::path& dataDir, const store::Date& from,
                       const store::Date& to, Prompts& prompts, const PurgeProgress& progress = {});

}  // namespace ardmark::intake
