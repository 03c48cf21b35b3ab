/*
 * Follows the print flag of a test to the IDENTIFY field of the records with that test's code.
 * TestListSession takes a period's print signature when the period is shown, compares it when
 * another is shown or the session closes, and Close then brings the records of changed periods
 * into line. The tests edit the flag with SetPrint, which does not tell the session, and read the
 * records back as Snapshot strings. Periods 5 and 6 start out the same, so an update that reaches
 * the wrong one shows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "periods/TestList.h"
#include "periods/TestingPeriods.h"
#include "store/Errors.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::periods;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

namespace {

// Each period's assessment and score tables start with these records: two L01 (one with an
// empty IDENTIFY), L02 and S01 already in line with their tests, and a code with no test.
const char* const kSeed = "L01=1 L01=- L02=1 S01=0 X99=-";
// kSeed after L01's print flag went off and the period was brought into line. Both L01 records
// read 0, the empty one included, and the others are as before.
const char* const kL01Off = "L01=0 L01=0 L02=1 S01=0 X99=-";

// nullopt leaves IDENTIFY unset, which is not the same as false: Snapshot shows the first as "-"
// and the second as "0".
void AddRecord(store::Table& t, const std::string& code, std::optional<bool> identify) {
    t.Append();
    t.SetString("SSN", "123-45-6789");
    t.SetString("CODE", code);
    if (identify) t.SetBoolean("IDENTIFY", *identify);
    t.Post();
}

// The records of a table in natural order as "CODE=IDENTIFY", "-" for an empty IDENTIFY.
std::string Snapshot(const std::filesystem::path& root, int period, const char* table) {
    store::Table t(store::PeriodDataDir(root, period), table);
    t.Open();
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) {
        if (!out.empty()) out += ' ';
        // AsBoolean has only two results, so an empty field has to be caught by IsNull first.
        out += t.AsString("CODE") + '=' +
               (t.IsNull("IDENTIFY")      ? "-"
                : t.AsBoolean("IDENTIFY") ? "1"
                                          : "0");
    }
    return out;
}

// A data root with periods 5 and 6, built once and copied for each test.
class TestListTest : public ::testing::Test {
protected:
    // Static, as gtest runs it once before the first test and without a fixture object. That is
    // why it has prompts of its own and does not use m_prompts.
    static void SetUpTestSuite() {
        s_template = new TempDir;
        ScriptedPrompts prompts;
        FixedClock clock(store::Date(2026, 12, 15));
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{s_template->path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        ASSERT_EQ(AddPeriod(ctx, {5, "Spring 2026", "01/10/2026", "05/20/2026", ""}), "");
        ASSERT_EQ(AddPeriod(ctx, {6, "Fall 2026", "09/01/2026", "12/20/2026", ""}), "");
        for (int period : {5, 6})
            for (const char* name : kIdentifyTables) {
                store::Table t(store::PeriodDataDir(s_template->path(), period), name);
                t.Open();
                AddRecord(t, "L01", true);
                AddRecord(t, "L01", std::nullopt);
                AddRecord(t, "L02", true);
                AddRecord(t, "S01", false);
                AddRecord(t, "X99", std::nullopt);
            }
    }
    static void TearDownTestSuite() {
        delete s_template;
        s_template = nullptr;
    }

    // Each test works on its own copy, so records changed by one never reach the next or the
    // template.
    void SetUp() override {
        std::filesystem::copy(s_template->path(), m_root.path(),
                              std::filesystem::copy_options::recursive);
    }

    const std::filesystem::path& Root() const { return m_root.path(); }

    // Changes a flag in the Test table by reading the row and writing it back, with its other
    // fields as they were. The session is not told and can only notice through the signature.
    void SetPrint(int period, const std::string& code, bool print) {
        for (auto row : ReadTests(Root(), period, m_prompts))
            if (row.code == code) {
                row.print = print;
                UpdateTest(Root(), period, row, m_prompts);
                return;
            }
        FAIL() << "no test " << code;
    }

    // ShowPeriod takes a position in Numbers, not a period number: with 5, 6, 998 and 999 loaded,
    // period 6 is at 1. LoadPeriods has to come first, as it fills that list.
    int IndexOf(const TestListSession& s, int period) {
        for (size_t i = 0; i < s.Numbers().size(); ++i)
            if (s.Numbers()[i] == period) return static_cast<int>(i);
        ADD_FAILURE() << "no period " << period;
        return -1;
    }

    // All tables in kIdentifyTables have to read the same, so one that an update missed fails
    // under its name.
    void ExpectPeriod(int period, const char* expected) {
        for (const char* name : kIdentifyTables)
            EXPECT_EQ(Snapshot(Root(), period, name), expected) << name << " of " << period;
    }

    static TempDir* s_template;
    TempDir m_root;
    ScriptedPrompts m_prompts;
};

TempDir* TestListTest::s_template = nullptr;

TEST_F(TestListTest, RowsInCodeOrderAndTheirUpdate) {
    auto rows = ReadTests(Root(), 5, m_prompts);
    std::vector<std::string> codes;
    codes.reserve(rows.size());
    for (const auto& r : rows)
        codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"L01", "L02", "S01", "S02", "S03", "S04"}));
    // One digit for each test in code order, 1 where print is on. L01 and L02 print and S01 to S04
    // do not, which gives 110000.
    EXPECT_EQ(PrintSignature(Root(), 5, m_prompts), "110000");

    TestRow row = rows[3];
    row.test = "Arithmetic Reasoning Long";  // longer than the 20 characters of TEST
    row.form = "BX";
    row.abbreviation = "Arith RL";
    row.scan = true;
    row.print = true;
    UpdateTest(Root(), 5, row, m_prompts);
    auto after = ReadTests(Root(), 5, m_prompts);
    // Text too long for its field is cut without an error: the name to 20 characters, the form to
    // one and the abbreviation to seven. S02 is the fourth code, so the fourth digit of the
    // signature turns to 1, in period 5 only.
    EXPECT_EQ(after[3], (TestRow{"S02", "Arithmetic Reasoning", "B", "Arith R", true, true}));
    EXPECT_EQ(PrintSignature(Root(), 5, m_prompts), "110100");
    EXPECT_EQ(PrintSignature(Root(), 6, m_prompts), "110000");

    // UpdateTest changes existing rows only; a code without a row throws and adds nothing.
    row.code = "Z01";
    EXPECT_THROW(UpdateTest(Root(), 5, row, m_prompts), store::StoreError);
}

TEST_F(TestListTest, PeriodsInNumberOrderWithTheCurrentNamePreselected) {
    TestListSession s(Root(), m_prompts);
    EXPECT_EQ(s.PreselectedIndex(), -1);
    s.LoadPeriods();
    EXPECT_EQ(s.Numbers(), (std::vector<int>{5, 6, 998, 999}));
    EXPECT_EQ(s.Labels(), (std::vector<std::string>{"Spring 2026", "Fall 2026", "Research",
                                                    "Ability to Benefit"}));
    EXPECT_EQ(s.PreselectedIndex(), -1);  // no "Current Name" yet
    // Written after LoadPeriods, yet the same session sees it, so PreselectedIndex reads the ini
    // file when called. A name that matches no period gives -1, like no name at all.
    test::WriteFile(Root() / "ARDMARK.ini", "[Testing Periods]\r\nCurrent Name=Fall 2026\r\n");
    EXPECT_EQ(s.PreselectedIndex(), 1);
    test::WriteFile(Root() / "ARDMARK.ini", "[Testing Periods]\r\nCurrent Name=Gone\r\n");
    EXPECT_EQ(s.PreselectedIndex(), -1);
}

TEST_F(TestListTest, ClosingAfterPrintTurnedOffMarksThatTestsScores) {
    TestListSession s(Root(), m_prompts);
    s.LoadPeriods();
    s.ShowPeriod(IndexOf(s, 5));
    EXPECT_EQ(s.ShownNumber(), "005");
    EXPECT_EQ(s.ShownSignature(), "110000");
    SetPrint(5, "L01", false);
    ExpectPeriod(5, kSeed);  // nothing happens before the window closes
    s.Close();
    EXPECT_EQ(s.ChangedPeriods(), std::vector<int>{5});
    ExpectPeriod(5, kL01Off);
    ExpectPeriod(6, kSeed);
    // The busy state goes on once and off once for the whole of Close. With no changed period it
    // is not touched.
    EXPECT_EQ(m_prompts.busyChanges, (std::vector<bool>{true, false}));
    EXPECT_FALSE(m_prompts.terminate);
}

TEST_F(TestListTest, AFlagChangedAndChangedBackLeavesEveryRecordAlone) {
    TestListSession s(Root(), m_prompts);
    s.LoadPeriods();
    s.ShowPeriod(IndexOf(s, 5));
    SetPrint(5, "L01", false);
    // Only the signatures at showing and at leaving are compared. Both are 110000 here, so the
    // steps between them do not count.
    SetPrint(5, "L01", true);
    s.Close();
    EXPECT_TRUE(s.ChangedPeriods().empty());
    ExpectPeriod(5, kSeed);  // the empty IDENTIFY would read "1" had the period been done
    EXPECT_TRUE(m_prompts.busyChanges.empty());
}

TEST_F(TestListTest, OnlyPeriodsChangedWhileShownAreDoneInTheOrderFound) {
    TestListSession s(Root(), m_prompts);
    s.LoadPeriods();
    s.ShowPeriod(IndexOf(s, 5));
    SetPrint(5, "L01", false);
    // Showing another period is what triggers the comparison for 5: 110000 before, 010000 now.
    s.ShowPeriod(IndexOf(s, 6));
    EXPECT_EQ(s.ChangedPeriods(), std::vector<int>{5});
    s.ShowPeriod(IndexOf(s, 5));  // shown again: still listed once
    s.ShowPeriod(IndexOf(s, 6));
    EXPECT_EQ(s.ChangedPeriods(), std::vector<int>{5});
    s.Close();
    ExpectPeriod(5, kL01Off);
    ExpectPeriod(6, kSeed);

    // A second session: 6 changed first, then 5.
    TestListSession again(Root(), m_prompts);
    // The new session takes its signatures from the tables as they now stand: L01 is off in period
    // 5 and on in period 6.
    again.LoadPeriods();
    again.ShowPeriod(IndexOf(again, 6));
    SetPrint(6, "L01", false);
    again.ShowPeriod(IndexOf(again, 5));
    SetPrint(5, "L01", true);
    std::vector<std::string> done;
    // n reaches total at a table's last record, so each finished table is noted once.
    again.Close([&](const std::string& table, std::int64_t n, std::int64_t total) {
        if (n == total) done.push_back(table);
    });
    EXPECT_EQ(again.ChangedPeriods(), (std::vector<int>{6, 5}));
    EXPECT_EQ(done, (std::vector<std::string>{"AsseTemp", "AsseMast", "ScorTemp", "ScorMast",
                                              "AsseTemp", "AsseMast", "ScorTemp", "ScorMast"}));
    ExpectPeriod(6, kL01Off);
    // The first session set both L01 records to 0 and this one sets both to 1. The one that began
    // empty does not become empty again.
    ExpectPeriod(5, "L01=1 L01=1 L02=1 S01=0 X99=-");
}

TEST_F(TestListTest, SyncSetsEveryRecordOfAKnownCodeAndSkipsUnknownCodes) {
    // Out of line on purpose: L02 off, S01 on; X99 has no test row.
    for (const char* name : kIdentifyTables) {
        store::Table t(store::PeriodDataDir(Root(), 6), name);
        t.Open();
        AddRecord(t, "L02", false);
        AddRecord(t, "S01", true);
        AddRecord(t, "X99", true);
    }
    // Called without a session, so no signature is compared and the period is gone through
    // although no flag changed.
    SyncIdentify(Root(), 6, m_prompts);
    // The five seeded records come first, then the three added ones. The empty L01 and the added
    // L02 turn to 1 and the added S01 to 0, while both X99 records keep what they had.
    ExpectPeriod(6, "L01=1 L01=1 L02=1 S01=0 X99=- L02=1 S01=0 X99=1");
    ExpectPeriod(5, kSeed);
}

// Giving up throws for the window or command to end the program.
TEST_F(TestListTest, GivingUpALockedTableEndsTheProgram) {
    const std::string cancelled = "Cancelled.  The program will be terminated.";
    TestListSession s(Root(), m_prompts);
    s.LoadPeriods();
    s.ShowPeriod(IndexOf(s, 5));
    SetPrint(5, "L01", false);
    {
        // Close takes AsseTemp before AsseMast, so one table is finished when this lock stops it.
        store::Table lock(store::PeriodDataDir(Root(), 5), "AsseMast");
        lock.SetExclusive(true);
        lock.Open();
        // Cancel declines another try, and OK answers the message that follows.
        m_prompts.answers = {Button::Cancel, Button::OK};
        EXPECT_THROW(s.Close(), store::GaveUpOpening);
    }
    EXPECT_EQ(m_prompts.shown.back().text, cancelled);
    EXPECT_EQ(m_prompts.busyChanges.back(), false);  // the hourglass does not stay on
    // Nothing is rolled back: AsseTemp keeps its new values and AsseMast its old ones.
    EXPECT_EQ(Snapshot(Root(), 5, "AsseTemp"), kL01Off);
    EXPECT_EQ(Snapshot(Root(), 5, "AsseMast"), kSeed);

    // Fresh prompts, so the last message checked below can only come from PrintSignature.
    ScriptedPrompts other;
    other.answers = {Button::Cancel, Button::OK};
    store::Table lock(store::PeriodSetupDir(Root(), 6), "Test");
    lock.SetExclusive(true);
    lock.Open();
    EXPECT_THROW(PrintSignature(Root(), 6, other), store::GaveUpOpening);
    EXPECT_EQ(other.shown.back().text, cancelled);
}

}  // namespace
