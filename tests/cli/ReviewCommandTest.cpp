// "ardmark review": a sheet held out of a batch is corrected and accepted from the command line,
// and gives exactly the temporary records and placements a sheet read clean with the corrected
// values gives; posting does not leave open sheets behind in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;

// A sheet's record: name, SSN, birth date, sex, form 1, and answers.
std::string Sheet(const std::string& last, const std::string& ssn) {
    // Blanks stand for places left unmarked. Each replace below swaps a run for one of equal
    // length, so the record stays 148 characters and later columns don't shift. A last name over
    // 13 letters would run into the first name.
    std::string rec(148, ' ');
    rec.replace(0, last.size(), last);
    rec.replace(13, 4, "ANNA");
    rec.replace(23, ssn.size(), ssn);
    rec.replace(32, 6, "031585");
    rec.replace(41, 1, "2");
    rec.replace(42, 1, "1");
    // The 40 answers fill columns 73 to 112, cycling through A to D: answer 0 is "A" and answer 39
    // is "D" (39 % 4 = 3).
    for (int i = 0; i < 40; ++i)
        rec[73 + static_cast<std::size_t>(i)] = "ABCD"[i % 4];
    return rec;
}

// An office with a root of its own, so that two can live side by side in one test and have their
// tables compared.
struct Office {
    TempDir root;
    Office() {
        // The checks are EXPECT because gtest's ASSERT macros return from the function and can't
        // be used in a constructor. A failed step is therefore reported, but the test body still
        // runs.
        EXPECT_EQ(InitService(root), 0);
        EXPECT_EQ(RunArdmark(root, "periods add 5 'Fall 2026' 08/01/2026 12/31/2026").code, 0);
        // The rules go into period 5, so the period must be added first. The placements the tests
        // compare come from them.
        auto rules = RunArdmark(
            root, std::string("rules load --period 5 ") + ARDMARK_TESTS_DIR + "/../demo/rules.json",
            true);
        EXPECT_EQ(rules.code, 0) << rules.out;
    }
    CommandOutput Run(const std::string& args) { return RunArdmark(root, args, true); }
    // Scans the records as one batch. A record's place in the list, from 1, is its sheet number in
    // the messages and in the review list. Each call overwrites deck.txt.
    std::string ScanDeck(const std::vector<std::string>& records) {
        std::string deck;
        for (const auto& r : records)
            deck += "RECORD " + r + "\n";
        WriteFile(root / "deck.txt", deck);
        auto r = Run("scan --period 5 --date 09/15/2026 --form 1 --inst ABCD --deck " +
                     (root / "deck.txt").string());
        EXPECT_EQ(r.code, 0) << r.out;
        return r.out;
    }
    // The rows come in the order the command prints them, unsorted, so comparing two dumps
    // compares the order of the records too.
    std::string Dump(const std::string& table) {
        return RunArdmark(root, "dump " + table + " --period 5").out;
    }
};

TEST(ReviewCommand, ACorrectedSheetReadsAsTheCleanSheetWould) {
    const std::string clean = Sheet("WILSON", "123456789");
    std::string doubled = clean;
    // The SSN starts at column 23, so column 25 is its third digit: 123456789 becomes 12*456789,
    // which the review list shows as 12?-45-6789.
    doubled[25] = '*';  // two marks in the SSN's third digit
    const std::string other = Sheet("BAKER", "222334444");

    Office reviewed;
    // The clean sheet goes first, so the doubtful one is sheet 2 of the batch but the first entry
    // in the review. The "--sheet 1" used below is that entry's ID, not its place in the batch.
    std::string out = reviewed.ScanDeck({other, doubled});
    EXPECT_NE(out.find("Sheet 2: a doubtful mark in the SSN"), std::string::npos) << out;
    // A sheet held out is not counted among the lines at all, hence 1 of 1 and not 1 of 2.
    EXPECT_NE(out.find("Lines read: 1 of 1"), std::string::npos) << out;
    auto list = reviewed.Run("review list --period 5");
    ASSERT_EQ(list.code, 0) << list.out;
    EXPECT_NE(list.out.find("ID,BATCH,SHEET,STATE,SSN,NAME,REASONS,IMAGE,DECIDEDBY,DECIDEDAT\r\n"),
              std::string::npos)
        << list.out;
    // The match starts at the comma after the batch column, so the test doesn't depend on the
    // batch's name. The student's name is quoted because it holds a comma itself.
    EXPECT_NE(list.out.find(",2,open,12?-45-6789,\"WILSON, ANNA\",a doubtful mark in the SSN,"),
              std::string::npos)
        << list.out;

    // Posting waits for the review, unless told to leave the open sheets.
    auto post = reviewed.Run("post --period 5");
    EXPECT_EQ(post.code, 1);
    EXPECT_NE(post.out.find("1 scanned sheets of this period are still to be reviewed"),
              std::string::npos)
        << post.out;

    // A "?" cannot be accepted; a wrong value is refused and changes nothing.
    EXPECT_NE(reviewed.Run("review accept --period 5 --sheet 1").out.find("SSN is not complete"),
              std::string::npos);
    auto bad = reviewed.Run("review set --period 5 --sheet 1 SSN 12345");
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("nine digits"), std::string::npos) << bad.out;
    // The value may be typed with hyphens. Setting it does not decide the sheet; that takes the
    // accept that follows.
    EXPECT_EQ(reviewed.Run("review set --period 5 --sheet 1 SSN 123-45-6789").code, 0);
    auto accepted = reviewed.Run("review accept --period 5 --sheet 1");
    ASSERT_EQ(accepted.code, 0) << accepted.out;
    // A decision is final: a second accept is refused, so the sheet's records can't be added
    // twice.
    EXPECT_NE(reviewed.Run("review accept --period 5 --sheet 1").out.find("decided already"),
              std::string::npos);
    auto all = reviewed.Run("review list --period 5 --all");
    // The state is "corrected" because a value was changed before the sheet was accepted.
    EXPECT_NE(all.out.find(",2,corrected,123-45-6789,"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("command line"), std::string::npos) << all.out;
    // Without --all the list leaves out sheets already decided.
    EXPECT_EQ(reviewed.Run("review list --period 5").out.find(",open,"), std::string::npos);

    Office plain;
    // The same order as in the reviewed office, where BAKER was read by the scan and WILSON came
    // in later by the accept. The dumps below can only match row for row if both orders agree.
    plain.ScanDeck({other, clean});
    for (const char* table : {"StudTemp", "AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp"})
        EXPECT_EQ(reviewed.Dump(table), plain.Dump(table)) << table;
    // Two empty tables would be equal as well, so this makes sure there were placements to
    // compare.
    EXPECT_NE(plain.Dump("PlacTemp").find("123-45-6789"), std::string::npos)
        << "the sheet's placements are compared too";

    // Nothing open any more: posting goes on.
    EXPECT_EQ(reviewed.Run("post --period 5").code, 0);
}

// Page images of a stack as an office gets it: clean sheets, two marks in an SSN, an SSN digit
// left blank, another application's sheet, a white page and a sheet of faint marks and ticks.
// Exactly the five doubtful ones wait for review, each with its reason and image; the clean
// ones are read.
TEST(ReviewCommand, ABatchPutsExactlyItsDoubtfulSheetsInTheReview) {
    Office office;
    fs::path pages = office.root / "pages";
    std::string doubled = Sheet("ADAMS", "111223333"), blank = Sheet("BROWN", "444556666");
    doubled[25] = '*';
    // Column 26 is the SSN's fourth digit, so 444556666 is read with a gap after 444.
    blank[26] = ' ';
    // The order of the records sets the page numbers: CARTER 1, ADAMS 2, DIAZ 3, BROWN 4, EVANS 5.
    // The sheet numbers expected in wants depend on it.
    test::WriteFile(office.root / "records.txt", Sheet("CARTER", "777889999") + "\n" + doubled +
                                                     "\n" + Sheet("DIAZ", "121212121") + "\n" +
                                                     blank + "\n" + Sheet("EVANS", "343434343") +
                                                     "\n");
    // With --count 0 the simulator draws just the five records, leaving 0006 onwards free for the
    // pages added below.
    auto made = RunShell(std::string(ARDMARK_SIM_EXE) + " images --app 101 --count 0 --records " +
                         (office.root / "records.txt").string() + " --out " + pages.string());
    ASSERT_EQ(made.code, 0);
    fs::path other = office.root / "other";
    // Drawn into a folder of its own, because the simulator starts again at 0001 and its page
    // would clash with the first of the stack.
    ASSERT_EQ(RunShell(std::string(ARDMARK_SIM_EXE) + " images --app 500 --count 1 --seed 3 " +
                       "--condition clean --out " + other.string())
                  .code,
              0);
    fs::copy_file(other / "0001.png", pages / "0006.png");
    // A grey image written by hand: the header gives the width, height and highest value, then
    // comes one byte for each of the 3,740,000 pixels, all white.
    test::WriteFile(pages / "0007.pgm",
                    "P5\n1700 2200\n255\n" + std::string(std::size_t{1700} * 2200, '\xff'));
    // A sheet marked with a light pencil and ticks.
    fs::path faint = office.root / "faint";
    ASSERT_EQ(RunShell(std::string(ARDMARK_SIM_EXE) + " images --app 101 --count 1 --seed 2 " +
                       "--condition faint --out " + faint.string())
                  .code,
              0);
    fs::copy_file(faint / "0001.png", pages / "0008.png");
    auto r = office.Run("scan --period 5 --date 09/15/2026 --form 1 --inst ABCD --images " +
                        pages.string());
    // Sheets held out do not make the scan fail; it still ends with 0.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Sheets held out, not read cleanly: 5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Lines read: 3 of 3"), std::string::npos) << r.out;
    auto list = office.Run("review list --period 5");
    // What to look for in a row of the list: the sheet number with its state, and the reason that
    // must stand in that same row.
    struct Want {
        const char* sheet;
        const char* reason;
    } wants[] = {{",2,open,", "a doubtful mark in the SSN"},
                 {",4,open,", "SSN incomplete"},
                 {",6,open,", "alternate stacker: another sheet"},
                 {",7,open,", "alternate stacker: No timing marks found"},
                 {",8,open,", "alternate stacker: marks too faint to be sure of"}};
    for (const auto& w : wants) {
        auto at = list.out.find(w.sheet);
        ASSERT_NE(at, std::string::npos) << w.sheet << "\n" << list.out;
        // Cuts the row from the match to its line end, so that a reason belonging to another sheet
        // can't satisfy the check.
        std::string row = list.out.substr(at, list.out.find('\n', at) - at);
        EXPECT_NE(row.find(w.reason), std::string::npos) << row;
        EXPECT_NE(row.find(".jpg"), std::string::npos) << "its kept image: " << row;
    }
    // The heading and five rows. The loop shows that the expected sheets are there, and this count
    // that no others are.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 6) << list.out;
    // Names marked in capitals are stored as "Carter", so the dumps are searched in that spelling.
    EXPECT_NE(office.Dump("StudTemp").find("Carter"), std::string::npos);
    EXPECT_EQ(office.Dump("StudTemp").find("Adams"), std::string::npos);
}

TEST(ReviewCommand, DiscardedSheetsStayOutAndPostingCanLeaveOpenOnes) {
    Office office;
    std::string a = Sheet("ADAMS", "111223333"), b = Sheet("BROWN", "444556666");
    // One sheet gets a double mark in the name's second letter, the other a blank second SSN
    // digit, so both are held out and no line of this batch is read.
    a[1] = '*';
    b[24] = ' ';
    std::string out = office.ScanDeck({a, b});
    EXPECT_NE(out.find("Sheets held out, not read cleanly: 2"), std::string::npos) << out;
    EXPECT_EQ(office.Run("review discard --period 5 --sheet 1").code, 0);
    // A discard is a decision too, so repeating it is refused.
    EXPECT_EQ(office.Run("review discard --period 5 --sheet 1").code, 1);
    // An entry that doesn't exist and, below, a field name that isn't accepted both end with 1.
    // Sheet 2 is still open at the end.
    EXPECT_EQ(office.Run("review set --period 5 --sheet 9 SSN 111223333").code, 1);
    EXPECT_EQ(office.Run("review set --period 5 --sheet 2 Q99 A").code, 1);
    // Sheet 1 is decided, so sheet 2 is the one the option is needed for. Posting passes it by
    // without deciding it, and the list below still shows it open.
    auto post = office.Run("post --period 5 --leave-unreviewed");
    EXPECT_EQ(post.code, 0) << post.out;
    EXPECT_EQ(office.Dump("StudMast").find("Adams"), std::string::npos);
    auto all = office.Run("review list --period 5 --all");
    EXPECT_NE(all.out.find(",1,discarded,"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(",2,open,"), std::string::npos) << all.out;
}

}  // namespace
}  // namespace ardmark::test
