// The archives of remote test sites: one password-protected zip file per finished test,
// holding "student.dbf" (the student) and "ASSESS.DBF" (the assessments), unpacked and merged
// into the temporary tables of the ability-to-benefit period as remote tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Prompts.h"

namespace ardmark::imports {

inline constexpr const char* kStudentEntry = "STUDENT.DBF";
inline constexpr const char* kAssessEntry = "ASSESS.DBF";
// An archive holds one student's small tables; anything bigger is not one of them.
inline constexpr std::uint64_t kMaxEntrySize = std::uint64_t{4} * 1024 * 1024;

enum class UnpackStatus {
    Ok,
    Unreadable,     // the file could not be opened or read: may pass when tried again
    Damaged,        // not a zip archive, truncated, or its contents do not check out
    WrongPassword,  // the archive password does not open it
    Refused,        // entries other than the two tables, a link, a repeated or missing table
    TooLarge,       // an entry above kMaxEntrySize
};

struct UnpackResult {
    UnpackStatus status = UnpackStatus::Ok;
    std::string message;  // why, for the user
    bool Ok() const { return status == UnpackStatus::Ok; }
    bool Retryable() const { return status == UnpackStatus::Unreadable; }
};

// Extracts `wanted` (kStudentEntry, kAssessEntry or both) into `tempDir` under those names,
// after checking every entry of the archive: only "student.dbf" and "assess.dbf" (any letter
// case, no directory part), each once, both present, neither a link nor larger than
// kMaxEntrySize. Nothing is ever written under a name the archive gives. Earlier copies of the
// two tables in tempDir are removed first, and each file is written under a temporary name
// and renamed when complete.
UnpackResult UnpackArchive(const std::filesystem::path& archive,
                           const std::filesystem::path& tempDir, const std::string& password,
                           const std::vector<std::string>& wanted);

// Unpacking with the retries of a transfer: an unreadable archive is tried again at once, and
// after every tenth failure the user is asked "Unable to process file: ..." (Yes/Cancel);
// Cancel shows "Processing File: ... Aborted.  ". Other failures are final at once (their
// message is shown), as trying again cannot change them.
UnpackResult UnpackWithRetries(const std::filesystem::path& archive,
                               const std::filesystem::path& tempDir, const std::string& password,
                               const std::vector<std::string>& wanted, Prompts& prompts);

struct MergeResult {
    bool merged = false;        // the records were committed (or were all there already)
    bool skipped = false;       // its name does not begin with "FTP" or "DAT"
    bool studentAdded = false;  // a new student record
    int assessmentsAdded = 0;
    std::string error;  // why it was not merged (shown already); empty when merged or skipped
};

// Merges one archive into STUDTEMP and ASSETEMP of `atbDataDir`: the student when no record
// has its SSN (INSTID from SPECIAL4 with leading zeros, the form and test code from SPECIAL3,
// the scores from Special6, SPECCODE from SPECIAL8, SPECIAL4 := 2 for a remote test), and the
// assessments of the code SPECIAL3 names that have no record of that student, test code and
// date (S04 := 2). Both tables are changed in transactions committed at the end; a failure
// rolls them back, so an archive is merged whole or not at all, and merging it again adds
// nothing. A table the user gave up opening throws store::GaveUpOpening.
MergeResult MergeArchive(const std::filesystem::path& archive,
                         const std::filesystem::path& atbDataDir,
                         const std::filesystem::path& tempDir, const std::string& password,
                         Prompts& prompts);

// The preview of an archive's student: "Selected: " + SSN + "/" + LNAME + ", " + FNAME + " " +
// MNAME + "/" + TESTDATE as mm-dd-yyyy, and "/" + SPECIAL4 when `withInstitution`. Empty with
// the message in `error` when the archive does not open.
std::string PreviewArchive(const std::filesystem::path& archive,
                           const std::filesystem::path& tempDir, const std::string& password,
                           bool withInstitution, std::string& error);

}  // namespace ardmark::imports
