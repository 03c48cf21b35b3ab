#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/Date.h"

// The Ability to Benefit outcome of an assessment: passed, not passed, or an invalid retest
// (the same test taken again too soon). The rules changed on 19 June 2006: before, a retest
// needed 30 days and a pass 90; from that day on, 15 days and 97.
namespace ardmark::reports {

struct AssessmentFacts {
    std::string code;
    store::Date date;
    std::int64_t correct = 0;
    std::int64_t scaled = 0;  // TRANSF_SCR
};

// Which closing note a letter prints under the results.
enum class AtbNote { Fixed90, LowerBlock };

struct AtbOutcome {
    std::string text;  // "Passed", "Not Passed" / "Not passed", "Invalid Retest"
    int passMark = 0;
    AtbNote note = AtbNote::LowerBlock;
};

inline constexpr const char* kFixed90Note =
    "A Minimum scaled score of a 90 is required for passing.";
inline constexpr const char* kText97Note = "A minimum scaled score of a 97 is required.";

// Letters and the ATB roster. `history` is every assessment of the student, master records
// first and then temporary ones, each in stored order. The rule in force follows the date of
// each record scanned; the pass mark and note are those of the last one (no record: mark 0).
AtbOutcome LetterOutcome(const AssessmentFacts& a, const std::vector<AssessmentFacts>& history);

// The e-mail summary and its data files: the rule in force follows the assessment's own
// date, and "Not passed" is written in lower case.
AtbOutcome EmailOutcome(const AssessmentFacts& a, const std::vector<AssessmentFacts>& history);

// The days a retest on the same form must wait under the rule in force on `date`: 30 before
// 19 June 2006, 15 from then on.
int RetestInterval(const store::Date& date);

// Days since 30 December 1899 (the day number of the stored dates' origin); an empty date
// is day 0.
std::int64_t DayNumber(const store::Date& date);

// The test name a letter prints for an assessment code: "VOLRA 1" for L01, "VOLRA 2" for
// L02, "UNKNOWN" for any other.
std::string LetterTestName(const std::string& code);

}  // namespace ardmark::reports
