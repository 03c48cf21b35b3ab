#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/ProgramState.h"
#include "model/Prompts.h"

namespace ardmark::intake {

// The rows of the posting dialog, in the order the tables are posted.
inline constexpr std::array<const char*, 5> kPostingLabels = {
    "Student Records:", "Address Records:", "Assessment Records:", "Score Records:",
    "Placement Records:"};

// The conflict list of a posting, built anew in DataDir every time.
inline constexpr const char* kConflictTable = "TEMPMAST";
inline constexpr const char* kConflictFields =
    "SSN,Char,11;LNAMET,Char,13;FNAMET,Char,10;LNAMEM,Char,13;FNAMEM,Char,10;";

// Reading scanned data into a testing period's temporary tables and posting them exclude each
// other on every workstation: a reading shares this name in the period's data directory, a
// posting holds it alone. The message when the other holds it:
inline constexpr const char* kIntakeHold = "INTAKE";
inline constexpr const char* kIntakeBusy =
    "Another workstation is reading scanned data into the temporary tables of this testing "
    "period, or posting them.  Try again when it is done.";

// One row of TEMPMAST: a student held back because the master tables know his SSN under
// another last name.
struct PostingConflict {
    std::string ssn;
    std::string lastNameTemp, firstNameTemp;
    std::string lastNameMast, firstNameMast;
};

struct PostingCounts {
    std::int64_t master = 0;  // in the master table before posting
    std::int64_t added = 0;
    std::int64_t remaining = 0;  // held back in the temporary table
};

enum class PostingOutcome {
    Completed,
    GaveUp,       // a table could not be opened and the user gave up: the program is to end
    EngineError,  // stopped by a table error; pairs already moved stay moved
    Stopped,      // stopped by the user between two pairs; pairs already moved stay moved
};

struct PostingResult {
    PostingOutcome outcome = PostingOutcome::Completed;
    std::string error;
    std::array<PostingCounts, 5> counts{};
    std::vector<PostingConflict> conflicts;  // in the order found, one row per SSN
    std::vector<std::string> zeroBalance;    // institutions left without test units
    bool Completed() const { return outcome == PostingOutcome::Completed; }
};

// Posts the temporary tables of the current testing period into its master tables: clears
// the hold-back marks, holds back (with all their records) the students whose SSN is in the
// master tables under another last name, moves the other records pair by pair (each pair in
// one transaction), then accounts the test units (period 999 at full access) or marks the
// highest placements (other periods). An engine error is shown and stops the posting.
// `progress`, when given, is told after each of the steps (the hold-back marks, each pair, the
// closing step); when it says false the posting stops before the next pair, and what has been
// moved is still accounted or marked, so a later posting finishes the rest.
using PostingProgress = std::function<bool(int done, int total)>;
PostingResult PostTemporaryToMaster(const ProgramState& state, Prompts& prompts,
                                    const PostingProgress& progress = {});

}  // namespace ardmark::intake
