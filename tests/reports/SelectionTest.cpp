/*
 * Checks how criteria select students and how they are turned into conditions, described and
 * saved. SelectionSets is run against small tables: each Apply combines its matches with the
 * current set by a connector and adds a row to the log, so the order of the calls decides the
 * result, and Reset starts over. Criteria marked for it also form a detail filter that narrows the
 * rows printed for a student. The condition tests look at the SQL text alone, without tables. The
 * saved filters are tested through the bytes of their text file, written and read in both
 * directions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "reports/Filters.h"
#include "reports/Selection.h"
#include "store/FieldDef.h"
#include "store/LocalSql.h"
#include "store/Table.h"
#include "tests/reports/LetterFixture.h"

namespace ardmark::reports {
namespace {

// Match type 2 compares whole values: text without regard to case, dates and numbers by a plain
// "=". The label repeats the field name, so a case that checks labels sets its own.
Criterion Exact(const char* field, const char* value) {
    Criterion c;
    c.field = field;
    c.label = field;
    c.matchType = 2;
    c.value = value;
    return c;
}

// Match type 4 takes the two bounds and leaves the value empty. An empty bound is open, so "97"
// and "" means 97 or more; with both empty the criterion is refused.
Criterion Range(const char* field, const char* min, const char* max) {
    Criterion c = Exact(field, "");
    c.matchType = 4;
    c.minimum = min;
    c.maximum = max;
    return c;
}

// Six students of period 998's master tables: SEX 1 for the first three; scaled scores and
// placements chosen so that each connector gives a different set.
class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        data.Select(998);
        const char* ssns[] = {"111-11-1111", "222-22-2222", "333-33-3333",
                              "444-44-4444", "555-55-5555", "666-66-6666"};
        const char* names[] = {"ADAMS", "BAKER", "O'BRIEN", "DAVIS", "EVANS", "FOX"};
        for (int i = 0; i < 6; ++i) {
            data.Student(ssns[i], names[i], "ANN");
            // The student's row is opened again to set SEX. The SSN tag has to be active before
            // FindKey, which searches by the active tag, and the change is enclosed by Edit and
            // Post.
            store::Table t(data.state.currentTPDataDir, "StudMast");
            t.Open();
            t.SetActiveTag("SSN");
            ASSERT_TRUE(t.FindKey({store::Value{std::string(ssns[i])}}));
            t.Edit();
            t.SetString("SEX", i < 3 ? "1" : "2");
            t.Post();
        }
        // 97 and over: BAKER (twice), DAVIS, FOX.
        data.Assessment("222-22-2222", "L01", store::Date(2026, 9, 1), 99);
        data.Assessment("222-22-2222", "L02", store::Date(2026, 9, 20), 98);
        data.Assessment("111-11-1111", "L01", store::Date(2026, 9, 1), 60);
        data.Assessment("444-44-4444", "L01", store::Date(2026, 9, 1), 97);
        data.Assessment("666-66-6666", "L01", store::Date(2026, 9, 1), 100);
        data.Placement("555-55-5555", "EA05");
        data.Placement("111-11-1111", "EA03");
        data.state.tempDir = data.root.path() / "VOLRATMP";
        // The member was built before the period and the temporary directory were set, so it is
        // replaced here. Reset then creates the empty log that the cases build on.
        sets = SelectionSets(data.state, DataSource::Master);
        sets.Reset();
    }

    // Shortens each SSN to its first digit, which tells the six students apart: "222-22-2222"
    // becomes "2". Ordering by SSN lets cases compare with a plain sorted list.
    std::vector<std::string> Ssns() {
        std::vector<std::string> out;
        for (const auto& s : sets.Students(StudentOrder::Ssn))
            out.push_back(s.ssn.substr(0, 1));
        return out;
    }

    // Declared before sets, whose initializer reads data.state; members are built in the order of
    // their declaration.
    test::LetterData data;
    SelectionSets sets{data.state, DataSource::Master};
};

TEST_F(SelectionTest, TheLogIsCreatedEmptyWithItsDefinition) {
    // Reset in SetUp has already created this table, so opening it is enough.
    store::Table log(data.state.tempDir, "TEMPFILT");
    log.Open();
    EXPECT_EQ(log.Fields(), store::ParseFieldDefs("SelectSet,Numeric,3,0;Table,Char,20,0;"
                                                  "Connection,Char,4,0;Filtered,Logical,1,0;"
                                                  "SQL,Char,1024,0;DESC,Char,1024,0;"));
    EXPECT_EQ(log.RecordCount(), std::int64_t{0});
}

TEST_F(SelectionTest, ConnectorsCombineSetsAsTheWindowDoes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        Connector second;
        V expected;
    };
    // First set: SEX = 1 (students 1, 2, 3). Second: a scaled score of 97 or more
    // (2, 4, 6) or a placement (1, 5).
    const Case cases[] = {
        {"AND keeps the matching students of the set", Connector::And, {"2"}},
        {"(OR) adds the matching students of the whole table",
         Connector::OrP,
         {"1", "2", "3", "4", "6"}},
        {"OR adds the matching students of the base of the last step",
         Connector::Or,
         {"1", "2", "3", "4", "6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every connector starts from a cleared selection, otherwise the set of the previous case
        // would be part of the result.
        sets.Reset();
        EXPECT_EQ(sets.Apply(CriterionKind::Student, {Exact("SEX", "1")}, Connector::And, false),
                  3);
        // AND leaves the overlap of {1, 2, 3} and {2, 4, 6}, which is {2}. Both OR forms give {1,
        // 2, 3, 4, 6} here, because after a single step the base is still the whole table; the
        // steps below tell them apart.
        sets.Apply(CriterionKind::Assessment, {Range("TRANSF_SCR", "97", "")}, c.second, false);
        EXPECT_EQ(Ssns(), c.expected);
    }

    // After an AND step the base is the set before it: OR then adds only students of that
    // set, while (OR) reaches the whole table.
    sets.Reset();
    sets.Apply(CriterionKind::Student, {Exact("SEX", "1")}, Connector::And, false);
    // Narrows the set to {2} and makes {1, 2, 3} the base for the OR steps that follow.
    sets.Apply(CriterionKind::Assessment, {Range("TRANSF_SCR", "97", "")}, Connector::And, false);
    sets.Apply(CriterionKind::Placement, {Exact("CODE", "EA05")}, Connector::Or, false);
    EXPECT_EQ(Ssns(), (V{"2"}));  // 5 is not in the base {1, 2, 3}
    // Student 1 can be added only because the base is still {1, 2, 3} after the previous OR; had
    // that step made {2} the base, the set would not change.
    sets.Apply(CriterionKind::Placement, {Exact("CODE", "EA03")}, Connector::Or, false);
    EXPECT_EQ(Ssns(), (V{"1", "2"}));
    sets.Apply(CriterionKind::Placement, {Exact("CODE", "EA05")}, Connector::OrP, false);
    EXPECT_EQ(Ssns(), (V{"1", "2", "5"}));

    auto log = sets.Log();
    // Every step is logged, including the third, which added no student.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].selectSet, 1);
    EXPECT_EQ(log[4].selectSet, 5);
    EXPECT_EQ(log[3].connection, "OR");
    EXPECT_EQ(log[4].connection, "ORP");
    EXPECT_EQ(log[4].table, "Place");
    // The number the next set will get: five steps were logged, so it stands at 6.
    EXPECT_EQ(sets.Counter(), 6);
}

TEST_F(SelectionTest, AStudentWithTwoMatchingAssessmentsIsAddedOnce) {
    // Both rows of BAKER, 99 and 98, lie in the range. The result counts students, not matching
    // rows, so it is 1.
    EXPECT_EQ(sets.Apply(CriterionKind::Assessment, {Range("TRANSF_SCR", "98", "99")},
                         Connector::And, false),
              1);
    EXPECT_EQ(Ssns(), std::vector<std::string>{"2"});
}

TEST_F(SelectionTest, PlacementCriteriaSeeOnlyTheHighestMasterPlacement) {
    // EVANS was placed at EA05, his highest, and also at the lower EA03: a set of EA03
    // students holds only those whose highest placement it is.
    data.Placement("555-55-5555", "EA03", false);
    EXPECT_EQ(sets.Apply(CriterionKind::Placement, {Exact("CODE", "EA03")}, Connector::And, false),
              1);
    EXPECT_EQ(Ssns(), std::vector<std::string>{"1"});

    // The temporary placements are all read, whatever their flag.
    for (const char* ssn : {"111-11-1111", "555-55-5555"}) {
        // Both students and their placements go into the temporary tables, unmarked again; the
        // count of 2 shows that the mark plays no part there.
        data.Student(ssn, "TEMP", "ANN", "ABCD", "StudTemp");
        data.Placement(ssn, "EA03", false, "PlacTemp");
    }
    SelectionSets temp(data.state, DataSource::Temporary);
    temp.Reset();
    EXPECT_EQ(temp.Apply(CriterionKind::Placement, {Exact("CODE", "EA03")}, Connector::And, false),
              2);
}

TEST_F(SelectionTest, MarkedCriteriaNarrowThePrintedRows) {
    LetterTables tables(data.state, DataSource::Master, data.prompts);
    tables.Open();
    // Read once and kept unfiltered. Applying a filter changes the results it is given, so each
    // check below works on a copy.
    auto baker = tables.Results(*tables.FindStudent("222-22-2222"));
    ASSERT_EQ(baker.assessments.size(), 2u);

    // Not marked: the printed rows stay whole.
    sets.Apply(CriterionKind::Assessment, {Range("TRANSF_SCR", "99", "")}, Connector::And, false);
    // The last argument of Apply was false: the criterion chose students but must not limit what
    // is printed for them.
    auto unmarked = sets.ReadDetailFilter();
    EXPECT_FALSE(unmarked.Active());
    // Marked: only the 99 of BAKER prints; an OR with a code brings in only printed rows.
    sets.Apply(CriterionKind::Assessment, {Range("TRANSF_SCR", "99", "")}, Connector::And, true);
    auto marked = sets.ReadDetailFilter();
    ASSERT_TRUE(marked.Active());
    auto r = baker;
    marked.Apply(r);
    ASSERT_EQ(r.assessments.size(), 1u);
    EXPECT_EQ(r.assessments[0].scaled, 99);
    // An assessment criterion narrows the assessments only; the placements pass through unchanged.
    EXPECT_EQ(r.placements, baker.placements);

    // Joined to the marked score criterion, a row now prints with 99 or more or with code L02.
    // BAKER's L01 row meets the first and the L02 row with 98 the second, so both are back.
    sets.Apply(CriterionKind::Assessment, {Exact("CODE", "L02")}, Connector::Or, true);
    r = baker;
    sets.ReadDetailFilter().Apply(r);
    EXPECT_EQ(r.assessments.size(), 2u);
}

TEST_F(SelectionTest, EmptyOrBadCriteriaLeaveTheSetAndTheLog) {
    sets.Apply(CriterionKind::Student, {Exact("SEX", "1")}, Connector::And, false);
    // An empty list of criteria is no error: it returns 0 and is not logged as a step.
    EXPECT_EQ(sets.Apply(CriterionKind::Student, {}, Connector::And, false), 0);
    // The score field is numeric, so a word cannot become a condition and is refused.
    EXPECT_THROW(sets.Apply(CriterionKind::Assessment, {Exact("TRANSF_SCR", "ninety")},
                            Connector::And, false),
                 CriterionError);
    EXPECT_THROW(
        sets.Apply(CriterionKind::Student, {Exact("PASSWORD", "x")}, Connector::And, false),
        CriterionError);
    // The three refused calls left everything as the first step made it: three students, one log
    // row and 2 as the next number.
    EXPECT_EQ(sets.Count(), 3);
    EXPECT_EQ(sets.Log().size(), 1u);
    EXPECT_EQ(sets.Counter(), 2);
}

// Values that would change a statement built by pasting select by their text instead: the
// student whose name holds a quote is found, and nothing else is.
TEST_F(SelectionTest, HostileValuesSelectByTheirText) {
    const char* hostile[] = {
        "x' or '1'='1",
        "'; drop table data; --",
        "x') or (1=1",
        "O'BRIEN' union select SSN from StudMast where '1'='1",
        "%' or LNAME like '%",
        "\" or \"\"=\"",
        "true",
        "null",
        "a\tb\r\nc",
        "\\'",
        "select * from StudMast",
    };
    for (const char* value : hostile) {
        // The types in order: starts with, contains, whole value. Each puts the text into a
        // different kind of condition, so each value goes through all three.
        for (int match : {0, 1, 2}) {
            SCOPED_TRACE(std::string(value) + " match " + std::to_string(match));
            sets.Reset();
            Criterion c = Exact("LNAME", value);
            c.matchType = match;
            // No name contains any of these texts, so 0 is the only right answer. Were the quotes
            // of "x' or '1'='1" taken as SQL, every student would match and the count would be 6.
            EXPECT_EQ(sets.Apply(CriterionKind::Student, {c}, Connector::And, false), 0);
        }
    }
    sets.Reset();
    // Lower case finds "O'BRIEN", since text is compared in upper case on both sides, and the
    // quote in the value counts as an ordinary character.
    EXPECT_EQ(
        sets.Apply(CriterionKind::Student, {Exact("LNAME", "o'brien")}, Connector::And, false), 1);
    Criterion start = Exact("LNAME", "O'B");
    start.matchType = 0;
    sets.Reset();
    EXPECT_EQ(sets.Apply(CriterionKind::Student, {start}, Connector::And, false), 1);
    // The tables are whole.
    store::Table t(data.state.currentTPDataDir, "StudMast");
    t.Open();
    // All six rows are still there, so no value was carried out as a command on the table.
    EXPECT_EQ(t.RecordCount(), 6);
}

TEST(ConditionTest, EveryValueBecomesALiteral) {
    // Random bytes in every value: the condition always parses as one SELECT and the value
    // read back from a literal is the value given.
    std::mt19937 rng(22);
    // Mostly characters with a meaning in SQL: quotes, comment and wildcard signs, brackets,
    // separators and blanks, with a few letters between them.
    const std::string alphabet = "ab'\";-%_*?[]()\\/ \t\r\nOR=1";
    for (int round = 0; round < 300; ++round) {
        std::string value;
        int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i)
            value += alphabet[rng() % alphabet.size()];
        auto lines = BuildConditionLines(CriterionKind::Student, {Exact("LNAME", value.c_str())});
        ASSERT_EQ(lines.size(), 1u);
        // One literal: everything after "UPPER(" up to the closing of the literal.
        const std::string& line = lines[0];
        // Surrounding blanks are dropped when the condition is built, so the trimmed value is
        // expected back. If nothing remains, the condition asks for a missing value instead of
        // comparing with empty text.
        std::string trimmed = store::TrimSpaces(value);
        if (trimmed.empty()) {
            EXPECT_EQ(line, "(LNAME is null)");
            continue;
        }
        auto open = line.find("UPPER('");
        ASSERT_NE(open, std::string::npos) << line;
        // Six characters skip "UPPER(" and the final 2 drop the closing "))", which leaves the
        // literal with its outer quotes: (UPPER(LNAME) = UPPER('ab')) gives 'ab'.
        std::string literal = line.substr(open + 6, line.size() - open - 6 - 2);
        std::string back;
        for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
            back += literal[i];
            if (literal[i] == '\'') {
                // A quote inside a literal has to be doubled, as a single one would end it early.
                // The pair is read back as one quote: 'a''b' yields a'b.
                ASSERT_EQ(literal[i + 1], '\'') << line;
                ++i;
            }
        }
        EXPECT_EQ(back, trimmed) << line;
    }
}

TEST(ConditionTest, MatchTypesAndFieldKinds) {
    struct Case {
        CriterionKind kind;
        Criterion criterion;
        const char* expected;
    };
    Criterion start = Exact("LNAME", "Sm");
    start.matchType = 0;
    Criterion anywhere = Exact("LNAME", "mi");
    anywhere.matchType = 1;
    // A case-sensitive match uses GLOB, whose wildcard is *. The typed * is bracketed to stand for
    // itself, the typed % becomes *, and the match by start adds one more: "S*m%" turns into
    // S[*]m**.
    Criterion cased = start;
    cased.caseSensitive = true;
    cased.value = "S*m%";
    Criterion notSex = Exact("SEX", "1");
    notSex.nonMatching = true;
    // Dates are accepted in both notations and written year first, so that their text order is
    // their date order. Numbers are trimmed and stay unquoted, which makes the comparison numeric.
    const Case cases[] = {
        {CriterionKind::Student, start, "(LNAME LIKE 'Sm%')"},
        {CriterionKind::Student, anywhere, "(LNAME LIKE '%mi%')"},
        {CriterionKind::Student, cased, "(LNAME GLOB 'S[*]m**')"},
        {CriterionKind::Student, notSex, "not (UPPER(SEX) = UPPER('1'))"},
        {CriterionKind::Student, Exact("BIRTHDATE", "03/20/1980"), "(BIRTHDATE = '1980-03-20')"},
        {CriterionKind::Assessment, Range("DATE", "2026-09-01", "09/30/2026"),
         "(DATE >= '2026-09-01' and DATE <= '2026-09-30')"},
        {CriterionKind::Assessment, Range("TRANSF_SCR", "", "96"), "(TRANSF_SCR <= 96)"},
        {CriterionKind::Score, Exact("SCORE", " 12 "), "(SCORE = 12)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildConditionLines(c.kind, {c.criterion}).at(0), c.expected);
    // Every condition after the first carries its own "and", so the lines can be put one after
    // another.
    auto two = BuildConditionLines(CriterionKind::Student, {start, notSex});
    EXPECT_EQ(two.at(1), "and not (UPPER(SEX) = UPPER('1'))");

    // A day that does not exist, text that is no date and a range without bounds: each raises an
    // error instead of becoming a condition that matches too much or nothing.
    const Criterion bad[] = {Exact("BIRTHDATE", "1980-02-30"), Exact("BIRTHDATE", "'1'='1'"),
                             Range("LNAME", "", "")};
    for (const auto& c : bad)
        EXPECT_THROW(BuildConditionLines(CriterionKind::Student, {c}), CriterionError) << c.value;
    EXPECT_THROW(BuildConditionLines(CriterionKind::Assessment, {Exact("SCORE", "1 or 1=1")}),
                 CriterionError);
    // Each kind has its own list of fields, so SSN is refused for placements even though their
    // rows belong to a student.
    EXPECT_THROW(BuildConditionLines(CriterionKind::Placement, {Exact("SSN", "1")}),
                 CriterionError);
}

TEST(ConditionTest, DescriptionColumns) {
    Criterion c = Range("TRANSF_SCR", "97", "");
    c.label = "Scaled Score";
    auto lines = DescribeCriteria({c, Exact("A_VERY_LONG_FIELD_NAME", "a value too long")});
    // A heading, a line of dashes and one line for each of the two criteria.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "Field       Label                    Relation            Value     Min Value "
              "Max Value ");
    // The first 37 characters cover the field column of 12 and the label column of 25; the
    // relation takes 20 more, so the value begins at 57.
    EXPECT_EQ(lines[1].substr(0, 37), "---------   --------------------     ");
    EXPECT_EQ(lines[2],
              "TRANSF_SCR  Scaled Score             Range               "
              "          97                  ");
    // Text longer than its column is cut so that later columns stay in place: the field name after
    // 12 characters, the value after 10.
    EXPECT_EQ(lines[3].substr(0, 12), "A_VERY_LONG_");
    EXPECT_EQ(lines[3].substr(57, 10), "a value to");
}

class SavedFilterTest : public ::testing::Test {
protected:
    std::string Read() {
        // Opened as binary so that the line ends arrive as they were written; the cases compare
        // the carriage returns too.
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    test::TempDir dir;
    // Only the path; the file does not exist until a filter is saved. The three members are built
    // in this order because each uses the one before it.
    std::filesystem::path file = dir.path() / "Studfilt.flt";
    SavedFilters filters{file};
};

TEST_F(SavedFilterTest, BlocksAreWrittenReadAndDeleted) {
    EXPECT_TRUE(filters.Names().empty());  // no file: no saved filters
    Criterion c = Exact("LNAME", "SMITH");
    c.nonMatching = true;
    // A filter without a name is refused before anything is written, so no file appears.
    EXPECT_FALSE(filters.Save("", {c}));
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(filters.Save("Smiths", {c, Range("BIRTHDATE", "01/01/1980", "")}));
    ASSERT_TRUE(filters.Save("Women", {Exact("SEX", "2")}));
    // A block is its name, a line for each criterion and "///". The tabs separate field, label,
    // match type, value, minimum, maximum, the case-sensitive flag and the non-matching flag, so
    // empty values still hold their place.
    EXPECT_EQ(Read(),
              "Smiths\r\nLNAME\tLNAME\t2\tSMITH\t\t\tFalse\tTrue\r\n"
              "BIRTHDATE\tBIRTHDATE\t4\t\t01/01/1980\t\tFalse\tFalse\r\n///\r\n"
              "Women\r\nSEX\tSEX\t2\t2\t\t\tFalse\tFalse\r\n///\r\n");
    EXPECT_EQ(filters.Names(), (std::vector<std::string>{"Smiths", "Women"}));
    auto loaded = filters.Load("Smiths");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), 2u);
    EXPECT_EQ(loaded->at(0), c);

    // Saving under an existing name: No keeps the old block, Yes replaces it at the end.
    std::string asked;
    // The question is asked only because the name exists. Answering false makes Save return false
    // and leaves the block with its two criteria.
    EXPECT_FALSE(filters.Save("Smiths", {Exact("SEX", "1")}, [&](const std::string& q) {
        asked = q;
        return false;
    }));
    EXPECT_EQ(asked, "\"Smiths\" already exists.  Overwrite?");
    EXPECT_EQ(filters.Load("Smiths")->size(), 2u);
    EXPECT_TRUE(
        filters.Save("Smiths", {Exact("SEX", "1")}, [](const std::string&) { return true; }));
    // The old block is taken out and the new one added at the end, so the order of the names
    // changes.
    EXPECT_EQ(filters.Names(), (std::vector<std::string>{"Women", "Smiths"}));
    EXPECT_EQ(filters.Load("Smiths")->size(), 1u);

    EXPECT_TRUE(filters.Delete("Women"));
    // A second delete finds no such block and reports false.
    EXPECT_FALSE(filters.Delete("Women"));
    EXPECT_EQ(filters.Names(), std::vector<std::string>{"Smiths"});
    EXPECT_FALSE(filters.Load("Women"));
}

TEST_F(SavedFilterTest, ShortAndBrokenLines) {
    // Seven columns: the second option reads false. A line of three columns, or a match type
    // that is no number, is no criterion; a block cut off before its delimiter keeps what it
    // has; empty lines between blocks are skipped.
    Write(
        "\r\nSeven\nSEX\tSex\t2\t1\t\t\tTrue\n///"
        "\n\nBroken\nSEX\tSex\nLNAME\tLast\tx\tA\t\t\tFalse\t"
        "False\nCODE\tTest\t2\tL01\t\t\tFalse\tFalse\n///\nCut\nSEX\tSex\t2\t2\t\t\tFalse\n");
    // The file mixes line ends with and without a carriage return; the names must come out the
    // same either way.
    EXPECT_EQ(filters.Names(), (std::vector<std::string>{"Seven", "Broken", "Cut"}));
    auto seven = filters.Load("Seven");
    ASSERT_TRUE(seven);
    ASSERT_EQ(seven->size(), 1u);
    EXPECT_TRUE(seven->at(0).caseSensitive);
    EXPECT_FALSE(seven->at(0).nonMatching);
    int skipped = 0;
    // The optional counter receives the number of lines passed over: the SEX line that is too
    // short and the LNAME line with match type "x". The CODE line is kept.
    auto broken = filters.Load("Broken", &skipped);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->size(), 1u);
    EXPECT_EQ(skipped, 2);
    // The file ends without a closing "///", yet the criterion already read belongs to the block.
    EXPECT_EQ(filters.Load("Cut")->size(), 1u);
    // Deleting the middle block keeps the others as they were.
    EXPECT_TRUE(filters.Delete("Broken"));
    EXPECT_EQ(filters.Names(), (std::vector<std::string>{"Seven", "Cut"}));
    // The value of the first block is still "1", so rewriting the file without the middle block
    // did not disturb it.
    EXPECT_EQ(filters.Load("Seven")->at(0).value, "1");
}

TEST_F(SavedFilterTest, ANameExistsWhenAnyLineOfTheFileIsIt) {
    // "SEX" is a line of a block, not a block's name: saving under it still asks first, and
    // No keeps the file as it was.
    const std::string text = "Broken\r\nSEX\r\nLNAME\tLast\t2\tA\t\t\tFalse\tFalse\r\n///\r\n";
    Write(text);
    // Only the first line of a block counts as a name here, while Exists below compares with every
    // line of the file.
    EXPECT_EQ(filters.Names(), std::vector<std::string>{"Broken"});
    EXPECT_TRUE(filters.Exists("SEX"));
    // The comparison respects case, so "Sex" does not match the line "SEX".
    EXPECT_FALSE(filters.Exists("Sex"));
    int asked = 0;
    EXPECT_FALSE(filters.Save("SEX", {Exact("SEX", "1")}, [&](const std::string& q) {
        ++asked;
        EXPECT_EQ(q, "\"SEX\" already exists.  Overwrite?");
        return false;
    }));
    EXPECT_EQ(asked, 1);
    // Compared byte for byte: after a refusal the file must not even be rewritten in another form.
    EXPECT_EQ(Read(), text);
}

}  // namespace
}  // namespace ardmark::reports
