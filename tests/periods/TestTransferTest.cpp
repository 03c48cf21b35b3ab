// Moving and copying VOLRA test records between testing periods.

#include <gtest/gtest.h>

#include "model/Paths.h"
#include "periods/TestTransfer.h"
#include "periods/TestingPeriods.h"
#include "store/Files.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::periods;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::store::Value;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

namespace {

using List = std::vector<std::string>;

// Period 5 holds two students, one with three tests and one with a single test. Period 995 is
// empty, and 999 comes with BuildRoot. Records are moved and copied among these three.
class TestTransfer : public ::testing::Test {
protected:
    TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock{Date(2026, 12, 15)};
    // Members are initialised in the order of their declaration, so root, prompts and clock have
    // to stand before ctx, which uses them. AddPeriod gets by without initial accounts.
    store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};

    void SetUp() override {
        ASSERT_TRUE(test::BuildRoot(root.path(), prompts, clock));
        ASSERT_EQ(AddPeriod(ctx, {5, "Fall", "09/01/2026", "12/20/2026", ""}), "");
        ASSERT_EQ(AddPeriod(ctx, {995, "Hold", "09/01/2026", "12/20/2026", ""}), "");
        const auto data = store::PeriodDataDir(root.path(), 5);
        for (auto [ssn, last] : {std::pair{"111-11-1111", "ADAMS"}, {"222-22-2222", "BROWN"}})
            for (const char* table : {"StudMast", "AddrMast"}) {
                Table t(data, table);
                t.Open();
                t.Append();
                t.SetString("SSN", ssn);
                // AddrMast gets the bare SSN, which is all that Has needs to find the row.
                if (std::string(table) == "StudMast") t.SetString("LNAME", last);
                t.Post();
            }
        // L03 is not among the codes TransferCodes gives for 999, so it is stored but not listed.
        // The second student's date falls between two dates of the first, so sorting by id and by
        // date give different orders.
        for (auto [ssn, code, date] : {std::tuple{"111-11-1111", "L01", Date(2026, 10, 1)},
                                       {"111-11-1111", "L02", Date(2026, 10, 5)},
                                       {"111-11-1111", "L03", Date(2026, 10, 7)},
                                       {"222-22-2222", "L01", Date(2026, 10, 2)}}) {
            Table t(data, "AsseMast");
            t.Open();
            t.Append();
            t.SetString("SSN", ssn);
            t.SetString("CODE", code);
            t.SetDate("DATE", date);
            t.SetInteger("CORRECT", 33);
            t.Post();
        }
    }
    // Shortens each row to the first digit of the SSN, the code and the test's name. The codes are
    // those of 999 whatever the period, and an error in the listing fails the test without
    // stopping it.
    List Listed(int period, bool master = true, TransferOrder order = TransferOrder::Id) {
        auto listing =
            ReadTransferSide(root.path(), {period, master, order}, TransferCodes("999"), prompts);
        EXPECT_EQ(listing.error, "");
        List out;
        for (const auto& r : listing.rows)
            out.push_back(r.ssn.substr(0, 1) + " " + r.code + " " + r.test);
        return out;
    }
    // Counts the rows instead of just finding one, so that a record copied twice shows as 2. The
    // SSN tag has to be active for FindKey, and it keeps equal keys together, so the walk can end
    // at the first other SSN.
    std::int64_t Has(int period, const char* table, const char* ssn) {
        Table t(store::PeriodDataDir(root.path(), period), table);
        t.Open();
        t.SetActiveTag("SSN");
        std::int64_t n = 0;
        if (!t.FindKey({Value{ssn}})) return 0;
        for (; !t.Eof() && t.AsString("SSN") == ssn; t.Next())
            ++n;
        return n;
    }
};

TEST_F(TestTransfer, SidesListFormsOneAndTwoInTheirOrder) {
    EXPECT_EQ(TransferCodes("999"), (std::vector<std::string>{"L01", "L02"}));
    // An empty list and no list are different answers: 997 gives a vector without codes, 5 gives
    // no vector.
    EXPECT_EQ(TransferCodes("997"), std::vector<std::string>{});
    EXPECT_FALSE(TransferCodes("5"));
    auto listed = Listed(5);
    // Four tests are stored, and L03 is left out.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].substr(0, 6), "1 L01 ");
    EXPECT_EQ(listed[2].substr(0, 6), "2 L01 ");
    auto byDate = Listed(5, true, TransferOrder::Date);
    // By id the students come as 1, 1, 2. By date they are 1 October, 2 October and 5 October,
    // which puts student 2 in the middle.
    EXPECT_EQ(byDate[1].substr(0, 6), "2 L01 ");
    EXPECT_TRUE(Listed(5, false).empty()) << "the temporary tables are empty";

    // Without its Test table a period counts as not set up. The listing reports that in its error
    // text, with no rows, and does not throw.
    std::filesystem::remove(
        *store::FindNoCase(store::PeriodSetupDir(root.path(), 995), "Test.adt"));
    auto unset =
        ReadTransferSide(root.path(), {995, true, TransferOrder::Id}, std::nullopt, prompts);
    EXPECT_EQ(unset.error, kSideNotSetUp);
    EXPECT_TRUE(unset.rows.empty());
}

TEST_F(TestTransfer, MovingTheLastTestTakesTheStudentAlong) {
    const TransferSide fall{5, true, TransferOrder::Id}, atb{999, true, TransferOrder::Id};
    // Equal sides are refused even when there is no key to transfer.
    EXPECT_EQ(TransferTests(root.path(), fall, fall, {}, true, prompts).error, kSamePeriod);

    // The flag after the keys is true for a move and false for a copy.
    auto first = TransferTests(root.path(), fall, atb, {{"111-11-1111", "L01", Date(2026, 10, 1)}},
                               true, prompts);
    EXPECT_EQ(first.copied, 1);
    EXPECT_EQ(first.moved, 1);
    EXPECT_FALSE(first.placed) << "no placements above 989";
    EXPECT_EQ(Has(999, "AsseMast", "111-11-1111"), 1);
    EXPECT_EQ(Has(999, "StudMast", "111-11-1111"), 1);
    EXPECT_EQ(Has(999, "AddrMast", "111-11-1111"), 1);
    EXPECT_EQ(Has(5, "StudMast", "111-11-1111"), 1) << "other tests are left";

    // L03 moves as well although no listing shows it, since TransferTests goes by the keys it is
    // given. With these two gone, period 5 has no test of the student left, so the student and
    // address rows go too.
    TransferTests(
        root.path(), fall, atb,
        {{"111-11-1111", "L02", Date(2026, 10, 5)}, {"111-11-1111", "L03", Date(2026, 10, 7)}},
        true, prompts);
    EXPECT_EQ(Has(5, "AsseMast", "111-11-1111"), 0);
    EXPECT_EQ(Has(5, "StudMast", "111-11-1111"), 0);
    EXPECT_EQ(Has(5, "AddrMast", "111-11-1111"), 0);
    EXPECT_EQ(Has(999, "StudMast", "111-11-1111"), 1) << "the student is copied once";
}

TEST_F(TestTransfer, CopyingTwiceChangesNothingAndPlacesBelow990) {
    const TransferSide fall{5, true, TransferOrder::Id}, atb{999, true, TransferOrder::Id};
    const TransferKey b{"222-22-2222", "L01", Date(2026, 10, 2)};
    EXPECT_EQ(TransferTests(root.path(), fall, atb, {b}, false, prompts).copied, 1);
    // The target already holds this SSN, code and date, so no second record is added.
    EXPECT_EQ(TransferTests(root.path(), fall, atb, {b}, false, prompts).copied, 0);
    EXPECT_EQ(Has(999, "AsseMast", "222-22-2222"), 1);
    auto moved = TransferTests(root.path(), fall, atb, {b}, true, prompts);
    // Moving a test that the target already has only removes it from the source, hence 0 copied
    // and 1 moved.
    EXPECT_EQ(moved.copied, 0);
    EXPECT_EQ(moved.moved, 1);
    EXPECT_EQ(Has(5, "AsseMast", "222-22-2222"), 0);
    EXPECT_EQ(Has(999, "AsseMast", "222-22-2222"), 1);

    // Back into period 5's temporary tables: placements are evaluated there; not into 995.
    const TransferSide fallTemp{5, false, TransferOrder::Id};
    // This is a copy, so 999 still holds the record for the next call.
    EXPECT_TRUE(TransferTests(root.path(), atb, fallTemp, {b}, false, prompts).placed);
    EXPECT_EQ(Has(5, "AsseTemp", "222-22-2222"), 1);
    EXPECT_FALSE(
        TransferTests(root.path(), atb, {995, true, TransferOrder::Id}, {b}, false, prompts)
            .placed);
    // A record the source no longer holds is skipped.
    EXPECT_EQ(TransferTests(root.path(), fall, atb, {b}, true, prompts).moved, 0);
}

}  // namespace
