// Moving or copying VOLRA form 1 and 2 assessment records between two testing periods, with
// their students' student and address records, then placing them in the receiving period.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "store/Date.h"

namespace ardmark::periods {

enum class TransferOrder { Id, Name, Test, Date };

// One side of the transfer window: a period, its temporary or master tables, an order.
struct TransferSide {
    int period = 0;
    bool master = true;
    TransferOrder order = TransferOrder::Id;
};

// An assessment as a side lists it.
struct TransferRow {
    std::string ssn, lastName, firstName, middleName, code, test;
    store::Date date;
};

// The codes a transfer of `kind` takes: "999" the VOLRA-1 and VOLRA-2 forms (L01, L02);
// "997" none (no PLOV form is among the four); any other kind every code.
std::optional<std::vector<std::string>> TransferCodes(const std::string& kind);

inline constexpr const char* kSideNotSetUp =
    "The selected testing period is not setup. Unable to open data tables. ";

struct SideListing {
    std::vector<TransferRow> rows;
    std::string error;    // kSideNotSetUp, the grid stays empty
    bool gaveUp = false;  // a table could not be opened and the user gave up
};

// The assessments of the side's period whose student is in its student table and whose code
// is in its test table (and among `codes` when given), in the side's order.
SideListing ReadTransferSide(const std::filesystem::path& root, const TransferSide& side,
                             const std::optional<std::vector<std::string>>& codes,
                             Prompts& prompts);

struct TransferKey {
    std::string ssn, code;
    store::Date date;
};

struct TransferResult {
    std::string error;    // the same period on both sides
    int copied = 0;       // assessment records appended to the destination
    int moved = 0;        // assessment records deleted from the source
    bool placed = false;  // placements were evaluated in the destination
    bool gaveUp = false;
};

inline constexpr const char* kSamePeriod = "Unable to transfer records to the same testing period.";

// Copies (or moves, when `move`) the assessments of `keys` from `source` to `destination`
// with their students' student and address records; evaluates placements in a destination
// numbered below 990; after a move, removes from the source the students left with no
// assessment and no score.
TransferResult TransferTests(const std::filesystem::path& root, const TransferSide& source,
                             const TransferSide& destination, const std::vector<TransferKey>& keys,
                             bool move, Prompts& prompts);

}  // namespace ardmark::periods
