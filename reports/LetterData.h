#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "reports/Atb.h"
#include "reports/DataSource.h"
#include "store/Date.h"
#include "store/Table.h"

// What letters, rosters and the ATB files read about students: the student list of a
// period's temporary or master tables and, for one student, the results a letter prints.
namespace ardmark::reports {

struct StudentInfo {
    std::string ssn, lname, fname, mname, instid;
    store::Date birthDate;
};

struct ScoreInfo {
    std::string code;
    store::Date date;
    std::int64_t score = 0;
};

struct TestInfo {
    std::string test, form, abbreviation;
};

struct LevelInfo {
    std::string subjectName, placement, comment, message;
};

// One student's results as the printed reports take them: assessments and scores marked
// for printing (IDENTIFY), placements that count (in the master tables the highest valid
// one of each sequence), and every assessment of the period for the retest check.
struct StudentResults {
    StudentInfo student;
    std::vector<AssessmentFacts> assessments;  // test date ascending
    std::vector<ScoreInfo> scores;             // by code, then date
    std::vector<std::string> placements;       // level codes, ascending
    std::vector<AssessmentFacts> history;      // master records, then temporary ones
};

// The orders of the student list: social security number, last name, institution code.
enum class StudentOrder { Ssn, LastName, InstCode };
const char* OrderTag(StudentOrder order);

// The period's tables for one source, open for reading while the object lives.
class LetterTables {
public:
    LetterTables(const ProgramState& state, DataSource source, Prompts& prompts);
    ~LetterTables();
    LetterTables(const LetterTables&) = delete;
    LetterTables& operator=(const LetterTables&) = delete;

    // Opens every table; throws store::GaveUpOpening when the user gave up, which ends the
    // program.
    void Open();

    // Holds the tables' contents still while one run reads them: every student chosen and
    // every result read belongs to the same moment, even while another workstation posts
    // (which waits for the run). Released when the object goes.
    class Snapshot {
    public:
        explicit Snapshot(LetterTables& tables);
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

    private:
        std::vector<store::Table*> m_held;
    };

    DataSource Source() const { return m_source; }
    // The whole student list in an order.
    std::vector<StudentInfo> Students(StudentOrder order);
    std::int64_t StudentCount();
    // The student with this SSN (formatted with dashes); nullopt when there is none.
    std::optional<StudentInfo> FindStudent(const std::string& ssn);
    StudentResults Results(const StudentInfo& student);

    // nullptr when the code is not in the period's tests or levels.
    const TestInfo* Test(const std::string& code) const;
    const LevelInfo* Level(const std::string& code) const;

private:
    std::vector<AssessmentFacts> Assessments(store::Table& table, const std::string& ssn,
                                             bool printedOnly);

    const ProgramState& m_state;
    DataSource m_source;
    Prompts& m_prompts;
    std::unique_ptr<store::Table> m_students, m_assess, m_scores, m_places, m_asseMast, m_asseTemp;
    std::map<std::string, TestInfo> m_tests;
    std::map<std::string, LevelInfo> m_levels;
};

StudentInfo ReadStudent(const store::Table& students);

}  // namespace ardmark::reports
