/*
 * Covers the scanning steps that come before a scan file is read: checking the batch entry,
 * parsing its date, adding the batch values to the raw records, and choosing and running the
 * scanner's front end. Shell scripts written under the data root stand in for the front end. The
 * steps meet in files there: records in the scan file, the untouched copy in VolTemp.asc, and an
 * end marker that must be deleted before a run, or an old one would look like the new run's end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "intake/ScanBatch.h"
#include "model/IniKeys.h"
#include "periods/TestingPeriods.h"
#include "store/IniFile.h"
#include "tests/intake/IntakeFixture.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;
using intake::ScanBatchEntry;

class ScanBatchTest : public IntakeFixture {
protected:
    void AddPeriod5() {
        store::BuildContext ctx{root.path(), {}, prompts, clock};
        ASSERT_EQ(periods::AddPeriod(ctx, {5, "Fall 2025", "09/01/2025", "12/15/2025", ""}), "");
    }
    // The file needs its execute bits, since the process starts it directly; the first line hands
    // it to the shell.
    void Script(const std::string& body, const std::string& name = "sheetdesk6") {
        fs::create_directories(root / "fe");
        WriteFile(root / "fe" / name, "#!/bin/sh\n" + body);
        ::chmod((root / "fe" / name).c_str(), 0755);
    }
};

// Each case passes the checks before the one it is after, and some would fail a later one too: the
// empty date comes with form 0, yet only the date is reported.
TEST_F(ScanBatchTest, ChecksComeInTheirOrderAndTheFirstFailureIsShown) {
    AddPeriod5();
    struct Case {
        int period;
        int access;
        std::string iniCode;
        ScanBatchEntry entry;
        std::string message;  // empty: accepted
    };
    const std::string inst4 =
        "You need to enter your institution's four digit code in the\n"
        "Settings Menu before scanning is enabled.";
    // The last day of the period counts as inside it: 12/15/2025 passes on to the form check,
    // 12/16/2025 does not. Period 999 has no range, so 12/16 is accepted there. At access level 50
    // the institution code comes from the program state; at 100 it must come with the entry, so
    // "WXYZ" is accepted although the state holds "AB". Period 4 was never added.
    const std::vector<Case> cases = {
        {5, 50, "ABCD", {"", 0, {}}, "You need to enter a Date for the Scanning Batch"},
        {5,
         50,
         "ABCD",
         {"13/40/2025", 1, {}},
         "You entered an invalid Date for the Scanning Batch"},
        {5,
         50,
         "ABCD",
         {"12/16/2025", 1, {}},
         "The test date for the batch: 12/16/2025\n\nis NOT within the current testing period "
         "date range: 09/01/2025 - 12/15/2025"},
        {5, 50, "ABCD", {"12/15/2025", 0, {}}, "You need to select the Scan Form for the Batch"},
        {5, 50, "ABCD", {"12/15/2025", 2, {}}, ""},
        {999, 50, "ABCD", {"12/16/2025", 3, {}}, ""},
        {999, 50, "AB", {"12/16/2025", 3, {}}, inst4},
        {999,
         100,
         "AB",
         {"12/16/2025", 3, {}},
         "You need to enter a Institution code for the Scanning Batch"},
        {999, 100, "AB", {"12/16/2025", 3, "WXYZ"}, ""},
        {999, 100, "ABCD", {"12/16/2025", 3, "XYZ"}, inst4},
        {4, 50, "ABCD", {"12/16/2025", 3, {}}, "Unable to find the current testing period"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dateText + " period " + std::to_string(c.period));
        state.SelectPeriod(c.period, "P");
        state.accessLevel = c.access;
        state.institutionCode = c.iniCode;
        // Cleared so that an accepted case must set the form itself, not inherit it from the case
        // before.
        state.scanFormNumber = 0;
        EXPECT_EQ(intake::CheckScanBatch(state, c.entry, prompts), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(state.scanFormNumber, c.entry.form);
            EXPECT_EQ(
                store::IniFile(root / "ARDMARK.ini").ReadInteger(store::inikeys::ScannerScanForm),
                c.entry.form);
            if (c.entry.institution) {
                EXPECT_EQ(state.institutionCode, *c.entry.institution);
            }
        }
    }
    // The check hands its message back to the caller and shows no box itself.
    EXPECT_TRUE(prompts.shown.empty());
}

TEST(ScanDate, TwoDigitYearsAreReadFrom1950On) {
    // Years 00 to 49 fall in 20xx and 50 to 99 in 19xx, so 49 gives 2049 and 50 gives 1950. A
    // three-digit year, a missing or fourth part, a zero month and 29 February outside a leap year
    // give no date.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1/5/49", "01/05/2049"},    {"01/05/50", "01/05/1950"}, {" 12/16/2025 ", "12/16/2025"},
        {"2/29/2024", "02/29/2024"}, {"2/29/2025", ""},          {"12/16", ""},
        {"12/16/202", ""},           {"a/1/2025", ""},           {"0/1/2025", ""},
        {"1/1/2025/1", ""},
    };
    for (const auto& [text, want] : cases) {
        auto d = intake::ParseScanDate(text);
        EXPECT_EQ(d ? d->ToText() : "", want) << text;
    }
}

TEST_F(ScanBatchTest, BatchValuesAreAddedToEveryRecordAndTheLastLineWithoutItsEndIsKept) {
    // Mixed line ends, an empty line and an unended last line. Four records come out, each ending
    // in CR LF, with the "|" taken out and date, form and institution appended; the empty one
    // holds the batch values alone.
    WriteScan("AAA|x\r\nBBB\n\nCCC");
    auto n = intake::AddBatchValues(root.path(), *store::Date::TryParse("09/15/2025"), 2, "ABCD");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 4u);
    EXPECT_EQ(ReadFile(ScanFile()),
              "AAAx09/15/20252ABCD\r\nBBB09/15/20252ABCD\r\n"
              "09/15/20252ABCD\r\nCCC09/15/20252ABCD\r\n");
    EXPECT_EQ(ReadFile(root / "VolTemp.asc"), "AAA|x\r\nBBB\n\nCCC");
    // Without a scan file the call gives no count, and it must not leave an empty file behind.
    fs::remove(ScanFile());
    EXPECT_FALSE(intake::AddBatchValues(root.path(), store::Date(), 1, "ABCD"));
    EXPECT_FALSE(fs::exists(ScanFile()));
}

TEST_F(ScanBatchTest, TheFrontEndIsChosenByScannerTypeAndFoundInAnyLetterCase) {
    store::Installation install;
    install.frontEndDir = (root / "fe").string();
    // The second value is the scanner type: 0 is unset, 1 looks for SHEETDESK6 and 2 for
    // SHEETDESK6S. The third chooses between the arguments VOLRA2 and VOLRA.
    auto none = intake::ChooseFrontEnd(root.path(), install, {"ABCD", 0, false});
    EXPECT_EQ(none.error, "Scanner Type is not set.  Set the Scanner Type in Settings Menu.");
    auto missing = intake::ChooseFrontEnd(root.path(), install, {"ABCD", 2, false});
    EXPECT_EQ(missing.error, "File " + (root / "fe" / "SHEETDESK6S").string() +
                                 " is missing.  Contact TOLK Associates.");
    Script("exit 0\n", "SheetDesk6");
    auto found = intake::ChooseFrontEnd(root.path(), install, {"ABCD", 1, true});
    EXPECT_EQ(found.error, "");
    // The path has the spelling found on disk, as it must where file names are case-sensitive.
    EXPECT_EQ(found.program, root / "fe" / "SheetDesk6");
    EXPECT_EQ(found.arguments, std::vector<std::string>{"VOLRA2"});
    EXPECT_EQ(intake::ChooseFrontEnd(root.path(), install, {"ABCD", 1, false}).arguments,
              std::vector<std::string>{"VOLRA"});
}

TEST_F(ScanBatchTest, TheFrontEndRunsInTheDataRootAndItsMarkerEndsTheWait) {
    // The script writes to bare file names, so finding them under root shows that the process was
    // started in the data root.
    Script(
        "printf 'REC1\\r\\n' >> ardmark.asc\necho \"$1\" > args\necho 'Finished OK' > "
        "EndScan.dat\n");
    WriteFile(root / "endscan.dat", "left from an earlier run");
    intake::DeleteEndScan(root.path());
    EXPECT_FALSE(intake::EndScanExists(root.path()));
    store::Installation install;
    install.frontEndDir = (root / "fe").string();
    auto command = intake::ChooseFrontEnd(root.path(), install, {"ABCD", 1, false});
    intake::FrontEndProcess process;
    std::string error;
    ASSERT_TRUE(process.Start(command, root.path(), &error)) << error;
    // Waits at most about five seconds (500 times 10 ms), so a script that hangs fails the test
    // instead of blocking it. The files are read only after the process has ended.
    for (int i = 0; i < 500 && process.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process.Running());
    EXPECT_TRUE(intake::EndScanExists(root.path()));
    EXPECT_EQ(ReadFile(root / "args"), "VOLRA\n");
    EXPECT_EQ(ReadFile(root / "ardmark.asc"), "REC1\r\n");

    intake::FrontEndProcess broken;
    // A program that cannot be started is reported by Start itself, with the system's error text,
    // and leaves nothing running.
    command.program = root / "fe" / "nothing-here";
    EXPECT_FALSE(broken.Start(command, root.path(), &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(broken.Running());

    // The script's EndScan.dat goes first, so that the abort marker is the only one left under any
    // spelling.
    intake::DeleteEndScan(root.path());
    intake::WriteAbortMarker(root.path());
    EXPECT_EQ(ReadFile(root / "ENDSCAN.DAT"), "Scanning Aborted.\r\n");
}

}  // namespace
}  // namespace ardmark::test
