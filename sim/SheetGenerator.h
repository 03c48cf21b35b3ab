#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ardmark::sim {

struct SheetOptions {
    int count = 100;
    std::uint64_t seed = 1;
    int form = 1;                     // the batch's form, 1 to 4
    double repeatRate = 0.05;         // share of sheets of a student already in the batch
    double wrongFormRate = 0.02;      // share of sheets that mark another form than the batch's
    std::string date = "09/15/2025";  // the batch's test date, "MM/DD/YYYY"
    std::string institution = "1234";
};

// What went into the file, counted as it was made, so a reading can be checked against it.
struct SheetSummary {
    int sheets = 0;
    int rightFormSheets = 0;
    int wrongFormSheets = 0;
    int students = 0;          // distinct SSNs among the sheets of the batch's form
    int rejectedStudents = 0;  // distinct SSNs among the sheets of another form
    int repeatedSheets = 0;
    int scoreOneStudents = 0;  // distinct SSNs of the batch's form with score 1 marked
    // The items matching the key on each student's first sheet of the batch's form: what the
    // reading keeps when the same student comes again on the same date.
    long long firstSheetCorrect = 0;
};

// Writes `count` scan records, CR LF ended, in the layout the reading expects: names, SSN,
// birth date, questionnaire marks, form digit, additional questions, level, special code,
// other scores, 75 responses, then the batch values (date, form, institution). Responses
// follow each student's own rate of correct answers against the form's real key, with blanks
// and multiple marks ("?") among them. The same options always give the same bytes.
SheetSummary WriteSheets(const SheetOptions& options, std::ostream& out);

}  // namespace ardmark::sim
