// The ATB retest report: repeating students, their tests numbered, days between and the
// retest rule.

#include <gtest/gtest.h>

#include <algorithm>

#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "periods/RetestReport.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::periods;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

namespace {

// Students and tests go into the tables of period 999, BuildRetestTables pairs and judges them,
// and each result row is compared as a short text. The dates sit one day either side of each
// limit, so an off-by-one in the day count or in the 19 June 2006 boundary changes the outcome.
TEST(RetestReport, NumbersDaysAndViolations) {
    TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock(Date(2026, 12, 15));
    ASSERT_TRUE(test::BuildRoot(root.path(), prompts, clock));
    const auto data = store::PeriodDataDir(root.path(), 999);
    {
        // Both tables live only inside this block, so they are gone before BuildRetestTables reads
        // the same data.
        Table stud(data, "StudMast");
        stud.Open();
        // The first element spells out std::tuple because the list's type is deduced from it; the
        // bare braces after it have no type of their own. B has no first name, which the last
        // check of the report uses.
        for (auto [ssn, last, first] : {std::tuple{"A", "ADAMS", "ANN"},
                                        {"B", "BROWN", ""},
                                        {"C", "COLE", "CY"},
                                        {"D", "DOE", "DAN"},
                                        {"F", "FOX", "FAY"},
                                        {"G", "GRAY", "GUS"},
                                        {"H", "HALL", "HAL"},
                                        {"I", "IVES", "IDA"}}) {
            stud.Append();
            stud.SetString("SSN", ssn);
            stud.SetString("LNAME", last);
            stud.SetString("FNAME", first);
            stud.SetString("INSTID", "IN01");
            stud.Post();
        }
        Table asse(data, "AsseMast");
        asse.Open();
        struct {
            const char *ssn, *code;
            Date date;
        } tests[] = {
            // Same form 9 days apart under the 15-day rule: a violation.
            {"A", "L01", Date(2006, 7, 1)},
            {"A", "L01", Date(2006, 7, 10)},
            // Another form: never a violation.
            {"B", "L01", Date(2006, 7, 1)},
            {"B", "L02", Date(2006, 7, 10)},
            // A first test before 19 June 2006 needs 30 days: 20 is too few, 30 is enough.
            {"C", "L01", Date(2006, 5, 1)},
            {"C", "L01", Date(2006, 5, 21)},
            {"C", "L01", Date(2006, 6, 20)},
            // One test: not a retest. E has no student record.
            {"D", "L01", Date(2006, 7, 1)},
            {"E", "L01", Date(2006, 7, 1)},
            {"E", "L01", Date(2006, 7, 2)},
            // The rule at its edges: first tests on 18 and 19 June 2006.
            {"F", "L01", Date(2006, 6, 18)},
            {"F", "L01", Date(2006, 7, 17)},  // 29 days under the 30-day rule
            {"I", "L01", Date(2006, 6, 18)},
            {"I", "L01", Date(2006, 7, 18)},  // 30 days
            {"G", "L01", Date(2006, 6, 19)},
            {"G", "L01", Date(2006, 7, 3)},  // 14 days under the 15-day rule
            {"H", "L01", Date(2006, 6, 19)},
            {"H", "L01", Date(2006, 7, 4)},  // 15 days
        };
        // Stored as posting stores them, batch by batch: a student's tests lie apart.
        std::stable_sort(std::begin(tests), std::end(tests),
                         [](const auto& a, const auto& b) { return a.date < b.date; });
        // By date the students come as C, C, F, I, G, H, C and so on. C's third test is stored
        // after those of four others, so BuildRetestTables has to bring each student's tests
        // together itself.
        for (const auto& t : tests) {
            asse.Append();
            asse.SetString("SSN", t.ssn);
            asse.SetString("CODE", t.code);
            asse.SetDate("DATE", t.date);
            asse.SetInteger("TRANSF_SCR", 95);
            asse.Post();
        }
    }
    auto rows = BuildRetestTables(root.path(), prompts);
    // rows is dereferenced below, so an empty result has to stop the test here.
    ASSERT_TRUE(rows);
    std::vector<std::string> got;
    // The text holds the student, the test's number within that student, the days since the test
    // before it, the form and the violation. A first test gives 0 days and alt. C's third test
    // counts from the second, 21 May to 20 June, which is 30 days; from the first it would be 50.
    for (const auto& r : *rows)
        got.push_back(r.ssn + " " + std::to_string(r.testNo) + " " + std::to_string(r.days) +
                      (r.alternate ? " alt" : " same") + (r.violation ? " VIOLATION" : ""));
    EXPECT_EQ(got, (std::vector<std::string>{"A 1 0 alt", "A 2 9 same VIOLATION", "B 1 0 alt",
                                             "B 2 9 alt", "C 1 0 alt", "C 2 20 same VIOLATION",
                                             "C 3 30 same", "F 1 0 alt", "F 2 29 same VIOLATION",
                                             "G 1 0 alt", "G 2 14 same VIOLATION", "H 1 0 alt",
                                             "H 2 15 same", "I 1 0 alt", "I 2 30 same"}));
    Table temp2(store::DataDir(root.path()), "TEMP2");
    temp2.Open();
    EXPECT_EQ(temp2.RecordCount(), 15);

    auto report = BuildRetestReport(*rows, clock.Now());
    EXPECT_EQ(report.title, "VOLRA ATB Retest Report");
    // The body has its lines in the order of the rows, so index 1 is A's second test. std::get
    // throws if that item is not a Line.
    const auto& second = std::get<reports::Line>(report.sections[0].body[1]);
    std::vector<std::string> cells;
    for (const auto& s : second.spans)
        cells.push_back(s.text);
    // Values appear in display form: code L01 as VOLRA-1, last and first name joined by a comma,
    // and the year in two digits.
    EXPECT_EQ(cells, (std::vector<std::string>{"A", "ADAMS, ANN", "VOLRA-1", "07/10/06", "95", "2",
                                               "9", "Yes", "IN01"}));
    // Index 2 is B's first test. Without a first name the comma is dropped too.
    EXPECT_EQ(std::get<reports::Line>(report.sections[0].body[2]).spans[1].text, "BROWN");
}

}  // namespace
