// Modifying and deleting periods, evaluating their set-up, installing set-up files and the
// choices written to ARDMARK.ini.

#include <gtest/gtest.h>

#include <fstream>

#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::periods;
using ardmark::store::Date;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Runs the period functions against a newly built data root in a temporary directory, which each
// test gets for itself. SetUp builds the root and adds periods 5 and 997 beside the system's own;
// the tests then change periods through ctx or the set-up directories and check the result in
// ListPeriods, on disk or in ARDMARK.ini. Functions that return a string report success as an
// empty one and a refusal as the message.
class PeriodSetup : public ::testing::Test {
protected:
    TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock{Date(2026, 12, 15)};
    // Members are initialised in the order of declaration, so ctx has to stay below root, prompts
    // and clock, which it is built from.
    store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};

    // The root must exist before periods can be added. A fatal failure here makes googletest skip
    // the test body.
    void SetUp() override {
        ASSERT_TRUE(test::BuildRoot(root.path(), prompts, clock));
        ASSERT_EQ(AddPeriod(ctx, {5, "Fall", "09/01/2026", "12/20/2026", "first"}), "");
        ASSERT_EQ(AddPeriod(ctx, {997, "Old", "01/01/2020", "05/31/2020", ""}), "");
    }
    // Lists the periods anew on each call, so it shows the state after a change. For an unknown
    // number it records a failure and returns an empty row, and the test goes on.
    PeriodRow Row(int number) {
        for (const auto& r : ListPeriods(ctx))
            if (r.number == number) return r;
        ADD_FAILURE() << "no period " << number;
        return {};
    }
    fs::path SetupOf(int n) const { return store::PeriodSetupDir(root.path(), n); }
};

// The number is passed as nullopt and the category is not passed at all; both must come from the
// existing period, which is why 999 is still "Aux" after its change.
TEST_F(PeriodSetup, ModifyKeepsNumberAndCategory) {
    EXPECT_EQ(ModifyPeriod(ctx, 5, {std::nullopt, "Autumn", "08/15/2026", "12/31/2026", "new"}),
              "");
    PeriodRow r = Row(5);
    EXPECT_EQ(r.label, "Autumn");
    EXPECT_EQ(r.begin, Date(2026, 8, 15));
    EXPECT_EQ(r.category, "Main");
    EXPECT_EQ(r.description, "new");
    EXPECT_EQ(ModifyPeriod(ctx, 5, {std::nullopt, "", "08/15/2026", "12/31/2026", ""}),
              "You must enter a NAME for the Testing Period");
    EXPECT_EQ(ModifyPeriod(ctx, 999, {std::nullopt, "ATB", "01/01/2026", "01/01/2026", ""}), "")
        << "equal dates are accepted";
    EXPECT_EQ(Row(999).category, "Aux");
}

TEST_F(PeriodSetup, DeleteWipesThePeriodButNotTheSystemOnes) {
    EXPECT_FALSE(CanDeletePeriod(998));
    EXPECT_FALSE(CanDeletePeriod(999));
    EXPECT_EQ(DeleteRefusal("Research"),
              "Unable to delete the \"Research\" testing period directory.");
    // Calls DeletePeriod without asking CanDeletePeriod first: it must refuse by itself and leave
    // the data directory in place.
    EXPECT_NE(DeletePeriod(ctx, 999), "");
    EXPECT_TRUE(fs::exists(store::PeriodDataDir(root.path(), 999)));

    ASSERT_TRUE(CanDeletePeriod(997));
    EXPECT_EQ(DeletePeriod(ctx, 997), "");
    EXPECT_FALSE(fs::exists(SetupOf(997)));
    EXPECT_FALSE(fs::exists(store::PeriodDataDir(root.path(), 997)));
    for (const auto& r : ListPeriods(ctx))
        EXPECT_NE(r.number, 997);
}

TEST_F(PeriodSetup, EvaluationReport) {
    // One missing file is enough to make a set-up incomplete. The result of FindNoCase is
    // dereferenced unchecked, so the file has to be there.
    fs::remove(*store::FindNoCase(SetupOf(5), "Sequence.adi"));
    EXPECT_FALSE(SetupComplete(SetupOf(5)));
    std::vector<PeriodRow> rows = {Row(5), Row(997)};
    // An empty name means that no current period is set. December 25 lies after the end of Fall on
    // December 20, and Old ended in 2020, so the date problem is reported too.
    std::string report = EvaluationReport(root.path(), rows, "", Date(2026, 12, 25));
    // Compared character by character, padding included: "Setup is INCOMPLETE" has 19 characters
    // and is followed by one space to fill its column of 20.
    const std::string want =
        "No.  Testing Period        Begin Date  End Date    Category    Setup               \n"
        "---  --------------        ----------  ----------  ----------  --------------      \n"
        "5    Fall                  09/01/2026  12/20/2026  Main        Setup is INCOMPLETE \n"
        "997  Old                   01/01/2020  05/31/2020  Main        Setup is COMPLETE   \n"
        "\n"
        "Current Testing Period: \n"
        "\n"
        "Problems\n"
        "--------\n"
        "Setup is INCOMPLETE for Fall\n"
        "Current Testing Period is not set\n"
        "Today (computer's date: 12/25/2026) is not in any Testing Period Date Range\n";
    EXPECT_EQ(report, want);
    // May 31, 2020 is the last day of Old, so this also shows that the end date belongs to the
    // range. With no problems the heading is still printed, with nothing after it.
    std::string fine = EvaluationReport(root.path(), {Row(997)}, "Old", Date(2020, 5, 31));
    EXPECT_NE(fine.find("Current Testing Period: Old\n\nProblems\n--------\n"), std::string::npos);
    EXPECT_TRUE(fine.ends_with("--------\n")) << fine;
}

TEST_F(PeriodSetup, InstallSetupCopiesWhatTheSourceHas) {
    // Period 997's set-up has every file but the criterion work table.
    ASSERT_FALSE(store::FindNoCase(SetupOf(997), "pcrittmp.adt"));
    // Mark the source's test table so the copy can be told from the target's own.
    {
        store::Table t(SetupOf(997), "Test");
        t.Open();
        t.First();
        t.Edit();
        t.SetString("TEST", "Copied test");
        t.Post();
    }
    // False reports the missing file, yet the other files are copied all the same, as the marked
    // test table shows next.
    EXPECT_FALSE(InstallSetup(SetupOf(997), SetupOf(5))) << "pcrittmp.adt is missing";
    store::Table copied(SetupOf(5), "Test");
    copied.Open();
    copied.First();
    EXPECT_EQ(copied.AsString("TEST"), "Copied test");
    // Closed before the second install writes to the same directory.
    copied.Close();
    // One name per file whatever the letter case the source gives it.
    auto files = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(SetupOf(5))) {
            (void)e;
            ++n;
        }
        return n;
    };
    const std::size_t before = files();
    std::ofstream(SetupOf(997) / "PCRITTMP.ADT") << "x";
    // With the source now named in capitals, a copy beside the existing test table would raise the
    // count by two instead of one.
    fs::rename(*store::FindNoCase(SetupOf(997), "test.adt"), SetupOf(997) / "TEST.ADT");
    EXPECT_TRUE(InstallSetup(SetupOf(997), SetupOf(5)));
    EXPECT_EQ(files(), before + 1) << "only the work table is new";
}

TEST_F(PeriodSetup, ChoicesWrittenToTheIni) {
    auto rows = ListPeriods(ctx);
    const PeriodRow* fall = nullptr;
    // fall points into rows, so rows must not be changed before WritePeriodChoices has run.
    for (const auto& r : rows)
        if (r.number == 5) fall = &r;
    // The third argument is the current period and the fourth the default one; null is written as
    // number "0" and an empty name.
    WritePeriodChoices(root.path(), rows, fall, nullptr);
    store::IniFile ini(root / "ARDMARK.ini");
    // The fallback "?" tells a key that was never written from one written as empty.
    EXPECT_EQ(ini.ReadString("Testing Periods", "Current Number", "?"), "5");
    EXPECT_EQ(ini.ReadString("Testing Periods", "Current Name", "?"), "Fall");
    EXPECT_EQ(ini.ReadString("Testing Periods", "Default Number", "?"), "0");
    EXPECT_EQ(ini.ReadString("Testing Periods", "Default Name", "?"), "");
    EXPECT_EQ(ini.ReadString("Testing Periods", "TP Total", "?"), std::to_string(rows.size()));
    // Keys are numbered from 1, so "TP Number1" belongs to rows[0].
    EXPECT_EQ(ini.ReadString("Testing Periods", "TP Number1", "?"), std::to_string(rows[0].number));
    EXPECT_EQ(ini.ReadString("Auxiliary Testing Periods", "TP Total", "?"), "2");
    EXPECT_EQ(ini.ReadString("Auxiliary Testing Periods", "TP Name2", "?"), "Ability to Benefit");
}

}  // namespace
