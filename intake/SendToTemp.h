#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "intake/PlacementHook.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "store/Date.h"

namespace ardmark::intake {

// What the import window hands over: the two periods and one entry per chosen test record,
// in three parallel lists.
struct SendRequest {
    int sourcePeriod = 0;            // the test-administration program's period
    int targetPeriod = 0;            // ours
    std::vector<std::string> ssns;   // "NNN-NN-NNNN"
    std::vector<std::string> dates;  // "MM/DD/YYYY"
    std::vector<std::string> codes;  // "L01".., empty for a row that came from a score record
};

// Periods numbered from here on (ability to benefit, research, ...) get no placements.
inline constexpr int kFirstUnplacedPeriod = 990;
inline bool PeriodGetsPlacements(int period) {
    return period < kFirstUnplacedPeriod;
}

// The rows of the transfer window.
enum class SendRow { Names, Addresses, Assessments, Scores, Placements };
inline constexpr std::array<const char*, 5> kSendRowLabels = {
    "Names:", "Address/Phone #:", "Assessment Records:", "Score Records:", "Placement Records:"};

struct SendCount {
    std::int64_t before = 0;  // records in the temporary table before the transfer
    std::int64_t added = 0;
};

enum class SendOutcome {
    Completed,          // every entry handled, placements evaluated where they apply
    GaveUp,             // a table could not be opened and the user gave up: the program ends
    EngineError,        // the table engine failed; its message was shown
    PlacementsStopped,  // the placement evaluation could not finish: the program ends
};

struct SendResult {
    SendOutcome outcome = SendOutcome::Completed;
    std::array<SendCount, 5> counts{};  // indexed by SendRow
    bool placementRowShown = false;     // the target period gets placements
    std::size_t handled = 0;            // entries gone through
    std::string error;                  // the engine's message on EngineError

    const SendCount& Count(SendRow row) const { return counts[static_cast<std::size_t>(row)]; }
    bool Completed() const { return outcome == SendOutcome::Completed; }
};

struct SendOptions {
    // Called whenever a count changed: after the "before" counts and after every append.
    std::function<void(const SendResult&)> countsChanged;
    // After each entry: entries done and their total.
    std::function<void(std::size_t done, std::size_t total)> progress;
    // Called only for target periods below 990; left empty, no placements are evaluated.
    PlacementEvaluator evaluatePlacements;  // on the target's temporary tables
    // Entries per transaction: what a failure keeps at least.
    int batchSize = 500;
};

// The data directory of a period of the test-administration program: TOLKDATA/DATA<nnn>
// below its directory, each part found without regard to letter case.
std::filesystem::path QtaPeriodDataDir(const std::filesystem::path& qtaDir, int period);

// Copies the chosen students, their addresses and questionnaire answers, and the chosen
// assessments from the test-administration program's dBase tables into the temporary tables
// of the target period (state's data root; INSTID from state's institution code), then
// evaluates placements for them when the period is below 990. Records missing in the source
// are passed over; records already in the target are left as they are, so a repeat adds
// nothing. A failure keeps what was added before it.
SendResult SendToTemporary(const ProgramState& state, const std::filesystem::path& qtaDir,
                           const SendRequest& request, const SendOptions& options,
                           Prompts& prompts);

}  // namespace ardmark::intake
