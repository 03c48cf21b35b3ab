/*
 * Runs Read on a scan file on disk and checks the rows, reject list and counts that come out. Most
 * tests take the same path: WriteScan lays down fixed-column sheets, Read takes them in, then the
 * temporary tables are opened and sought by key. The batch date, form and institution come either
 * from FromScanning or from columns 149, 159 and 160 of the record, and a sheet whose own form
 * differs from the batch form is rejected. Flags, program state, clock, prompts and the evaluated
 * list are shared through the fixture, so SetFlags and WriteScan must come before Read.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "intake/ReadScan.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::store::Value;
using ardmark::test::Lines;
using ardmark::test::Seek;
using ardmark::test::Sheet;
using ardmark::test::SheetLine;

namespace {

using ReadScan = ardmark::test::IntakeFixture;

TEST_F(ReadScan, OneSheetFillsEveryTable) {
    // The two flags are scanned and printed. Scanned decides whether a row is written; printed is
    // what IDENTIFY holds, which is why S01 and S04 differ below.
    SetFlags("S01", true, true);
    SetFlags("S04", true, false);
    // Seventy blanks and then the last five answers of the form 1 key put the only attempts at
    // items 71 to 75, so the counts of omitted, attempted and correct answers can be told apart.
    std::string responses = std::string(70, ' ') + test::FormKey(1).substr(70);
    SheetLine s = Sheet("123456789", '1', "MC DONALD", "ANNA MARIA");
    // Columns count from 1. Score fields are three wide, 65 to 67 and 68 to 70, and it matters on
    // which side the blank stands: "12 " and " 34" convert differently below.
    s.At(44, "AB?  I").At(59, "07").At(61, "  42").At(65, "12 ").At(68, " 34").At(74, responses);
    s.At(33, "031505");  // born 2005, read in 2026
    WriteScan(Lines({s}));

    auto r = Read(FromScanning("10/02/2025", 1, "ZQ9"));
    ASSERT_EQ(r.outcome, ReadOutcome::Completed);
    EXPECT_FALSE(std::filesystem::exists(ScanFile()));
    EXPECT_EQ(r.lines, 1);
    EXPECT_EQ(r.Count(TempTable::Students).added, 1);
    EXPECT_EQ(r.Count(TempTable::Addresses).added, 0);
    EXPECT_EQ(r.Count(TempTable::Assessments).added, 1);
    EXPECT_EQ(r.Count(TempTable::Scores).added, 2);  // S01 and S04; S05 is not scanned
    EXPECT_EQ(Count("ARDMARK"), 0);  // the scan's raw lines go once they were all read

    Table stud(state.currentTPDataDir, "StudTemp");
    ASSERT_TRUE(Seek(stud, "SSN", {Value{"123-45-6789"}}));
    EXPECT_EQ(stud.AsString("LNAME"), "Mc Donald");
    EXPECT_EQ(stud.AsString("FNAME"), "Anna Maria");
    // The two-digit year 05 is taken as 2005, not 1905; the sheet's usual birth date, seen in the
    // reject test, is in 1985.
    EXPECT_EQ(stud.AsDate("BIRTHDATE"), Date(2005, 3, 15));
    EXPECT_EQ(stud.AsString("LANGGROUP"), "12");
    EXPECT_EQ(stud.AsString("ETHNICITY"), "3");
    EXPECT_EQ(stud.AsString("SEX"), "2");
    EXPECT_EQ(stud.AsString("FORM"), "1");
    EXPECT_EQ(stud.AsString("LEVEL"), "07");
    EXPECT_EQ(stud.AsString("SPECCODE"), "  42");
    EXPECT_EQ(stud.AsString("INSTID"), "ZQ9");
    // The answers at column 44 are stored as digits: A gives 1, B gives 2 and I, the sixth mark,
    // gives 9. The "?" of the third and the blank of the fifteenth both give 0.
    EXPECT_EQ(stud.AsString("AQ1") + stud.AsString("AQ2") + stud.AsString("AQ3") +
                  stud.AsString("AQ6") + stud.AsString("AQ15"),
              "12090");
    EXPECT_EQ(stud.AsInteger("SCORE1"), 0) << "\"12 \" converted untrimmed";
    EXPECT_EQ(stud.AsInteger("SCORE2"), 34);
    EXPECT_TRUE(stud.IsNull("SCORE3")) << "a blank score is absent";
    EXPECT_EQ(stud.AsDate("TESTDATE"), Date(2025, 10, 2));
    EXPECT_EQ(stud.AsInteger("TP"), 999);

    Table asse(state.currentTPDataDir, "AsseTemp");
    ASSERT_TRUE(
        Seek(asse, "SSNCODE", {Value{"123-45-6789"}, Value{"L01"}, Value{Date(2025, 10, 2)}}));
    EXPECT_EQ(asse.AsInteger("CORRECT"), 5);
    EXPECT_EQ(asse.AsInteger("ATTEMPT"), 5);
    // Blanks count as wrong as well as omitted: 75 items less 5 correct is 70 for both.
    EXPECT_EQ(asse.AsInteger("WRONG"), 70);
    EXPECT_EQ(asse.AsInteger("OMIT"), 70);
    EXPECT_EQ(asse.AsInteger("LAST_ATMPT"), 75);
    EXPECT_EQ(asse.AsInteger("TRANSF_SCR"), 72);
    // Accuracy is taken over the attempted items, 5 of 5, not over the 75 on the sheet.
    EXPECT_EQ(asse.AsInteger("ACCURACY"), 100);
    EXPECT_EQ(asse.AsInteger("PERCENTILE"), 0);
    EXPECT_EQ(asse.AsString("GRPNUMBER"), "ZQ9");
    EXPECT_EQ(asse.AsString("RESPONSES"), std::string(70, ' ') + test::FormKey(1).substr(70));
    EXPECT_TRUE(asse.AsBoolean("IDENTIFY"));
    EXPECT_FALSE(asse.AsBoolean("DUPLICATE"));
    // The assessment row repeats the student's score columns, including the 0 from the untrimmed
    // "12 ", while ScorTemp below holds 12 for the same field. S04 and S05 are the level "07" and
    // the code "  42" as numbers.
    EXPECT_EQ(asse.AsInteger("S01"), 0);
    EXPECT_EQ(asse.AsInteger("S02"), 34);
    EXPECT_TRUE(asse.IsNull("S03"));
    EXPECT_EQ(asse.AsInteger("S04"), 7);
    EXPECT_EQ(asse.AsInteger("S05"), 42);

    Table scor(state.currentTPDataDir, "ScorTemp");
    ASSERT_TRUE(
        Seek(scor, "SSNCODE", {Value{"123-45-6789"}, Value{"S01"}, Value{Date(2025, 10, 2)}}));
    EXPECT_EQ(scor.AsInteger("SCORE"), 12) << "\"12 \" converted trimmed";
    EXPECT_TRUE(scor.AsBoolean("IDENTIFY"));
    EXPECT_EQ(scor.AsString("GRPNUMBER"), "ZQ9");
    // Two values of the three-part key are enough to find a row; the date is left out.
    ASSERT_TRUE(scor.FindKey({Value{"123-45-6789"}, Value{"S04"}}));
    EXPECT_EQ(scor.AsInteger("SCORE"), 7);
    EXPECT_FALSE(scor.AsBoolean("IDENTIFY"));
    EXPECT_FALSE(scor.FindKey({Value{"123-45-6789"}, Value{"S02"}})) << "S02 is not scanned";
}

// A row in AsseTemp needs a row in Test whose scanned flag is set. The sheets' batch forms at
// column 159 are made to match their own forms, so that nothing is rejected and only the flags
// decide.
TEST_F(ReadScan, TestFlagsDecideWhatIsRecorded) {
    SetFlags("L02", false, true);
    SetFlags("L01", true, false);
    // Form 3 has no row in Test; form 2's is not scanned; form 1's is scanned, not printed.
    WriteScan(Lines({Sheet("333333333", '3').At(159, "3"), Sheet("222222222", '2').At(159, "2"),
                     Sheet("111111111", '1')}));
    auto r = Read();
    ASSERT_TRUE(r.Completed());
    EXPECT_EQ(r.Count(TempTable::Students).added, 3) << "students are written whatever the flags";
    EXPECT_EQ(r.Count(TempTable::Assessments).added, 1);
    Table asse(state.currentTPDataDir, "AsseTemp");
    ASSERT_TRUE(Seek(asse, "SSN", {Value{"111-11-1111"}}));
    EXPECT_FALSE(asse.AsBoolean("IDENTIFY"));
}

// A student is known by SSN alone, a result by SSN, code and date. The first record met wins, both
// inside one file and against rows already in the tables.
TEST_F(ReadScan, DuplicatesAreAddedOnce) {
    SetFlags("S01", true, true);
    SheetLine first = Sheet("123456789").At(65, "50");
    // Same SSN and date but another name and score, so a later overwrite would show as OTHER or
    // 60.
    SheetLine again = Sheet("123456789", '1', "OTHER", "NAME").At(65, "60");
    SheetLine later = Sheet("123456789", '1', "LATER").At(65, "70").At(149, "09/16/2025");
    WriteScan(Lines({first, again}));
    auto r1 = Read();
    ASSERT_TRUE(r1.Completed());
    EXPECT_EQ(r1.Count(TempTable::Students).added, 1);
    EXPECT_EQ(r1.Count(TempTable::Assessments).added, 1);
    EXPECT_EQ(r1.Count(TempTable::Scores).added, 1);

    // The same sheet in a later file adds nothing; another test date adds its results only.
    WriteScan(Lines({first, later}));
    auto r2 = Read();
    ASSERT_TRUE(r2.Completed());
    EXPECT_EQ(r2.Count(TempTable::Students).before, 1);
    EXPECT_EQ(r2.Count(TempTable::Students).added, 0);
    EXPECT_EQ(r2.Count(TempTable::Assessments).added, 1);
    EXPECT_EQ(r2.Count(TempTable::Scores).added, 1);
    // The name and test date still come from the first sheet, although LATER brought a new date
    // whose results were added.
    Table stud(state.currentTPDataDir, "StudTemp");
    ASSERT_TRUE(Seek(stud, "SSN", {Value{"123-45-6789"}}));
    EXPECT_EQ(stud.AsString("LNAME"), "Garcia") << "a student already read is not changed";
    EXPECT_EQ(stud.AsDate("TESTDATE"), Date(2025, 9, 15));
    Table scor(state.currentTPDataDir, "ScorTemp");
    ASSERT_TRUE(
        Seek(scor, "SSNCODE", {Value{"123-45-6789"}, Value{"S01"}, Value{Date(2025, 9, 15)}}));
    EXPECT_EQ(scor.AsInteger("SCORE"), 50);
    ASSERT_TRUE(scor.FindKey({Value{"123-45-6789"}, Value{"S01"}, Value{Date(2025, 9, 16)}}));
    EXPECT_EQ(scor.AsInteger("SCORE"), 70);
}

// With batch form 1, the sheets of forms 2 and 3 are rejected: they reach neither StudTemp nor
// AsseTemp. The reject list keeps names in capitals as read, where StudTemp would hold "Mc
// Donald".
TEST_F(ReadScan, SheetsOfAnotherFormGoToTheRejectList) {
    WriteScan(Lines({Sheet("900000001", '2', "ZED", "AL"), Sheet("100000001"),
                     Sheet("500000001", '3', "MC DONALD", "ROSA"),
                     Sheet("900000001", '2', "ZED", "AL")}));
    auto r = Read(FromScanning("09/15/2025", 1, "ABCD"));
    ASSERT_TRUE(r.Completed());
    EXPECT_EQ(r.rejects, 2) << "a student rejected twice is listed once";
    EXPECT_EQ(r.Count(TempTable::Students).added, 1);
    EXPECT_EQ(r.Count(TempTable::Assessments).added, 1);
    auto rows = ReadRejects(ReadingWorkDir(state), prompts);
    ASSERT_EQ(rows.size(), 2u);
    // The rows are sorted, not in file order: 900-00-0001 stood first in the file but comes last
    // here.
    EXPECT_EQ(rows[0].ssn, "500-00-0001");
    EXPECT_EQ(rows[0].lastName, "MC DONALD") << "names as read";
    EXPECT_EQ(rows[0].firstName, "ROSA");
    EXPECT_EQ(rows[0].birthDate, Date(1985, 3, 15));
    EXPECT_EQ(rows[0].form, "3");
    EXPECT_EQ(rows[1].ssn, "900-00-0001");
    Table stud(state.currentTPDataDir, "StudTemp");
    EXPECT_FALSE(Seek(stud, "SSN", {Value{"900-00-0001"}}));
}

// Without FromScanning each record carries its own batch values. The four sheets cover a good
// record, a date that cannot be converted, a form that is not a digit, and a record of another
// form whose batch form agrees with it.
TEST_F(ReadScan, BatchValuesComeFromEachRecordOutsideTheScanningLoop) {
    WriteScan(Lines({Sheet("100000001").At(149, "10/01/2025").At(160, "AAAA"),
                     Sheet("100000002").At(149, "99/99/9999").At(160, "BB  "),
                     Sheet("100000003").At(159, "X"),  // form 0: its form-1 sheet is rejected
                     Sheet("100000004", '2').At(149, "11/30/2025").At(159, "2").At(160, "CCCC")}));
    auto r = Read();
    ASSERT_TRUE(r.Completed());
    EXPECT_EQ(r.rejects, 1);
    Table asse(state.currentTPDataDir, "AsseTemp");
    ASSERT_TRUE(Seek(asse, "SSN", {Value{"100-00-0001"}}));
    EXPECT_EQ(asse.AsDate("DATE"), Date(2025, 10, 1));
    EXPECT_EQ(asse.AsString("GRPNUMBER"), "AAAA");
    ASSERT_TRUE(asse.FindKey({Value{"100-00-0002"}}));
    EXPECT_EQ(asse.AsDate("DATE"), clock.Today()) << "a date that does not convert is today";
    // The trailing blanks of "BB  " are dropped before the code is stored.
    EXPECT_EQ(asse.AsString("GRPNUMBER"), "BB");
    ASSERT_TRUE(asse.FindKey({Value{"100-00-0004"}}));
    EXPECT_EQ(asse.AsString("CODE"), "L02");
    // The last record's values stay in the program state.
    EXPECT_EQ(state.scanTestDate, "11/30/2025");
    EXPECT_EQ(state.scanFormNumber, 2);
    EXPECT_EQ(state.institutionCode, "CCCC");
    ASSERT_EQ(evaluated.size(), 1u);
    // Four dates for four sheets: the rejected third one still passes its date, 09/15/2025, to the
    // evaluator.
    EXPECT_EQ(evaluated[0].dates, (std::vector<Date>{Date(2025, 10, 1), clock.Today(),
                                                     Date(2025, 9, 15), Date(2025, 11, 30)}));
}

// The record's form 4 would reject this form 1 sheet if it were used; the batch form 1 lets it
// through, and the date and institution also come from the batch.
TEST_F(ReadScan, ScanningLoopIgnoresTheRecordsBatchValues) {
    WriteScan(Lines({Sheet("100000001").At(149, "01/01/2001").At(159, "4").At(160, "NOPE")}));
    auto r = Read(FromScanning("09/20/2025", 1, "WXYZ"));
    ASSERT_TRUE(r.Completed());
    Table asse(state.currentTPDataDir, "AsseTemp");
    ASSERT_TRUE(Seek(asse, "SSN", {Value{"100-00-0001"}}));
    EXPECT_EQ(asse.AsDate("DATE"), Date(2025, 9, 20));
    EXPECT_EQ(asse.AsString("GRPNUMBER"), "WXYZ");
    EXPECT_EQ(state.scanTestDate, "09/20/2025");
}

// The evaluator's two lists run in parallel, one entry per sheet. The blank sheet, the rejected
// one and the repeat are all in them, though only one student is added.
TEST_F(ReadScan, EvaluatorGetsEveryoneReadInFileOrder) {
    WriteScan(Lines(
        {Sheet("100000002"), Sheet("         "), Sheet("100000001", '4'), Sheet("100000002")}));
    auto r = Read(FromScanning("09/15/2025", 1, "ABCD"));
    ASSERT_TRUE(r.Completed());
    ASSERT_EQ(evaluated.size(), 1u);
    EXPECT_EQ(evaluated[0].ssns,
              (std::vector<std::string>{"100-00-0002", "         ", "100-00-0001", "100-00-0002"}))
        << "skipped sheets give their nine raw characters, rejected ones their SSN";
    EXPECT_EQ(evaluated[0].dates, std::vector<Date>(4, Date(2025, 9, 15)));
    EXPECT_EQ(r.Count(TempTable::Students).added, 1);
}

// Another workstation posting while this one reads takes records out of the temporary tables:
// what the reading added is what it appended, not the difference of two counts.
TEST_F(ReadScan, CountsAreTheReadingsOwnWhileAnotherProgramPosts) {
    auto placement = [](Table& t, const std::string& ssn) {
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("CODE", "EA05");
        t.Post();
    };
    {
        Table plac(state.currentTPDataDir, "PlacTemp");
        plac.Open();
        for (int i = 0; i < 5; ++i)
            placement(plac, fmt::format("200-00-000{}", i));
    }
    WriteScan(Lines({Sheet("100000001"), Sheet("100000002")}));
    ReadOptions o;
    o.evaluatePlacements = [&](const std::vector<std::string>&, const std::vector<Date>&) {
        Table plac(state.currentTPDataDir, "PlacTemp");
        plac.Open();
        // Five rows less four deleted plus three appended leaves four. The difference of counts
        // would be 4 - 5 = -1, whereas the reading reports the 3 returned by the evaluator, and as
        // "before" the 4 rows left less those 3, which is 1.
        for (int i = 0; i < 4; ++i) {  // posted meanwhile
            plac.First();
            plac.Delete();
        }
        placement(plac, "100-00-0001");
        placement(plac, "100-00-0002");
        placement(plac, "100-00-0002");
        return std::optional<int>(3);
    };
    auto r = Read(o);
    ASSERT_TRUE(r.Completed());
    EXPECT_EQ(r.Count(TempTable::Placements).added, 3);
    EXPECT_EQ(r.Count(TempTable::Placements).before, 1);
    EXPECT_EQ(r.Count(TempTable::Students).added, 2);
}

// Two sheets of one student give a single address row, holding the batch date and period but no
// street.
TEST_F(ReadScan, ReadAddressAddsAStub) {
    WriteScan(Lines({Sheet("100000001"), Sheet("100000001")}));
    ReadOptions o;
    o.readAddress = true;
    auto r = Read(o);
    ASSERT_TRUE(r.Completed());
    EXPECT_EQ(r.Count(TempTable::Addresses).added, 1);
    Table addr(state.currentTPDataDir, "AddrTemp");
    ASSERT_TRUE(Seek(addr, "SSN", {Value{"100-00-0001"}}));
    EXPECT_EQ(addr.AsDate("FORMDATE"), Date(2025, 9, 15));
    EXPECT_EQ(addr.AsInteger("TP"), 999);
    EXPECT_TRUE(addr.IsNull("STREET"));
}

// Whatever bytes the file holds, the reading must complete, remove the file, handle as many
// records as it counted, and put up no message box.
TEST_F(ReadScan, BadInputIsReadRecordByRecord) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::string binary;
    for (int i = 0; i < 20000; ++i)
        binary += static_cast<char>(rng() % 7 == 0 ? '\n' : rng() % 256);
    std::string form0 = Sheet("100000010", '0').At(159, "0").Text();
    std::string form5 = Sheet("100000011", '5').At(159, "5").Text();
    std::string form5Rejected = Sheet("100000012", '5').Text();
    struct Case {
        const char* name;
        std::string text;
        std::int64_t lines, students, assessments, rejects;
    };
    // In the short lines, SMITH and the empty line have a blank SSN and are skipped, which leaves
    // one reject. Forms 0 and 5 agree with their batch form, so both students are added, but
    // neither gets an assessment. A -1 marks counts that are not known beforehand.
    const Case cases[] = {
        {"empty file", "", 0, 0, 0, 0},
        {"only CRs", std::string(500, '\r'), 0, 0, 0, 0},
        // Without batch values a short line's form is 0, so its sheet is rejected.
        {"short lines", "GARCIA       MARIA     123456789\nSMITH\n\n", 3, 0, 0, 1},
        {"form digits 0 and 5", form0 + "\n" + form5 + "\n" + form5Rejected + "\n", 3, 2, 0, 1},
        {"binary bytes", binary, -1, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteScan(c.text);
        auto r = Read();
        EXPECT_EQ(r.outcome, ReadOutcome::Completed) << r.error;
        EXPECT_FALSE(std::filesystem::exists(ScanFile()));
        EXPECT_EQ(r.handled, r.lines);
        if (c.lines >= 0) {
            EXPECT_EQ(r.lines, c.lines);
            // The tables are not emptied between cases; this works because "added" covers one
            // reading only.
            EXPECT_EQ(r.Count(TempTable::Students).added, c.students);
            EXPECT_EQ(r.Count(TempTable::Assessments).added, c.assessments);
            EXPECT_EQ(r.rejects, c.rejects);
        } else {
            EXPECT_EQ(r.lines, std::count(binary.begin(), binary.end(), '\n'));
        }
    }
    EXPECT_TRUE(prompts.shown.empty());
}

// The batch supplies the form here, so a cut line is not rejected as it is when it has to carry
// its own.
TEST_F(ReadScan, ShortLineInTheScanningLoopIsPadded) {
    // Cut before the responses: all 75 read as blanks.
    WriteScan(Sheet("100000001").Text().substr(0, 73) + "\n");
    auto r = Read(FromScanning("09/15/2025", 1, "ABCD"));
    ASSERT_TRUE(r.Completed());
    Table asse(state.currentTPDataDir, "AsseTemp");
    ASSERT_TRUE(Seek(asse, "SSN", {Value{"100-00-0001"}}));
    EXPECT_EQ(asse.AsInteger("CORRECT"), 0);
    EXPECT_EQ(asse.AsInteger("ATTEMPT"), 0);
    // With nothing attempted, accuracy is 0 rather than a division by zero.
    EXPECT_EQ(asse.AsInteger("ACCURACY"), 0);
    EXPECT_EQ(asse.AsInteger("LAST_ATMPT"), 0);
    EXPECT_EQ(asse.AsInteger("WRONG"), 75);
    EXPECT_EQ(asse.AsInteger("OMIT"), 75);
    EXPECT_EQ(asse.AsInteger("TRANSF_SCR"), 0);
}

TEST_F(ReadScan, NoScanFileDoesNothing) {
    auto r = Read();
    EXPECT_EQ(r.outcome, ReadOutcome::NoScanFile);
    EXPECT_TRUE(evaluated.empty());
    // The work table for raw lines is not even created when there is no file to read.
    EXPECT_FALSE(store::Table::Exists(ReadingWorkDir(state), "ARDMARK"));
}

TEST_F(ReadScan, ScanFileIsFoundWithoutRegardToCase) {
    test::WriteFile(root / "ardmark.asc", Lines({Sheet("100000001")}));
    auto r = Read();
    ASSERT_TRUE(r.Completed());
    EXPECT_EQ(r.Count(TempTable::Students).added, 1);
    EXPECT_FALSE(std::filesystem::exists(root / "ardmark.asc"));
}

}  // namespace
