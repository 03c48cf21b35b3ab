#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "reports/LetterData.h"
#include "reports/Report.h"
#include "store/Date.h"

// Students' result letters and the two rosters, as report content.
namespace ardmark::reports {

// What a letter prints around the results: the heading options of "ARDMARK.ini" and the
// letter blocks and letter head kept in the set-up tables.
struct LetterSettings {
    bool standardHeading = true;              // "Letter Head" 0
    bool printDate = true;                    // "Date"
    bool sequenceNames = true;                // "Include Sequence Name"
    std::array<std::string, 3> headingLines;  // name, street, City + ", " + State + "  " + Zip
    std::string block1, block2;               // rich text of the period
    std::string letterHead;                   // rich text
};

// Reads the settings of the current period. Throws store::GaveUpOpening when a set-up table
// could not be opened and the user gave up (the program ends).
void ReadLetterSettings(const ProgramState& state, Prompts& prompts, LetterSettings& settings);

struct LetterRun {
    const LetterTables* tables = nullptr;
    const LetterSettings* settings = nullptr;
    bool includePlacement = true;
    bool atbPeriod = false;  // the Ability to Benefit period, 999
    store::Date today;
    // Hears of the students done of all; false stops the run, which then gives a report
    // without sections.
    std::function<bool(std::size_t done, std::size_t total)> progress;
};

// "June 19, 2006".
std::string LongDate(const store::Date& date);
// "6/19/06 2:05:09 PM"
std::string RosterTimestamp(std::chrono::system_clock::time_point now);
// Last name, ", " and first name; the last name alone when there is no first name.
std::string ListName(const StudentInfo& s);
// First name, a blank and last name, both trimmed; the last name alone without a first.
std::string AddressName(const StudentInfo& s);

// One section per student: each letter starts a page and numbers its pages from 1.
ReportContent BuildLetters(const std::vector<StudentResults>& students, const LetterRun& run);
// The same, a letter at a time: the report without its sections, and one student's letter.
ReportContent LetterFrame(const LetterRun& run);
Section BuildLetterSection(const StudentResults& student, const LetterRun& run);

// The roster of the Ability to Benefit period.
ReportContent BuildAtbRoster(const std::vector<StudentResults>& students, const LetterRun& run,
                             std::chrono::system_clock::time_point now);
// The assessment and placement roster of the other periods; landscape with placements.
ReportContent BuildAssessmentRoster(const std::vector<StudentResults>& students,
                                    const LetterRun& run,
                                    std::chrono::system_clock::time_point now);
// The same rosters a student at a time (the ATB one when `run.atbPeriod`): the report with
// one section holding the title and the column heads, and the rows of one student added to a
// section of a report on `page`.
ReportContent RosterHead(const LetterRun& run, std::chrono::system_clock::time_point now);
void AddRosterRows(Section& section, const StudentResults& student, const LetterRun& run,
                   const PageSetup& page);

// The plain-text letters of the e-mail command ("atblettr.txt"): the scoring organisation's
// three heading lines, then one block per student.
ReportContent BuildPlainTextLetters(const std::vector<StudentResults>& students,
                                    const std::array<std::string, 3>& organisation,
                                    const store::Date& today);
// The file's text, lines ended by CR LF and letters separated by a form feed.
std::string PlainTextLettersFile(const ReportContent& content);

}  // namespace ardmark::reports
