#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "intake/ReadScan.h"
#include "model/Prompts.h"
#include "reports/Report.h"

// The two reject lists: sheets of another form than the batch (TEMPREAD, after a reading)
// and students held back by posting (TEMPMAST). Both dialogs show the same captions and
// texts as their printed lists, so those live here.
namespace ardmark::intake {

inline constexpr const char* kRejectCaption = "Posting Interrupted";

// Above the reading rejects' grid; the batch's form follows the first line.
inline constexpr std::array<const char*, 4> kReadingRejectTexts = {
    "You selected Scanning Batch:",
    "The following list of Students indicated a different form of the test on their scan form.",
    "The test records for these students were not posted to the Temporary Database.",
    "Make appropriate corrections on each scan form and then rerun the scan forms for all names "
    "listed."};

// The posting conflicts' text box, broken where the dialog breaks it.
inline constexpr std::array<const char*, 6> kPostingConflictText = {
    "The following students in the temporary and master databases have different",
    "last names and identical social security numbers.  All temporary records assoc-",
    "iated with the students listed under temporary database will not be posted now.",
    "Instead, these \"problem\" records will remain in the temporary database until",
    "social security number(s) and/or last name(s) in either the temporary and/or",
    "master databases are corrected and the duplication eliminated."};

inline constexpr std::array<const char*, 5> kReadingRejectHeadings = {
    "Soc. Sec. #", "Last Name", "First Name", "Birth Date", "Test Form"};
inline constexpr std::array<const char*, 5> kPostingConflictHeadings = {
    "Soc. Sec. #", "Last Name", "First Name", "Last Name", "First Name"};
// Group captions over the grid's name columns (the printed list has its own, shorter ones).
inline constexpr const char* kTemporaryGridCaption = "----------------Temporary----------------";
inline constexpr const char* kMasterGridCaption = "------------------Master------------------";

// "VOLRA, Form 2" for a batch form of 1 to 4, else empty.
std::string BatchFormText(int form);

// One row of TEMPMAST.
struct ConflictRow {
    std::string ssn;
    std::string lastNameTemp, firstNameTemp;
    std::string lastNameMast, firstNameMast;
};

// The reading rejects in `workDir` (ReadingWorkDir) ordered by SSN. Throws
// store::GaveUpOpening when the user gave up opening TEMPREAD (the program is to end).
std::vector<RejectRow> LoadReadingRejects(const std::filesystem::path& workDir, Prompts& prompts);
// The posting conflicts ordered by SSN; no table yet gives none. Throws as above.
std::vector<ConflictRow> LoadPostingConflicts(const std::filesystem::path& dataDir,
                                              Prompts& prompts);

// The printed lists; `date` is the date of printing ("MM/DD/YYYY").
reports::ReportContent ReadingRejectReport(const std::vector<RejectRow>& rows,
                                           const std::string& date);
reports::ReportContent PostingConflictReport(const std::vector<ConflictRow>& rows,
                                             const std::string& date);

}  // namespace ardmark::intake
