// A student's records are written once however the sheets fall into batches, and whoever else
// writes to the temporary tables between batches.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "intake/ReadScan.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::store::Value;
using ardmark::test::Lines;
using ardmark::test::Sheet;

namespace {

using ReadBatches = ardmark::test::IntakeFixture;

TEST_F(ReadBatches, RecordsAreWrittenOnceAcrossBatchesAndOtherWriters) {
    SetFlags("S01", true, true);
    auto sheet = [](int n, const char* date = "09/15/2025") {
        return Sheet(fmt::format("1000000{:02}", n)).At(65, "50").At(149, date);
    };
    // Batches of two: 1 2 | 1 3 | 4 5 | 4 5. Student 1 is met again in the next batch on the
    // same date; 4 and 5 again on other dates.
    WriteScan(Lines({sheet(1), sheet(2), sheet(1), sheet(3), sheet(4), sheet(5, "09/16/2025"),
                     sheet(4, "09/17/2025"), sheet(5)}));
    ReadOptions o;
    o.batchSize = 2;
    int batches = 0;
    o.progress = [&](const ReadProgress&) {
        // After the second batch another program adds student 5 and an assessment and a score
        // of student 4 on 09/17: the reading must find them rather than add its own.
        if (++batches == 2) {
            Table stud(state.currentTPDataDir, "StudTemp"),
                asse(state.currentTPDataDir, "AsseTemp"), scor(state.currentTPDataDir, "ScorTemp");
            for (Table* t : {&stud, &asse, &scor})
                t->Open();
            stud.Append();
            stud.SetString("SSN", "100-00-0005");
            stud.SetString("LNAME", "Elsewhere");
            stud.Post();
            for (Table* t : {&asse, &scor}) {
                t->Append();
                t->SetString("SSN", "100-00-0004");
                t->SetString("CODE", t == &asse ? "L01" : "S01");
                t->SetDate("DATE", Date(2025, 9, 17));
                t->Post();
            }
        }
        return true;
    };
    auto r = Read(o);
    ASSERT_TRUE(r.Completed());
    EXPECT_EQ(batches, 4);
    // "Added" counts what this reading appended; the other program's records count as there
    // before: students 1 to 4 (5 came from the other program); 1, 2, 3, 4 on 09/15, 5 on 09/16
    // and 09/15 (4 on 09/17 came from the other program).
    EXPECT_EQ(r.Count(TempTable::Students).added, 4);
    EXPECT_EQ(r.Count(TempTable::Students).before, 1);
    EXPECT_EQ(r.Count(TempTable::Assessments).added, 6);
    EXPECT_EQ(r.Count(TempTable::Scores).added, 6);
    EXPECT_EQ(r.Count(TempTable::Scores).before, 1);
    Table stud(state.currentTPDataDir, "StudTemp");
    stud.Open();
    stud.SetActiveTag("SSN");
    ASSERT_TRUE(stud.FindKey({Value{"100-00-0005"}}));
    EXPECT_EQ(stud.AsString("LNAME"), "Elsewhere");
    Table asse(state.currentTPDataDir, "AsseTemp");
    asse.Open();
    asse.SetActiveTag("SSNCODE");
    ASSERT_TRUE(asse.FindKey({Value{"100-00-0004"}, Value{"L01"}, Value{Date(2025, 9, 17)}}));
    EXPECT_TRUE(asse.IsNull("CORRECT")) << "the other program's record stays";
}

// Past the number of students whose keys are kept in memory, each batch reads what the
// tables hold for its students; repeated students are found either way.
TEST_F(ReadBatches, KeysReadBackPastTheMostHeldFindTheRepeatedStudents) {
    SetFlags("S01", true, true);
    auto sheet = [](int n, const char* date = "09/15/2025") {
        return Sheet(fmt::format("1000000{:02}", n)).At(65, "50").At(149, date);
    };
    // Batches of two: 1 2 | 3 1 | 2 4 | 3 1 (the last on another date).
    WriteScan(Lines({sheet(1), sheet(2), sheet(3), sheet(1), sheet(2), sheet(4), sheet(3),
                     sheet(1, "09/16/2025")}));
    ReadOptions o;
    o.batchSize = 2;
    o.mostKeysHeld = 2;
    auto r = Read(o);
    ASSERT_TRUE(r.Completed());
    EXPECT_EQ(r.Count(TempTable::Students).added, 4);
    EXPECT_EQ(r.Count(TempTable::Assessments).added, 5);
    EXPECT_EQ(r.Count(TempTable::Scores).added, 5);
}

}  // namespace
