/*
 * Reads a period's students and their results from the store tables for letters and rosters. Open
 * has to run first: it picks master or temporary tables by the source and loads tests and
 * placement levels into maps keyed by trimmed code. Students and FindStudent read the student
 * table, and Results gathers one student's rows by SSN from the others. A Snapshot created after
 * Open holds read transactions on the six data tables across such calls.
 */
#include "reports/LetterData.h"

#include "model/Helpers.h"
#include "store/Errors.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

using store::Table;
using store::Value;

namespace {

// Used both when filling the maps and when searching them, so a code padded with blanks still
// matches.
std::string Key(const std::string& code) {
    return store::TrimSpaces(code);
}

void OpenOn(Table& table, const char* tag, Prompts& prompts) {
    store::OpenOrGiveUp(table, prompts);
    if (tag && *tag) table.SetActiveTag(tag);
}

// This and the next readers give an empty or zero value when the field holds another type, so a
// null field does not throw.
std::string Text(const Value& v) {
    const auto* text = std::get_if<std::string>(&v);
    return text ? *text : std::string();
}

std::int64_t Integer(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    // Numeric fields may arrive as doubles; the cast drops any fraction, so 49.9 becomes 49.
    if (const auto* x = std::get_if<double>(&v)) return static_cast<std::int64_t>(*x);
    return 0;
}

bool Flag(const Value& v) {
    const auto* b = std::get_if<bool>(&v);
    return b && *b;
}

store::Date DateOf(const Value& v) {
    const auto* d = std::get_if<store::Date>(&v);
    return d ? *d : store::Date();
}

}  // namespace

const char* OrderTag(StudentOrder order) {
    switch (order) {
        case StudentOrder::Ssn:
            return "SSN";
        case StudentOrder::LastName:
            return "LASTNAME";
        case StudentOrder::InstCode:
            return "INSTID";
    }
    // Reached only by a value outside the enumeration.
    return "SSN";
}

StudentInfo ReadStudent(const Table& students) {
    StudentInfo s;
    s.ssn = students.AsString("SSN");
    s.lname = students.AsString("LNAME");
    s.fname = students.AsString("FNAME");
    s.mname = students.AsString("MNAME");
    s.instid = students.AsString("INSTID");
    s.birthDate = students.AsDate("BIRTHDATE");
    return s;
}

LetterTables::LetterTables(const ProgramState& state, DataSource source, Prompts& prompts)
    : m_state(state), m_source(source), m_prompts(prompts) {}

LetterTables::~LetterTables() = default;

void LetterTables::Open() {
    bool master = m_source == DataSource::Master;
    const auto& dir = m_state.currentTPDataDir;
    m_students = std::make_unique<Table>(dir, master ? "StudMast" : "StudTemp");
    m_assess = std::make_unique<Table>(dir, master ? "AsseMast" : "AsseTemp");
    m_scores = std::make_unique<Table>(dir, master ? "ScorMast" : "ScorTemp");
    m_places = std::make_unique<Table>(dir, master ? "PlacMast" : "PlacTemp");
    // Both assessment tables are opened again whatever the source, since the history covers both.
    // The separate objects also allow a different tag from the SSNDATE of m_assess.
    m_asseMast = std::make_unique<Table>(dir, "AsseMast");
    m_asseTemp = std::make_unique<Table>(dir, "AsseTemp");
    OpenOn(*m_students, "SSN", m_prompts);
    OpenOn(*m_assess, "SSNDATE", m_prompts);
    OpenOn(*m_scores, "SSNCODE", m_prompts);
    OpenOn(*m_places, "SSNCODE", m_prompts);
    OpenOn(*m_asseMast, "SSN", m_prompts);
    OpenOn(*m_asseTemp, "SSN", m_prompts);

    Table tests(m_state.currentTPSetupDir, "Test");
    OpenOn(tests, "CODE", m_prompts);
    // The rows are copied into the map, so the table is needed only during Open. emplace keeps the
    // first row when a code occurs twice.
    for (tests.First(); !tests.Eof(); tests.Next())
        m_tests.emplace(
            Key(tests.AsString("CODE")),
            TestInfo{tests.AsString("TEST"), tests.AsString("FORM"), tests.AsString("TESTABRV")});
    Table levels(m_state.currentTPSetupDir, "PlacLevl");
    OpenOn(levels, "CODE", m_prompts);
    for (levels.First(); !levels.Eof(); levels.Next())
        m_levels.emplace(Key(levels.AsString("CODE")),
                         LevelInfo{levels.AsString("SUBJECTNA"), levels.AsString("PLACEMENT"),
                                   levels.AsString("COMMENT"), levels.AsString("PLACEMSG")});
}

LetterTables::Snapshot::Snapshot(LetterTables& tables) {
    for (Table* t : {tables.m_students.get(), tables.m_assess.get(), tables.m_scores.get(),
                     tables.m_places.get(), tables.m_asseMast.get(), tables.m_asseTemp.get()}) {
        // A table already in a transaction belongs to someone else's read or write, so it is
        // neither begun here nor recorded for the commit in the destructor.
        if (!t || !t->IsOpen() || t->InTransaction()) continue;
        t->BeginRead();
        m_held.push_back(t);
    }
}

LetterTables::Snapshot::~Snapshot() {
    for (Table* t : m_held) {
        // Caught per table, so one failure neither leaves the remaining tables held nor escapes
        // the destructor, which would end the program.
        try {
            t->Commit();
        } catch (const store::StoreError&) {
            // A read transaction's end changes nothing; the next read starts a fresh one.
        }
    }
}

std::vector<StudentInfo> LetterTables::Students(StudentOrder order) {
    std::vector<StudentInfo> list;
    m_students->SetActiveTag(OrderTag(order));
    for (m_students->First(); !m_students->Eof(); m_students->Next())
        list.push_back(ReadStudent(*m_students));
    return list;
}

std::int64_t LetterTables::StudentCount() {
    return m_students->RecordCount();
}

std::optional<StudentInfo> LetterTables::FindStudent(const std::string& ssn) {
    // Students may have left another order active, and the search needs the SSN index.
    m_students->SetActiveTag("SSN");
    if (!m_students->FindKey({Value{ssn}})) return std::nullopt;
    return ReadStudent(*m_students);
}

// The indexes r[0] to r[4] follow the field list given to Lookup, so the two must change together.
// With printedOnly, rows whose IDENTIFY is not true are dropped.
std::vector<AssessmentFacts> LetterTables::Assessments(Table& table, const std::string& ssn,
                                                       bool printedOnly) {
    std::vector<AssessmentFacts> list;
    auto rows = table.Lookup({Value{ssn}}, {"CODE", "DATE", "CORRECT", "TRANSF_SCR", "IDENTIFY"});
    for (const auto& r : rows) {
        if (printedOnly && !Flag(r[4])) continue;
        AssessmentFacts a;
        a.code = Text(r[0]);
        a.date = DateOf(r[1]);
        a.correct = Integer(r[2]);
        a.scaled = Integer(r[3]);
        list.push_back(std::move(a));
    }
    return list;
}

StudentResults LetterTables::Results(const StudentInfo& student) {
    StudentResults r;
    r.student = student;
    r.assessments = Assessments(*m_assess, student.ssn, true);
    // The history is read unfiltered and from both tables, master first, so it can include
    // assessments that the printed list leaves out.
    r.history = Assessments(*m_asseMast, student.ssn, false);
    auto temp = Assessments(*m_asseTemp, student.ssn, false);
    r.history.insert(r.history.end(), temp.begin(), temp.end());

    for (const auto& row :
         m_scores->Lookup({Value{student.ssn}}, {"CODE", "DATE", "SCORE", "IDENTIFY"})) {
        if (!Flag(row[3])) continue;
        r.scores.push_back(ScoreInfo{Text(row[0]), DateOf(row[1]), Integer(row[2])});
    }
    bool master = m_source == DataSource::Master;
    for (const auto& row :
         m_places->Lookup({Value{student.ssn}}, {"CODE", "DUPLICATE", "P_STATUS"})) {
        // The master tables keep every placement found; letters print the highest valid one
        // of each sequence.
        if (master && !(Flag(row[1]) && Flag(row[2]))) continue;
        r.placements.push_back(Text(row[0]));
    }
    return r;
}

// The pointer leads into m_tests and stays valid as long as this object, since map nodes do not
// move and nothing is erased. Callers must handle nullptr for an unknown code.
const TestInfo* LetterTables::Test(const std::string& code) const {
    auto it = m_tests.find(Key(code));
    return it == m_tests.end() ? nullptr : &it->second;
}

const LevelInfo* LetterTables::Level(const std::string& code) const {
    auto it = m_levels.find(Key(code));
    return it == m_levels.end() ? nullptr : &it->second;
}

}  // namespace ardmark::reports
