#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "intake/PlacementHook.h"
#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "store/Date.h"

namespace ardmark::intake {

inline constexpr const char* kScanFileName = "ARDMARK.ASC";

// The scan file of the data root, found without regard to letter case.
std::optional<std::filesystem::path> FindScanFile(const std::filesystem::path& appDir);

// The directory of this program's own reading work tables: ARDMARK (the scan file's lines)
// and TEMPREAD (the rejects of the last reading, for the reject list). One per process, in
// the station directory, kept on files whatever the backend: no other workstation (or other
// program on this host) reads them, so readings into one period run side by side.
std::filesystem::path ReadingWorkDir(const ProgramState& state);

struct ReadProgress {
    std::int64_t done = 0;   // records of the work table handled
    std::int64_t total = 0;  // records of the work table
};

struct ReadOptions {
    // Called from the scanning loop: the batch values are the program state's; otherwise
    // each record's positions 149 to 163 replace them record by record.
    bool fromScanning = false;
    // The file to read; by default ARDMARK.ASC in the data root.
    std::optional<std::filesystem::path> scanFile;
    // The "Read Address" setting; by default read from ARDMARK.ini.
    std::optional<bool> readAddress;
    // Called after each batch of records; returning false cancels the reading, which keeps
    // every record added before it.
    std::function<bool(const ReadProgress&)> progress;
    // Left empty, no placements are evaluated.
    // Everyone read, in file order (skipped and rejected sheets too).
    PlacementEvaluator evaluatePlacements;
    // Records per batch: how often progress is told and the smallest transaction. Later
    // transactions grow to the number of records committed before them.
    int batchSize = 10000;
    // While the temporary tables hold only what this reading added, the keys it added are
    // kept in memory rather than read back, for up to this many students.
    int mostKeysHeld = 200000;
    // How long a batch waits for other readings of the period to commit theirs (the progress
    // callback is asked between tries) before the reading stops as on any engine error.
    std::chrono::steady_clock::duration longestTurn = std::chrono::minutes(10);
};

enum class ReadOutcome {
    Completed,          // read, evaluated, scan file deleted
    NoScanFile,         // nothing to read
    EngineError,        // the table engine failed; its message was shown
    GaveUp,             // a table could not be opened and the user gave up: the program ends
    Cancelled,          // the progress callback asked to stop
    PlacementsStopped,  // the placement evaluation reported that it stopped
};

// The rows of the reading dialog.
enum class TempTable { Students, Addresses, Assessments, Scores, Placements };
inline constexpr std::array<const char*, 5> kTempTableLabels = {
    "Student Records:", "Address Records:", "Assessment Records:", "Score Records:",
    "Placement Records:"};

struct TableCount {
    std::int64_t before = 0;  // records in the temporary table before the reading
    std::int64_t added = 0;
};

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::NoScanFile;
    std::array<TableCount, 5> counts{};  // indexed by TempTable
    std::int64_t lines = 0;              // records of the work table
    std::int64_t handled = 0;            // records gone through before the reading ended
    std::int64_t rejects = 0;            // records in TEMPREAD: show the reject list
    std::string error;                   // the engine's message on EngineError

    const TableCount& Count(TempTable t) const { return counts[static_cast<std::size_t>(t)]; }
    // The scan file was read to the end and deleted.
    bool Completed() const { return outcome == ReadOutcome::Completed; }
};

// Reads the scan file into the temporary tables of state's current testing period: the
// work table ARDMARK (in ReadingWorkDir), students, address stubs, assessments with their scores,
// other scores, rejects of another form in TEMPREAD (in ReadingWorkDir); then evaluates placements
// and deletes the scan file. Any stop keeps the scan file and what was added so far, so a second
// reading adds only what is missing. Outside the scanning loop the batch values of the last record
// are left in the state.
ReadResult ReadScanFile(ProgramState& state, const ReadOptions& options, Prompts& prompts,
                        const Clock& clock);

// One row of TEMPREAD.
struct RejectRow {
    std::string ssn, lastName, firstName;
    store::Date birthDate;
    std::string form;
};
// The reject list of the last reading in `workDir` (ReadingWorkDir), ordered by SSN. Throws
// store::GaveUpOpening when the user gave up opening it.
std::vector<RejectRow> ReadRejects(const std::filesystem::path& workDir, Prompts& prompts);

}  // namespace ardmark::intake
