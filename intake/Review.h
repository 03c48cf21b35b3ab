// The sheet review: sheets of a batch the reader was not sure of wait in the period's REVIEW
// table, held out of the temporary tables, until a person corrects and accepts or discards
// each. An accepted sheet is read exactly as a scanned sheet is (one reading of a one-line scan
// file: scored, address stub, score records, placements), so a corrected sheet and a sheet read
// clean with the same values give the same records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "intake/PlacementHook.h"
#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"

namespace ardmark::intake {

inline constexpr const char* kReviewOpen = "open";
inline constexpr const char* kReviewCorrected = "corrected";
inline constexpr const char* kReviewAccepted = "accepted";
inline constexpr const char* kReviewDiscarded = "discarded";

// One sheet of the review.
struct ReviewSheet {
    std::int64_t id = 0;
    std::string batch;  // the batch's kept data file
    int sheet = 0;      // its number in the batch
    std::filesystem::path image;
    std::string reasons;
    std::string record;       // as corrected so far
    std::string read;         // as read
    std::string marks;        // the reader's marks, to be drawn over the image
    std::string batchValues;  // date (10), form (1), institution
    bool changed = false;
    std::string state;
    std::string decidedBy, decidedAt;

    std::string Ssn() const;   // NNN-NN-NNNN as the record holds it
    std::string Name() const;  // "LAST, FIRST"
};

// Takes the sheets a batch held out (the held file's lines from byte `offset` on, where the
// file ended when the batch began) into the review of state's current period, with the batch's
// values, then cuts the held file back to `offset`, so nothing is taken twice. The number
// taken. Throws store::GaveUpOpening when the table could not be opened and the user gave up.
std::size_t TakeHeldSheets(const ProgramState& state, const std::filesystem::path& heldFile,
                           std::uintmax_t offset, const std::string& batchValues, Prompts& prompts);

// Where the data root's held file ends now: what a batch begun now holds out comes after it.
std::uintmax_t HeldFileEnd(const std::filesystem::path& appDir);

// The end of a scanned batch on the main program's side: the batch values of state (the date,
// form and institution the batch was begun with) added to every record of the scan file, and
// the sheets the batch held out (the held file from `heldFrom` on) taken into the review with
// them. The records the values were added to; nullopt when there is no scan file. Throws as
// AddBatchValues and TakeHeldSheets do.
std::optional<std::size_t> CloseScannedBatch(const ProgramState& state, std::uintmax_t heldFrom,
                                             Prompts& prompts);

// The batch values as the scan file carries them: the date (10), the form (1), the institution.
std::string BatchValuesText(const std::string& date, int form, const std::string& institution);

// The review of a period's data directory, in ID order: the open sheets, or with `all` every
// sheet.
std::vector<ReviewSheet> ListReview(const std::filesystem::path& dataDir, bool all,
                                    Prompts& prompts);
std::size_t OpenReviewCount(const std::filesystem::path& dataDir, Prompts& prompts);
std::optional<ReviewSheet> FindReviewSheet(const std::filesystem::path& dataDir, std::int64_t id,
                                           Prompts& prompts);

// The record's fields a reviewer sees, in the sheet's order, with their 1-based positions.
struct ReviewField {
    const char* name;
    std::size_t position;
    std::size_t length;
};
const std::vector<ReviewField>& ReviewFields();

// The fields a reviewer may set, by the record's field names: LNAME, FNAME, SSN, BIRTHDATE
// (MMDDYY or MM/DD/YYYY), LANGGROUP, ETHNICITY, SEX, FORM, AQ1 to AQ15, LEVEL, SPECCODE, and Q1 to
// Q75 for the responses. Empty on success, else why the value is refused (the record stays).
std::string SetReviewField(const std::filesystem::path& dataDir, std::int64_t id,
                           const std::string& field, const std::string& value, Prompts& prompts);
// A field of a record as the review shows it.
std::string ReviewFieldText(const std::string& record, const ReviewField& field);

// The fields as a reviewer left them (by ReviewFields' names; AQ and RESPONSES a character per
// position) applied to an open sheet and written once. What changed is checked as SetReviewField
// checks it; the first refused names its field and why, and nothing is written.
struct ReviewFieldsRefused {
    std::string field;  // empty when the sheet itself is the trouble
    std::string why;    // empty: written
};
ReviewFieldsRefused SetReviewFields(const std::filesystem::path& dataDir, std::int64_t id,
                                    const std::vector<std::pair<std::string, std::string>>& shown,
                                    Prompts& prompts);
// The same check without writing: the record with the field set, or nullopt with why.
std::optional<std::string> WithField(const std::string& record, const std::string& field,
                                     const std::string& value, std::string* why);

// Accepts an open sheet: its record (as corrected) is read into the temporary tables as a
// scanned sheet is, and only then is the decision written (corrected or accepted as read), with
// who and when. An SSN that is not complete is refused first. Empty on success, else why.
std::string AcceptReviewSheet(ProgramState& state, std::int64_t id, const std::string& user,
                              Prompts& prompts, const Clock& clock,
                              const PlacementEvaluator& evaluatePlacements);
// Discards an open sheet: it stays in the review as discarded, with who and when.
std::string DiscardReviewSheet(const std::filesystem::path& dataDir, std::int64_t id,
                               const std::string& user, Prompts& prompts, const Clock& clock);

// Where kept sheet images may be: the scans of "ardmark scan" in the data root, and the data
// directory of the front ends' scanning server.
std::vector<std::filesystem::path> KeptScanDirs(const std::filesystem::path& root,
                                                const std::filesystem::path& frontEndDir);
// True when `image` is a regular file inside one of `dirs` (links resolved), so a path in the
// review table cannot make the program open a file elsewhere.
bool ImageInKeptPlaces(const std::filesystem::path& image,
                       const std::vector<std::filesystem::path>& dirs);

// Posting with sheets still open: the question the window asks, No its default.
std::string UnreviewedQuestion(std::size_t open);

}  // namespace ardmark::intake
