/*
 * Checks the sheet generator by itself and then against the scan reader. The generator writes its
 * text and returns a summary of what it put there; the text goes through the fixture's scan file
 * into the reader, and the reader's counts and stored records must agree with the summary.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "intake/ReadScan.h"
#include "intake/ScanRecord.h"
#include "sim/SheetGenerator.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;

namespace {

using GeneratedSheets = ardmark::test::IntakeFixture;

sim::SheetSummary Generate(const sim::SheetOptions& o, std::string& text) {
    std::ostringstream out;
    auto sum = sim::WriteSheets(o, out);
    text = out.str();
    return sum;
}

TEST(SheetGenerator, SameSeedSameFileOtherSeedOtherFile) {
    sim::SheetOptions o;
    o.count = 200;
    std::string a, b, c;
    Generate(o, a);
    Generate(o, b);
    // The test relies on the default seed being something other than 2.
    o.seed = 2;
    Generate(o, c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // 163 characters is the same record width that SheetLine lays out by hand.
    for (const auto& line : SplitScanText(a))
        ASSERT_EQ(line.size(), 163u);
}

TEST_F(GeneratedSheets, ReadingMatchesWhatWasGenerated) {
    SetFlags("S01", true, true);
    sim::SheetOptions o;
    o.count = 3000;
    o.seed = 11;
    o.form = 2;
    o.repeatRate = 0.1;
    o.wrongFormRate = 0.05;
    o.date = "10/20/2025";
    o.institution = "GEN1";
    std::string text;
    auto sum = Generate(o, text);
    // Without at least one repeated and one wrong-form sheet, the reject count compared below
    // would prove little.
    ASSERT_GT(sum.repeatedSheets, 0);
    ASSERT_GT(sum.wrongFormSheets, 0);
    WriteScan(text);

    auto r = Read();  // the records' own batch values
    ASSERT_TRUE(r.Completed()) << r.error;
    EXPECT_EQ(r.lines, sum.sheets);
    EXPECT_EQ(r.Count(TempTable::Students).added, sum.students);
    EXPECT_EQ(r.Count(TempTable::Assessments).added, sum.students);
    EXPECT_EQ(r.Count(TempTable::Scores).added, sum.scoreOneStudents);
    EXPECT_EQ(r.rejects, sum.rejectedStudents);
    EXPECT_EQ(state.institutionCode, "GEN1");

    // Scores spread with each student's rate, and their total is the generator's.
    store::Table asse(state.currentTPDataDir, "AsseTemp");
    asse.Open();
    long long total = 0;
    int low = 0, high = 0;
    for (asse.First(); !asse.Eof(); asse.Next()) {
        auto correct = asse.AsInteger("CORRECT");
        total += correct;
        // Scores from 30 to 55 count in neither group. More than a tenth of the students must fall
        // on each side, so a generator that gave everyone a middling score would fail.
        low += correct < 30 ? 1 : 0;
        high += correct > 55 ? 1 : 0;
        EXPECT_EQ(asse.AsString("CODE"), "L02");
    }
    EXPECT_EQ(total, sum.firstSheetCorrect);
    EXPECT_GT(low, sum.students / 10);
    EXPECT_GT(high, sum.students / 10);
}

}  // namespace
