/*
 * Checks how intake::PostTemporaryToMaster moves the five temporary tables of a testing period
 * into their master tables. Student, Result and Placement build field lists, AddRecords writes
 * them, the fixture's Post runs the posting, and Rows, Marks and Snapshot read the tables back for
 * comparison. The tests share the fixture's state object, which supplies the directory and the
 * access level, so a test that needs another period calls UseOtherPeriod before it adds records.
 * The later tests stop a posting through its callback, run it against a held period, and kill it
 * in a forked child to see that a repeat finishes the work.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "intake/Posting.h"
#include "sim/SheetGenerator.h"
#include "store/Database.h"
#include "tests/intake/IntakeFixture.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;
using store::Date;
using store::Table;
using store::Value;
using Fields = std::vector<std::pair<std::string, Value>>;

Value S(const std::string& s) {
    return Value{s};
}
Value N(std::int64_t n) {
    return Value{n};
}
const Value kSept15{Date(2025, 9, 15)};

// Writes all rows in one transaction, so even the thousands from FillPeriod are committed
// together. A field that a row does not name is not set here, which is how Result leaves CORRECT
// and GRPNUMBER out.
void AddRecords(const fs::path& dir, const std::string& table, const std::vector<Fields>& rows) {
    Table t(dir, table);
    t.Open();
    t.BeginTransaction();
    for (const auto& row : rows) {
        t.Append();
        for (const auto& [field, value] : row)
            t.Set(field, value);
        t.Post();
    }
    t.Commit();
}

Fields Student(const std::string& ssn, const std::string& last, const std::string& first) {
    return {{"SSN", S(ssn)}, {"LNAME", S(last)}, {"FNAME", S(first)}};
}
// SSN, CODE and DATE together decide whether two results are the same record; n and group only
// ride along. A zero n or an empty group adds no field at all, and {} as the date gives a record
// with an empty date.
Fields Result(const std::string& ssn, const std::string& code, Value date, std::int64_t n = 0,
              const std::string& group = "") {
    Fields f{{"SSN", S(ssn)}, {"CODE", S(code)}, {"DATE", std::move(date)}};
    if (n) f.emplace_back("CORRECT", N(n));
    if (!group.empty()) f.emplace_back("GRPNUMBER", S(group));
    return f;
}
Fields Placement(const std::string& ssn, const std::string& code, bool valid) {
    return {{"SSN", S(ssn)}, {"CODE", S(code)}, {"DATE", kSept15}, {"P_STATUS", Value{valid}}};
}

// Every record of a table as text, the hold-back mark left out (posting rewrites it), sorted.
std::vector<std::string> Rows(const fs::path& dir, const std::string& table) {
    Table t(dir, table);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string row;
        // The bar after each field keeps neighbours apart: "AB" and "C" give a different row from
        // "A" and "BC".
        for (const auto& f : t.Fields())
            if (f.name != "DUPLICATE") row += t.AsString(f.name) + '|';
        rows.push_back(std::move(row));
    }
    // Sorted so that two snapshots compare by content: posting may leave the same records in
    // another order, and that must not count as a difference. Duplicates stay, so a record present
    // twice still shows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Marks of the records of `table` by a field's value (first record of each value).
std::map<std::string, bool> Marks(const fs::path& dir, const std::string& table,
                                  const std::string& byField) {
    Table t(dir, table);
    t.Open();
    std::map<std::string, bool> marks;
    for (t.First(); !t.Eof(); t.Next())
        marks.emplace(t.AsString(byField), t.AsBoolean("DUPLICATE"));
    return marks;
}

class PostingTest : public IntakeFixture {
protected:
    const fs::path& Dir() const { return state.currentTPDataDir; }
    void Add(const std::string& table, const std::vector<Fields>& rows) const {
        AddRecords(Dir(), table, rows);
    }
    intake::PostingResult Post() {
        auto r = intake::PostTemporaryToMaster(state, prompts);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros use a plain return and do not
        // compile in a function that returns a value. A failed posting is reported with its error
        // text and the test goes on with the counts it got.
        EXPECT_TRUE(r.Completed()) << r.error;
        return r;
    }
    // Another testing period with its data tables built, selected.
    void UseOtherPeriod(int number) {
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
        // The tables are built before the period is selected. Dir() reads the state at each call,
        // so Add and Post work on the new period from the selection on, while records added
        // earlier stay in the period selected before.
        store::BuildTPDataTables(ctx, store::PeriodDataDir(root.path(), number), false);
        state.SelectPeriod(number, "Fall");
    }
};

TEST_F(PostingTest, NameInAnotherCaseIsNoConflictAndMasterRecordStays) {
    Add("StudMast", {Student("111-11-1111", "SMITH", "OLD")});
    Add("StudTemp", {Student("111-11-1111", "Smith", "NEW")});
    Add("AsseTemp", {Result("111-11-1111", "L01", kSept15, 40)});
    auto r = Post();
    EXPECT_TRUE(r.conflicts.empty());
    // The counts are indexed by table pair in the order of kTemp: 0 students, 1 addresses, 2
    // assessments, 3 scores, 4 placements.
    EXPECT_EQ(r.counts[0].master, 1);
    EXPECT_EQ(r.counts[0].added, 0);
    EXPECT_EQ(r.counts[0].remaining, 0);
    EXPECT_EQ(r.counts[2].added, 1);
    EXPECT_EQ(Count("StudTemp"), 0);
    EXPECT_EQ(Rows(Dir(), "StudMast").size(), 1u);
    // The two records differ in first name, so finding OLD shows that the master record was kept
    // and not overwritten by the temporary one.
    EXPECT_EQ(Marks(Dir(), "StudMast", "FNAME").count("OLD"), 1u);
    EXPECT_EQ(Count("AsseMast"), 1);
}

TEST_F(PostingTest, ConflictHoldsBackEveryRecordOfTheStudentUntilCorrected) {
    const std::string held = "111-11-1111", other = "222-22-2222";
    Add("StudMast", {Student(held, "JONES", "ANN")});
    // Entered twice: still one line in the conflict list.
    Add("StudTemp", {Student(held, "BROWN", "ANN"), Student(other, "GREEN", "BOB"),
                     Student(held, "BROWN", "ANN")});
    Add("AddrTemp", {{{"SSN", S(held)}}, {{"SSN", S(other)}}});
    Add("AsseTemp", {Result(held, "L01", kSept15), Result(held, "L02", kSept15),
                     Result(other, "L01", kSept15)});
    Add("ScorTemp", {Result(held, "S01", kSept15)});
    Add("PlacTemp", {Placement(held, "MA1", true), Placement(other, "MA1", true)});

    auto r = Post();
    ASSERT_EQ(r.conflicts.size(), 1u);
    EXPECT_EQ(r.conflicts[0].ssn, held);
    EXPECT_EQ(r.conflicts[0].lastNameTemp, "BROWN");
    EXPECT_EQ(r.conflicts[0].lastNameMast, "JONES");
    Table list(state.dataDir, intake::kConflictTable);
    ASSERT_TRUE(Seek(list, intake::kConflictTable, {S(held)}));
    EXPECT_EQ(list.RecordCount(), 1);
    list.Close();

    // Expected per pair. The held student has 2 student records, 1 address, 2 assessments, 1 score
    // and 1 placement, and all of them remain. The other student has one of each except a score,
    // hence the single 0 in added.
    const std::int64_t added[] = {1, 1, 1, 0, 1}, remaining[] = {2, 1, 2, 1, 1};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.counts[i].added, added[i]) << intake::kPostingLabels[i];
        EXPECT_EQ(r.counts[i].remaining, remaining[i]) << intake::kPostingLabels[i];
    }
    EXPECT_EQ(Marks(Dir(), "AsseTemp", "CODE"),
              (std::map<std::string, bool>{{"L01", true}, {"L02", true}}));

    // Corrected in master: the next posting clears the marks and moves everything.
    Table stud(Dir(), "StudMast");
    ASSERT_TRUE(Seek(stud, "SSN", {S(held)}));
    stud.Edit();
    // The correction differs from the temporary BROWN in case only, so this posting also depends
    // on names being compared without regard to case.
    stud.SetString("LNAME", "Brown");
    stud.Post();
    stud.Close();
    r = Post();
    EXPECT_TRUE(r.conflicts.empty());
    for (const char* t : {"StudTemp", "AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp"})
        EXPECT_EQ(Count(t), 0) << t;
    // L01 and L02, held back by the first posting, now both move. The other student's L01 went
    // over then and is not counted again.
    EXPECT_EQ(r.counts[2].added, 2);
    EXPECT_EQ(r.counts[0].added, 0);  // the student is in master already
}

TEST_F(PostingTest, OnlyTheFirstRecordOfAKeyReachesMaster) {
    // CORRECT is not part of the key, so its distinct values serve as labels: they tell which copy
    // of a key ended up in master.
    Add("AsseMast",
        {Result("333-33-3333", "L01", kSept15, 7), Result("444-44-4444", "L01", {}, 8)});
    Add("AsseTemp", {
                        Result("555-55-5555", "L01", kSept15, 10),  // added
                        Result("555-55-5555", "L01", kSept15, 11),  // second copy: dropped
                        Result("333-33-3333", "L01", kSept15, 12),  // in master: dropped
                        Result("444-44-4444", "L01", {}, 13),       // empty date, in master
                        Result("555-55-5555", "L01", {}, 14),       // added
                        Result("555-55-5555", "L01", {}, 15),       // dropped
                        Result("555-55-5555", "L02", kSept15, 16),  // added
                    });
    auto r = Post();
    // Counted before anything is added: the 2 seeded records, although the table holds 5 once the
    // posting is done.
    EXPECT_EQ(r.counts[2].master, 2);
    EXPECT_EQ(r.counts[2].added, 3);
    // Dropped copies leave the temporary table too: of 7 records 3 are added and 4 discarded, and
    // none remains.
    EXPECT_EQ(r.counts[2].remaining, 0);
    EXPECT_EQ(Count("AsseTemp"), 0);
    std::vector<std::int64_t> correct;
    Table t(Dir(), "AsseMast");
    t.Open();
    for (t.First(); !t.Eof(); t.Next())
        correct.push_back(t.AsInteger("CORRECT"));
    std::sort(correct.begin(), correct.end());
    // 7 and 8 were in master and stay; 10, 14 and 16 are the first of their keys. 11 and 15 repeat
    // keys met earlier in this posting, 12 and 13 repeat keys already in master.
    EXPECT_EQ(correct, (std::vector<std::int64_t>{7, 8, 10, 14, 16}));
}

TEST_F(PostingTest, EmptyTemporaryTablesPostNothing) {
    Add("ScorMast", {Result("333-33-3333", "S01", kSept15)});
    auto r = Post();
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.counts[i].added, 0);
        EXPECT_EQ(r.counts[i].remaining, 0);
        // Only ScorMast, the pair at index 3, was given a record.
        EXPECT_EQ(r.counts[i].master, i == 3 ? 1 : 0);
    }
    EXPECT_TRUE(r.conflicts.empty());
}

// Period 999: test units are accounted only at full access; placements are never marked.
TEST_F(PostingTest, TestUnitsAccountedOnlyAtFullAccessInPeriod999) {
    struct Case {
        int level;
        std::int64_t usedAbcd, remainAbcd, usedEfgh;
        std::vector<std::string> lines;
    };
    // At level 90 the balances stay untouched, so No_Used is 0 in spite of four posted results. At
    // level 100 ABCD has used 3, one result already in master and two posted, which leaves 0 of
    // the 3 ordered and gives the balance line. EFGH has used 1 of 10. ZZZZ has no INSTID record
    // and appears in none of the expected values.
    const Case cases[] = {
        {90, 0, 0, 0, {}},
        {100, 3, 0, 1, {"ABCD   Alpha College    Balance: 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        AddRecords(state.setupDir, "INSTID",
                   {{{"CODE", S("ABCD")}, {"COLLEGE", S("Alpha College")}, {"No_Ordered", N(3)}},
                    {{"CODE", S("EFGH")}, {"COLLEGE", S("Beta College")}, {"No_Ordered", N(10)}}});
        Add("AsseMast", {Result("111-11-1111", "L01", kSept15, 1, "ABCD")});
        Add("AsseTemp", {Result("111-11-1111", "L02", kSept15, 1, "ABCD"),
                         Result("222-22-2222", "L01", kSept15, 1, "ABCD"),
                         Result("333-33-3333", "L01", kSept15, 1, "EFGH"),
                         Result("444-44-4444", "L01", kSept15, 1, "ZZZZ")});
        Add("PlacTemp", {Placement("111-11-1111", "MA2", true)});
        state.accessLevel = c.level;
        auto r = Post();
        EXPECT_EQ(r.zeroBalance, c.lines);
        Table inst(state.setupDir, "INSTID");
        ASSERT_TRUE(Seek(inst, "CODE", {S("ABCD")}));
        EXPECT_EQ(inst.AsInteger("No_Used"), c.usedAbcd);
        EXPECT_EQ(inst.AsInteger("No_Remain"), c.remainAbcd);
        ASSERT_TRUE(inst.FindKey({S("EFGH")}));
        EXPECT_EQ(inst.AsInteger("No_Used"), c.usedEfgh);
        if (c.level == 100) {
            EXPECT_EQ(inst.AsInteger("No_Remain"), 9);
        }
        inst.Close();
        // MA2 is valid and the student's only placement, so in another period it would be marked;
        // see the next test.
        EXPECT_FALSE(Marks(Dir(), "PlacMast", "CODE").at("MA2"));
        // Start the next case from empty tables.
        for (auto [d, t] : std::vector<std::pair<fs::path, const char*>>{
                 {state.setupDir, "INSTID"}, {Dir(), "AsseMast"}, {Dir(), "PlacMast"}}) {
            // The temporary tables need no emptying here, since the posting has moved everything
            // out of them.
            Table z(d, t);
            z.Open();
            z.Zap();
        }
    }
}

// The letters of the code name the sequence and the digit the rank. For the first student MA3
// wins: MA4 is higher but not valid, and MA2, already in master, loses to the newly posted MA3.
// EN1 is alone in its sequence, and the second student's MA1 is judged apart from the first
// student's.
TEST_F(PostingTest, OtherPeriodsMarkTheHighestValidPlacementPerSequence) {
    UseOtherPeriod(7);
    const std::string ssn = "111-11-1111";
    Add("PlacMast", {Placement(ssn, "MA2", true)});
    Add("PlacTemp",
        {Placement(ssn, "MA1", true), Placement(ssn, "MA3", true), Placement(ssn, "MA4", false),
         Placement(ssn, "EN1", true), Placement("222-22-2222", "MA1", true)});
    state.accessLevel = 100;
    Post();
    Table t(Dir(), "PlacMast");
    t.Open();
    // Keyed by student and code together, because MA1 occurs for both students and Marks, which
    // takes a single field, would keep only one of them.
    std::map<std::string, bool> marks;
    for (t.First(); !t.Eof(); t.Next())
        marks[t.AsString("SSN") + t.AsString("CODE")] = t.AsBoolean("DUPLICATE");
    EXPECT_EQ(marks, (std::map<std::string, bool>{{ssn + "MA1", false},
                                                  {ssn + "MA2", false},
                                                  {ssn + "MA3", true},
                                                  {ssn + "MA4", false},
                                                  {ssn + "EN1", true},
                                                  {"222-22-2222MA1", true}}));
}

TEST_F(PostingTest, StoppedBetweenPairsKeepsWhatMovedAndAPostingAgainFinishes) {
    UseOtherPeriod(7);
    const std::string a = "111-11-1111", b = "222-22-2222";
    Add("StudTemp", {Student(a, "ALPHA", "ANN"), Student(b, "BETA", "BOB")});
    Add("AsseTemp", {Result(a, "L01", kSept15, 10), Result(b, "L01", kSept15, 20)});
    Add("PlacMast", {Placement(a, "MA2", true)});
    Add("PlacTemp", {Placement(a, "MA3", true), Placement(b, "MA1", true)});
    state.accessLevel = 100;

    // Stopped after the hold-back marks and the first two pairs (students, addresses).
    std::vector<int> told;
    auto r = intake::PostTemporaryToMaster(state, prompts, [&](int done, int total) {
        EXPECT_EQ(total, 7);
        told.push_back(done);
        // Returns true for 1 and 2 and false for 3. The posting must stop there and not call
        // again, so told ends at 3.
        return done < 3;
    });
    EXPECT_EQ(r.outcome, intake::PostingOutcome::Stopped);
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r.counts[0].added, 2);
    EXPECT_EQ(r.counts[2].added, 0);
    // The counts are filled in even for pairs the posting did not reach: both assessments are
    // reported as remaining.
    EXPECT_EQ(r.counts[2].remaining, 2);
    EXPECT_EQ(Rows(Dir(), "StudMast").size(), 2u);
    EXPECT_EQ(Rows(Dir(), "AsseTemp").size(), 2u);
    EXPECT_EQ(Rows(Dir(), "PlacTemp").size(), 2u);

    // Posting again moves the rest; the marking takes in what this posting appended.
    std::vector<int> second;
    r = intake::PostTemporaryToMaster(state, prompts, [&](int done, int) {
        second.push_back(done);
        return true;
    });
    EXPECT_TRUE(r.Completed()) << r.error;
    // Steps are numbered afresh in each posting, so ending at 7 shows that this one ran through to
    // its last step, including the pairs that were already empty.
    EXPECT_EQ(second.back(), 7);
    EXPECT_EQ(r.counts[2].added, 2);
    EXPECT_TRUE(Rows(Dir(), "AsseTemp").empty());
    Table t(Dir(), "PlacMast");
    t.Open();
    std::map<std::string, bool> marks;
    for (t.First(); !t.Eof(); t.Next())
        marks[t.AsString("SSN") + t.AsString("CODE")] = t.AsBoolean("DUPLICATE");
    EXPECT_EQ(marks, (std::map<std::string, bool>{
                         {a + "MA2", false}, {a + "MA3", true}, {b + "MA1", true}}));
}

// Reading into a period and posting it exclude each other on every workstation: the one
// that comes second reads or moves nothing, says why, and works once the other is done.
TEST_F(PostingTest, ReadingAndPostingOfOnePeriodWaitForEachOther) {
    Add("StudTemp", {Student("111-11-1111", "ALPHA", "ANN")});
    sim::SheetOptions sheets;
    sheets.count = 20;
    sheets.date = "10/20/2026";
    std::ostringstream scan;
    sim::WriteSheets(sheets, scan);
    WriteScan(scan.str());
    {
        // Stands in for a reading on another workstation. The hold lasts until the end of the
        // block, which must close before the real reading and posting below can succeed.
        store::NameHold reading(Dir(), intake::kIntakeHold, false, "held");
        auto r = intake::PostTemporaryToMaster(state, prompts);
        EXPECT_EQ(r.outcome, intake::PostingOutcome::EngineError);
        EXPECT_EQ(r.error, intake::kIntakeBusy);
        // ASSERT, because back() on an empty list is undefined.
        ASSERT_FALSE(prompts.shown.empty());
        EXPECT_EQ(prompts.shown.back().text, intake::kIntakeBusy);
        EXPECT_EQ(Count("StudTemp"), 1);
        EXPECT_EQ(Count("StudMast"), 0);
    }
    {
        // The same name is held the way a posting holds it, with true where the reading's hold has
        // false.
        store::NameHold posting(Dir(), intake::kIntakeHold, true, "held");
        auto r = Read();
        EXPECT_EQ(r.outcome, intake::ReadOutcome::EngineError);
        EXPECT_EQ(r.error, intake::kIntakeBusy);
        EXPECT_TRUE(fs::exists(ScanFile()));  // to be read again
        EXPECT_EQ(Count("StudTemp"), 1);
    }
    ASSERT_TRUE(Read().Completed());
    const std::int64_t read = Count("StudTemp");
    // One student was added by hand, so more than one shows that the sheets were really read after
    // the refused attempt.
    EXPECT_GT(read, 1);
    Post();
    EXPECT_EQ(Count("StudTemp"), 0);
    EXPECT_EQ(Count("StudMast"), read);
}

// ---- Killing a posting ------------------------------------------------------------------

const char* const kTemp[] = {"StudTemp", "AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp"};
// Runs parallel to kTemp: the same index gives the two sides of one pair, and the same index is
// used for the counts of a posting.
const char* const kMast[] = {"StudMast", "AddrMast", "AsseMast", "ScorMast", "PlacMast"};

using PairRows = std::pair<std::vector<std::string>, std::vector<std::string>>;

// Built on Rows, so the DUPLICATE marks do not take part. A posting killed after setting the
// hold-back marks but before moving a pair therefore still compares equal to the state before it.
std::vector<PairRows> Snapshot(const fs::path& dir) {
    std::vector<PairRows> s;
    for (size_t i = 0; i < 5; ++i)
        s.emplace_back(Rows(dir, kTemp[i]), Rows(dir, kMast[i]));
    return s;
}

void CopyDir(const fs::path& from, const fs::path& to) {
    // Emptying the target first matters: a plain copy would leave behind files that exist only
    // there, and a round could start with remains of the previous one.
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// Some thousands of students with every kind of record; a share of them already in master
// under the same name in another case, some under another name (held back), some results
// entered twice.
void FillPeriod(const fs::path& dir, int students) {
    std::vector<Fields> stud, addr, asse, scor, plac, studM, addrM, asseM;
    for (int i = 0; i < students; ++i) {
        // The first two groups alone make the number unique below 90000 students: i = 950 gives
        // 150-01-0950.
        std::string ssn = fmt::format("{:03}-{:02}-{:04}", 100 + i % 900, i / 900, i % 7919);
        std::string last = fmt::format("NAME{}", i);
        stud.push_back(Student(ssn, last, "ANN"));
        addr.push_back({{"SSN", S(ssn)}, {"CITY", S(fmt::format("CITY{}", i))}});
        // The values run from 1 to 60, so 61 for a second copy and 99 for a record already in
        // master cannot be mistaken for a first copy. They are also never 0, which Result would
        // leave out.
        asse.push_back(Result(ssn, "L01", kSept15, 1 + i % 60, "ABCD"));
        if (i % 20 == 0) asse.push_back(Result(ssn, "L01", kSept15, 61, "ABCD"));
        scor.push_back(Result(ssn, "S01", kSept15));
        scor.push_back(Result(ssn, "S02", kSept15));
        plac.push_back(Placement(ssn, "MA1", true));
        plac.push_back(Placement(ssn, "EN2", i % 3 != 0));
        if (i % 10 == 0) {
            // Every tenth student is in master already. Of 3000 that is 300: 60 (every fiftieth)
            // under OTHER, which makes them conflicts, and 240 under the same name in lower case,
            // which does not.
            studM.push_back(Student(ssn, i % 50 == 0 ? "OTHER" : fmt::format("name{}", i), "X"));
            addrM.push_back({{"SSN", S(ssn)}, {"CITY", S("OLD")}});
            asseM.push_back(Result(ssn, "L01", kSept15, 99, "ABCD"));
        }
    }
    AddRecords(dir, "StudTemp", stud);
    AddRecords(dir, "AddrTemp", addr);
    AddRecords(dir, "AsseTemp", asse);
    AddRecords(dir, "ScorTemp", scor);
    AddRecords(dir, "PlacTemp", plac);
    AddRecords(dir, "StudMast", studM);
    AddRecords(dir, "AddrMast", addrM);
    AddRecords(dir, "AsseMast", asseM);
}

TEST_F(PostingTest, KilledPostingLeavesEveryRecordInExactlyOnePlace) {
    UseOtherPeriod(7);
    const fs::path dir = Dir();
    const fs::path pristine = root / "pristine";
    FillPeriod(dir, 3000);
    // Taken before the reference posting, because each round of kills starts from this copy.
    CopyDir(dir, pristine);
    const auto before = Snapshot(dir);

    auto start = std::chrono::steady_clock::now();
    auto reference = Post();
    auto full = std::chrono::steady_clock::now() - start;
    // 3000 students with every fiftieth under another name give 60 conflicts, each with one
    // student record held back.
    ASSERT_EQ(reference.conflicts.size(), 60u);
    ASSERT_EQ(reference.counts[0].remaining, 60);
    const auto after = Snapshot(dir);
    // Every pair must change in the reference posting. Where before equals after, the check in the
    // loop would pass whatever the kill did.
    for (size_t i = 0; i < 5; ++i)
        ASSERT_NE(before[i], after[i]) << kTemp[i];

    // The moments of the kills are random; the seed is logged so that a failing run can be
    // repeated with ARDMARK_POSTING_SEED.
    const char* given = std::getenv("ARDMARK_POSTING_SEED");
    const unsigned seed =
        given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::cout << fmt::format("posting kill test: ARDMARK_POSTING_SEED={}\n", seed);
    SCOPED_TRACE(fmt::format("ARDMARK_POSTING_SEED={}", seed));
    std::mt19937 rng(seed);
    // Shares of the time a full posting took, to which up to a tenth is added at random: if it
    // took 2 s, 0.3 gives a delay of 600 to 800 ms. The last two lie past the full time, so there
    // the child may well finish by itself.
    const double fractions[] = {0.0, 0.05, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 1.05, 1.5};
    int killedMidway = 0, mixed = 0;
    for (double fraction : fractions) {
        auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            full * fraction + full * std::uniform_real_distribution<double>(0.0, 0.1)(rng));
        SCOPED_TRACE(fmt::format("killed after {} us", delay.count()));
        CopyDir(pristine, dir);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ScriptedPrompts quiet;
            auto r = intake::PostTemporaryToMaster(state, quiet);
            // _exit ends the child at once, without exit handlers and without returning into the
            // test body, which belongs to the parent. Code 3 tells a posting that failed by itself
            // from one that completed.
            _exit(r.Completed() ? 0 : 3);
        }
        std::this_thread::sleep_for(delay);
        // The child may have finished already. Its process number stays reserved until waitpid
        // collects it, so the signal cannot reach another process.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that was not killed must have completed its posting; any other exit code is a
        // failure of the posting itself.
        if (WIFSIGNALED(status))
            ++killedMidway;
        else
            ASSERT_EQ(WEXITSTATUS(status), 0);

        // Each pair is wholly before or wholly after its move.
        auto now = Snapshot(dir);
        int moved = 0;
        for (size_t i = 0; i < 5; ++i) {
            bool isBefore = now[i] == before[i], isAfter = now[i] == after[i];
            EXPECT_TRUE(isBefore || isAfter) << kTemp[i] << " is half posted";
            moved += isAfter;
        }
        // Counts rounds in which one to four pairs had moved. It is only printed, since whether a
        // kill falls between two pairs depends on timing.
        if (moved > 0 && moved < 5) ++mixed;

        // Posting again finishes the work exactly as an undisturbed posting does.
        Post();
        EXPECT_EQ(Snapshot(dir), after);
    }
    std::cout << fmt::format("kills during the posting: {} of {}; with some pairs moved: {}\n",
                             killedMidway, std::size(fractions), mixed);
    // If every child had finished before its signal, the rounds would have shown nothing about
    // interrupted postings, so at least one kill must have struck a running child.
    EXPECT_GT(killedMidway, 0);
}

}  // namespace
}  // namespace ardmark::test
