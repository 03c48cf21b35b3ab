/*
 * Checks which period numbers count as free, which message a faulty new period gets, and what
 * adding a period leaves on disk. The first two tests work on PeriodRow vectors in memory. The
 * third builds a data root in a temporary directory, where BuildAtStart has to run before
 * AddPeriod. CheckNewPeriod and AddPeriod both return an empty string for success and the message
 * otherwise.
 */
#include <gtest/gtest.h>

#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::periods;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

namespace {

TEST(Periods, FreeNumbersSkipThoseInUse) {
    std::vector<PeriodRow> rows(3);
    rows[0].number = 1;
    rows[1].number = 2;
    rows[2].number = 5;
    auto free = FreeNumbers(rows);
    // Fatal, because begin() + 4 below is undefined for a shorter vector.
    ASSERT_GE(free.size(), 4u);
    EXPECT_EQ(std::vector<int>(free.begin(), free.begin() + 4), (std::vector<int>{3, 4, 6, 7}));
    EXPECT_EQ(free.back(), 999);
    // Numbers run from 1 to 999, and three are in use: 999 - 3 = 996.
    EXPECT_EQ(free.size(), 996u);
}

TEST(Periods, ChecksOfANewPeriodInTheirOrder) {
    std::vector<PeriodRow> rows(1);
    rows[0].number = 7;
    struct Case {
        NewPeriod p;
        const char* message;
    };
    // 1000 is above the highest number and gets the same message as a missing one. 02/30 has the
    // shape of a date but is no day, and it is reported as invalid before the two dates are
    // compared. Equal dates pass.
    const Case cases[] = {
        {{std::nullopt, "A", "01/01/2026", "01/02/2026", ""},
         "You must enter a Number for the Testing Period"},
        {{7, "A", "01/01/2026", "01/02/2026", ""}, "Testing period number 7 is already in use"},
        {{1000, "A", "01/01/2026", "01/02/2026", ""},
         "You must enter a Number for the Testing Period"},
        {{8, " ", "01/01/2026", "01/02/2026", ""}, "You must enter a NAME for the Testing Period"},
        {{8, "A", "", "01/02/2026", ""}, "You must enter a BEGIN DATE for the Testing Period"},
        {{8, "A", "01/01/2026", "", ""}, "You must enter an END DATE for the Testing Period"},
        {{8, "A", "02/30/2026", "01/02/2026", ""},
         "You entered an invalid BEGIN DATE for the Testing Period"},
        {{8, "A", "01/01/2026", "13/02/2026", ""},
         "You entered an invalid END DATE for the Testing Period"},
        {{8, "A", "01/03/2026", "01/02/2026", ""},
         "The BEGIN DATE is later than the END DATE for the Testing Period"},
        {{8, "A", "01/02/2026", "01/02/2026", ""}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckNewPeriod(c.p, rows), c.message);
}

TEST(Periods, AddingAPeriodBuildsItsDirectoriesAndTables) {
    TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock(store::Date(2026, 12, 15));
    store::InitialAccounts accounts{"m", "v"};
    store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
    store::BuildAtStart(ctx);
    EXPECT_EQ(AddPeriod(ctx, {7, "Fall 2026", "09/01/2026", "12/20/2026", "Main campus"}), "");
    EXPECT_TRUE(store::Table::Exists(store::PeriodDataDir(root.path(), 7), "PlacMast"));
    EXPECT_TRUE(store::Table::Exists(store::PeriodSetupDir(root.path(), 7), "Test"));
    EXPECT_EQ(store::PeriodDataDir(root.path(), 7).filename(), "DATA007");
    auto rows = ListPeriods(ctx);
    // Period 7 and the two auxiliary periods that BuildAtStart made, 998 and 999.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.front().number, 7);  // main periods before the auxiliary ones
    EXPECT_EQ(rows.front().category, "Main");
    // No rows are handed over here, so AddPeriod has to find the duplicate in the stored periods.
    EXPECT_EQ(AddPeriod(ctx, {7, "Again", "09/01/2026", "12/20/2026", ""}),
              "Testing period number 7 is already in use");
    EXPECT_EQ(AddPeriod(ctx, {std::nullopt, "None", "09/01/2026", "12/20/2026", ""}),
              "You must enter a Number for the Testing Period");
}

}  // namespace
