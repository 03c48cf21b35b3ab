// Counting, reindexing and purging a testing period's tables.

#include <gtest/gtest.h>

#include "intake/Maintenance.h"
#include "model/Helpers.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::store::Value;

namespace {

using List = std::vector<std::string>;

// Helpers to fill and list the selected period's tables. Each call opens its own Table and lets it
// go on return, so no handle of theirs is left when a purge or reindex starts.
class Maintenance : public ardmark::test::IntakeFixture {
protected:
    std::filesystem::path Data() const { return state.currentTPDataDir; }

    void Add(const char* table, const std::string& ssn, const char* code = nullptr,
             std::optional<Date> date = std::nullopt) {
        Table t(Data(), table);
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        // Code and date are set only where the table has such a field, so the same call serves
        // student, address and result tables.
        if (code && t.FieldIndex("CODE") >= 0) t.SetString("CODE", code);
        if (date && t.FieldIndex("DATE") >= 0) t.SetDate("DATE", *date);
        t.Post();
    }
    // The SSNs a table holds, in record order.
    List Ssns(const char* table) const {
        Table t(Data(), table);
        t.Open();
        List out;
        for (t.First(); !t.Eof(); t.Next())
            out.push_back(t.AsString("SSN"));
        return out;
    }
};

TEST_F(Maintenance, CountsTheTenTables) {
    Add("StudTemp", "1");
    Add("StudTemp", "2");
    Add("AsseTemp", "1", "L01", Date(2026, 9, 1));
    Add("PlacMast", "3", "E01", Date(2026, 9, 1));
    auto counts = CountRecords(Data(), prompts);
    // The slots follow a fixed table order: StudTemp is the first and AsseTemp the third. In the
    // master array PlacMast is the last.
    EXPECT_EQ(counts.temporary, (std::array<std::int64_t, 5>{2, 0, 1, 0, 0}));
    EXPECT_EQ(counts.master, (std::array<std::int64_t, 5>{0, 0, 0, 0, 1}));
}

// Results dated in the interval go first, then the student and address records of those left with
// no results. Each letter is a student whose records exercise one rule of that second step.
TEST_F(Maintenance, PurgeDatesTakesStudentsLeftWithoutResults) {
    // The first date equals the purge's FROM DATE below, so it also shows that the interval
    // includes its start.
    const Date in1(2026, 9, 10), in2(2026, 9, 20), out(2026, 10, 5);
    // A: his only assessment is in the interval. B: one in, one out. C: three results in a row
    // in the interval, and a score outside it. D: a temporary score in the interval, and a
    // master student record with no master results. F: a temporary result in the interval
    // and one after it, and master student and address records with no master results.
    for (const char* t : {"StudTemp", "AddrTemp"})
        for (const char* s : {"A", "B", "C", "D", "F"})
            Add(t, s);
    Add("AsseTemp", "A", "L01", in1);
    Add("AsseTemp", "B", "L01", in1);
    Add("AsseTemp", "B", "L02", out);
    // Three neighbouring records are all to be deleted, which would show a loop that skips the
    // record after each deletion.
    Add("AsseTemp", "C", "L01", in1);
    Add("AsseTemp", "C", "L02", in2);
    Add("AsseTemp", "C", "L03", in2);
    // This one score outside the interval is what keeps C's student and address records.
    Add("ScorTemp", "C", "S01", out);
    Add("ScorTemp", "D", "S01", in2);
    Add("PlacTemp", "A", "E01", in1);
    Add("AsseTemp", "E", "L01");  // no date: never in an interval
    Add("StudMast", "D");
    Add("StudMast", "B");
    // A master result outside the interval, so B's master student record has to stay.
    Add("AsseMast", "B", "L01", out);
    Add("AsseTemp", "F", "L01", in1);
    Add("AsseTemp", "F", "L02", Date(2026, 10, 20));
    Add("StudMast", "F");
    Add("AddrMast", "F");

    auto r = PurgeDates(Data(), Date(2026, 9, 10), Date(2026, 9, 30), prompts);
    EXPECT_FALSE(r.gaveUp);
    // B is left with L02 and F with the October 20 result. E has no date and stays.
    EXPECT_EQ(Ssns("AsseTemp"), (List{"B", "E", "F"}));
    EXPECT_EQ(Ssns("ScorTemp"), (List{"C"}));
    EXPECT_TRUE(Ssns("PlacTemp").empty());
    // A and D have no results left in the temporary tables. E is missing because no student record
    // was added for it.
    EXPECT_EQ(Ssns("StudTemp"), (List{"B", "C", "F"}));
    EXPECT_EQ(Ssns("AddrTemp"), (List{"B", "C", "F"}));
    EXPECT_EQ(Ssns("StudMast"), (List{"B", "F"})) << "D's SSN carries over to the master pass";
    EXPECT_EQ(Ssns("AddrMast"), (List{"F"})) << "F keeps a temporary result";
    // The 8 results are six from AsseTemp (A, B, three of C, F), D's score and A's placement. A
    // and D each lose a student and an address record, which makes 4, and D's master student
    // record is the last, 13 in all.
    EXPECT_EQ(r.deleted, 8 + 2 * 2 + 1);  // results, A and D twice, D in the master
}

TEST_F(Maintenance, PurgePeriodEmptiesEveryTableAndKeepsThem) {
    for (const char* t : {"StudTemp", "AsseTemp", "StudMast", "PlacMast", "AddrMast"})
        Add(t, "1", "L01", Date(2026, 9, 1));
    auto r = PurgePeriod(Data(), prompts);
    EXPECT_EQ(r.deleted, 5);
    // Counting opens the tables again, so this also shows that they were emptied and not removed.
    auto counts = CountRecords(Data(), prompts);
    EXPECT_EQ(counts.temporary, (std::array<std::int64_t, 5>{}));
    EXPECT_EQ(counts.master, (std::array<std::int64_t, 5>{}));
}

TEST_F(Maintenance, PurgeGivesUpOnATableHeldElsewhere) {
    Add("StudTemp", "1");
    // The exclusive hold makes the purge fail to open AsseTemp, and the scripted Cancel answers
    // the prompt that follows.
    Table holder(Data(), "AsseTemp");
    holder.SetExclusive(true);
    holder.Open();
    prompts.answers = {Button::Cancel};
    auto r = PurgePeriod(Data(), prompts);
    EXPECT_TRUE(r.gaveUp);
    // Giving up is reported twice, in the result and as a request to the program to end.
    EXPECT_TRUE(prompts.terminate);
    holder.Close();
    // The student record survives because the purge stopped at the results, before reaching the
    // student tables.
    EXPECT_EQ(Ssns("StudTemp"), (List{"1"})) << "students go after the results";
}

// The cases run from unreadable dates, through a reversed interval, to dates one day outside the
// period on either side. The last two pass: the whole period, both ends included, and a single day
// as FROM and TO.
TEST(PurgeDateChecks, InOrder) {
    const Date begin(2026, 1, 1), end(2026, 12, 31);
    struct {
        const char *from, *to, *error;
    } cases[] = {
        {"13/01/2026", "01/02/2026", "You entered an invalid FROM DATE for the Date interval"},
        {"", "01/02/2026", "You entered an invalid FROM DATE for the Date interval"},
        {"01/01/2026", "02/30/2026", "You entered an invalid TO DATE for the Date interval"},
        {"03/01/2026", "02/01/2026",
         "The FROM DATE is later than the TO DATE for the Date interval"},
        {"12/31/2025", "02/01/2026",
         "The FROM DATE is not in the Date interval for the testing period"},
        {"02/01/2026", "01/01/2027",
         "The TO DATE is not in the Date interval for the testing period"},
        {"01/01/2026", "12/31/2026", ""},
        {"06/15/2026", "06/15/2026", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckPurgeDates(c.from, c.to, begin, end), c.error) << c.from << " " << c.to;
    EXPECT_EQ(PurgeDatesQuestion(Date(2026, 9, 1), Date(2026, 9, 30)),
              "This procedure will delete all records in the date interval\n\n    09/01/2026  to "
              "09/30/2026\n\nAre you sure that this is what you want to do?");
}

TEST_F(Maintenance, ReindexBringsIdentifyInLineAndRebuildsTheTags) {
    Table test(state.currentTPSetupDir, "Test");
    test.Open();
    test.SetActiveTag("CODE");
    ASSERT_TRUE(test.FindKey({Value{"L01"}}));
    // L01's PRINT flag is the value that IDENTIFY must take on after the reindex, so it is read
    // here and not assumed.
    const bool print = test.AsBoolean("PRINT");
    test.Close();
    Add("AsseTemp", "1", "L01", Date(2026, 9, 1));
    Add("ScorMast", "1", "ZZZ", Date(2026, 9, 1));  // a code the period's tests do not have
    {
        Table t(Data(), "AsseTemp");
        t.Open();
        t.First();
        t.Edit();
        // Stored as the opposite of PRINT, so the check below can pass only if the reindex changes
        // it.
        t.SetBoolean("IDENTIFY", !print);
        t.Post();
    }
    // With the index file gone, the SSN and NAME tags checked at the end can only come from a
    // rebuild.
    std::filesystem::remove(Table(Data(), "StudMast").IndexPath());

    store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
    ReindexChoice choice{999, true, false};
    EXPECT_EQ(ReindexSteps(choice), 20);
    ReindexPeriod(ctx, choice);
    Table asse(Data(), "AsseTemp");
    asse.Open();
    asse.First();
    EXPECT_EQ(asse.AsBoolean("IDENTIFY"), print);
    Table scor(Data(), "ScorMast");
    scor.Open();
    scor.First();
    // Add never sets IDENTIFY, so it starts out null, and with no Test record for ZZZ to copy from
    // it must still be null.
    EXPECT_TRUE(scor.IsNull("IDENTIFY")) << "a code missing from Test keeps its IDENTIFY";
    Table stud(Data(), "StudMast");
    stud.Open();
    EXPECT_TRUE(stud.HasTag("SSN"));
    EXPECT_TRUE(stud.HasTag("NAME"));
}

// The IDENTIFY update giving up on a table held elsewhere stops the reindex for the program
// to end.
TEST_F(Maintenance, ReindexGivesUpOnATableHeldElsewhere) {
    // Test is the table the IDENTIFY values come from, so holding it blocks the update itself.
    Table holder(state.currentTPSetupDir, "Test");
    holder.SetExclusive(true);
    holder.Open();
    prompts.answers = {Button::Cancel};
    store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
    // Unlike PurgePeriod, which returns with gaveUp set, the reindex leaves by exception, so a
    // caller has to catch it.
    EXPECT_THROW(ReindexPeriod(ctx, {999, true, false}), store::GaveUpOpening);
    EXPECT_EQ(prompts.shown.back().text, "Cancelled.  The program will be terminated.");
}

TEST_F(Maintenance, PeriodsCutShortAreAddedAgainOrRepaired) {
    store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
    // An add cut short before its row was written left directories and some tables behind.
    const auto setup7 = store::PeriodSetupDir(root.path(), 7);
    // Only empty directories are made and no period is listed, so number 7 still counts as free
    // and the add must fill in the tables.
    std::filesystem::create_directories(setup7);
    std::filesystem::create_directories(store::PeriodDataDir(root.path(), 7));
    ASSERT_EQ(periods::AddPeriod(ctx, {7, "Fall", "09/01/2026", "12/20/2026", ""}), "");
    EXPECT_TRUE(Table::Exists(store::PeriodDataDir(root.path(), 7), "PlacMast"));
    // Now that period 7 is listed, its number alone is enough to refuse a second add, even under
    // another label.
    EXPECT_EQ(periods::AddPeriod(ctx, {7, "Again", "09/01/2026", "12/20/2026", ""}),
              "Testing period number 7 is already in use");

    // A listed period whose directories are gone: reindex builds them again.
    std::filesystem::remove_all(setup7);
    std::filesystem::remove_all(store::PeriodDataDir(root.path(), 7));
    // The period's row is still listed although both directories are gone, and the reindex has to
    // recreate directories and tables from that.
    ReindexPeriod(ctx, {7, true, true});
    EXPECT_TRUE(Table::Exists(setup7, "Test"));
    auto counts = CountRecords(store::PeriodDataDir(root.path(), 7), prompts);
    // The rebuilt master tables can be opened and counted, and they are empty: the reindex
    // restores the structure, not the records.
    EXPECT_EQ(counts.master, (std::array<std::int64_t, 5>{}));
}

}  // namespace
