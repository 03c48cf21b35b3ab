/*
 * Drives the record editor on the temporary or master tables of one testing period and checks the
 * stored records through separate table handles. Helpers add records directly, bypassing the
 * editor's checks, and return record numbers that the tests later pass to the editor. Posting
 * fills in bookkeeping fields or refuses with a message, and deleting or changing an SSN carries
 * through the tables of the chosen mode. Placements also have their highest code marked again, on
 * the master tables only. The last tests cover reading the student table by position and tables
 * that are locked or empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "intake/RecordEditor.h"
#include "model/Helpers.h"
#include "periods/TestingPeriods.h"
#include "tests/intake/IntakeFixture.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;
using intake::EditorMode;
using intake::RecordEditor;
using intake::ResultKind;
using intake::StudentRows;
using store::Date;
using store::Table;
using store::Value;
using Fields = std::vector<std::pair<std::string, Value>>;

// The string parameter turns a literal into a std::string before it reaches Value, so it is held
// as text.
Value S(const std::string& s) {
    return Value{s};
}
const Value kSept15{Date(2025, 9, 15)};

// Fields not listed stay as Append left them. The record number is read after Post, when the
// record has its place in the table, and can be given to GoTo from another handle.
std::int64_t Add(const fs::path& dir, const std::string& table, const Fields& fields) {
    Table t(dir, table);
    t.Open();
    t.Append();
    for (const auto& [name, value] : fields)
        t.Set(name, value);
    t.Post();
    return t.RecNo();
}

Fields Student(const std::string& ssn, const std::string& last, const std::string& first) {
    return {{"SSN", S(ssn)}, {"LNAME", S(last)}, {"FNAME", S(first)}};
}
// In the placement tables DUPLICATE marks the highest valid code of a student's sequence, so the
// last argument goes there. For tests and scores the same field is cleared on posting.
Fields Placement(const std::string& ssn, const std::string& code, bool valid, bool highest) {
    return {{"SSN", S(ssn)},
            {"CODE", S(code)},
            {"DATE", kSept15},
            {"P_STATUS", Value{valid}},
            {"DUPLICATE", Value{highest}}};
}

// "SSN|CODE|mark" of every record of a table, sorted.
std::vector<std::string> Records(const fs::path& dir, const std::string& table,
                                 const std::string& mark = "DUPLICATE") {
    Table t(dir, table);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string row = t.AsString("SSN");
        // A negative index means the table has no such field. Student and address records
        // therefore give the SSN alone, and one helper serves all five kinds of table.
        if (t.FieldIndex("CODE") >= 0) row += "|" + t.AsString("CODE");
        if (!mark.empty() && t.FieldIndex(mark) >= 0) row += "|" + t.AsString(mark);
        rows.push_back(row);
    }
    // Sorting makes the result independent of tag and record order, so two snapshots are equal
    // when the contents are. It also puts the lowest SSN in front, which one test relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

class RecordEditorTest : public IntakeFixture {
protected:
    RecordEditorTest() {
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
        // AddPeriod returns an error text, so an empty string means success.
        EXPECT_EQ(periods::AddPeriod(ctx, {5, "Spring", "01/01/2026", "06/30/2026", ""}), "");
        // The period has to exist before it is selected, and it has to be selected before the
        // lines below, which write to its setup directory.
        state.SelectPeriod(5, "Spring");
        SetFlags("L01", true, false);  // scanned, not printed
        Add(state.currentTPSetupDir, "PlacLevl",
            {{"CODE", S("EA25")},
             {"SUBJECTNA", S("English")},
             {"PLACEMENT", S("ENG 101")},
             {"COMMENT", S("with lab")}});
        // Setting up the period may have used the prompts. The tests count messages and busy
        // changes from zero, so both lists are emptied here.
        prompts.shown.clear();
        prompts.busyChanges.clear();
    }
    // Holds the tables of both modes, whose names end in Temp and Mast.
    const fs::path& Dir() const { return state.currentTPDataDir; }

    std::unique_ptr<RecordEditor> Open(EditorMode mode) {
        auto editor = std::make_unique<RecordEditor>(state, prompts, mode);
        editor->Open();
        return editor;
    }
};

TEST(RecordEditorColumns, PlacementCodesAndSearchKeys) {
    struct Case {
        const char* code;
        const char* subject;
        const char* sequence;
        const char* level;
    };
    // The first letter gives the subject, the second the sequence and the digits the level, with a
    // point after the first digit: EA25 is Engl, A, 2.5. A single digit keeps the point, as in
    // "3.", an unknown letter stands for itself and an empty code gives empty columns.
    for (const auto& c : std::vector<Case>{{"EA25", "Engl", "A", "2.5"},
                                           {"RB10", "Read", "B", "1.0"},
                                           {"MC3", "Math", "C", "3."},
                                           {"LA01", "Lang", "A", "0.1"},
                                           {"XZ99", "X", "Z", "9.9"},
                                           {"", "", "", ""}}) {
        EXPECT_EQ(intake::PlacementSubject(c.code), c.subject) << c.code;
        EXPECT_EQ(intake::PlacementSequence(c.code), c.sequence) << c.code;
        EXPECT_EQ(intake::PlacementLevel(c.code), c.level) << c.code;
    }
    // The arguments are valid and highest. An invalid placement is shown as Invalid even when it
    // is marked highest.
    EXPECT_EQ(intake::PlacementStatus(true, true), "Active");
    EXPECT_EQ(intake::PlacementStatus(true, false), "Lower Level");
    EXPECT_EQ(intake::PlacementStatus(false, true), "Invalid");

    EXPECT_EQ(intake::SearchKey("SSN", "12"), "12");
    // Dashes are put in as far as the digits reach: 12345 becomes 123-45, and 12 stays as it is.
    // Text that already has a dash is not changed.
    EXPECT_EQ(intake::SearchKey("SSN", "12345"), "123-45");
    EXPECT_EQ(intake::SearchKey("SSN", "123456789"), "123-45-6789");
    EXPECT_EQ(intake::SearchKey("SSN", "123-4"), "123-4");
    // Names are compared in capitals, with the last name padded to 31 characters: SMITH and 26
    // blanks come before JO. This has to match how the NAME tag builds its keys, or searches would
    // land on the wrong row.
    EXPECT_EQ(intake::SearchKey("NAME", "smi"), "SMI");
    EXPECT_EQ(intake::SearchKey("NAME", "Smith, Jo"),
              std::string("SMITH") + std::string(26, ' ') + "JO");
}

TEST_F(RecordEditorTest, LookUpsGiveTheCalculatedColumns) {
    auto editor = Open(EditorMode::Temporary);
    // TEST, a blank and FORM as the default tests of a period hold them.
    Table test(state.currentTPSetupDir, "Test");
    ASSERT_TRUE(Seek(test, "CODE", {S("L01")}));
    EXPECT_EQ(editor->TestName("L01"), test.AsString("TEST") + " " + test.AsString("FORM"));
    EXPECT_EQ(editor->ScoreName("S01"), "Score 1");
    EXPECT_EQ(editor->TestName("Q99"), "");
    // The text is put together from SUBJECTNA, PLACEMENT and COMMENT of the PlacLevl record added
    // in the constructor. A code without a record gives an empty text.
    EXPECT_EQ(editor->PlacementText("EA25"), "English: ENG 101 with lab");
    EXPECT_EQ(editor->PlacementText("ZZ99"), "");
    // The iterators come from separate calls of TestCodes, which works only while it returns a
    // reference to one and the same list. The list holds score codes such as S01 next to the
    // tests.
    EXPECT_NE(std::find(editor->TestCodes().begin(), editor->TestCodes().end(), "S01"),
              editor->TestCodes().end());
    EXPECT_EQ(editor->PlacementCodes(), std::vector<std::string>{"EA25"});
}

// IDENTIFY follows the test's print flag (printed when the test list does not know the code),
// DUPLICATE is cleared and TP set, for tests and scores alike.
TEST_F(RecordEditorTest, PostedResultsGetTheirBookkeeping) {
    struct Case {
        ResultKind kind;
        const char* code;
        bool identify;
    };
    auto editor = Open(EditorMode::Temporary);
    for (const auto& c : std::vector<Case>{{ResultKind::Test, "L02", true},
                                           {ResultKind::Test, "L01", false},
                                           {ResultKind::Test, "Q99", true},
                                           {ResultKind::Score, "S01", false},
                                           {ResultKind::Score, "Q98", true}}) {
        Table& t = editor->Results(c.kind);
        t.Append();
        t.SetString("SSN", "111-11-1111");
        t.SetString("CODE", c.code);
        t.Set("DATE", kSept15);
        // DUPLICATE and IDENTIFY are set to the opposite of what is expected, so the checks pass
        // only if PostResult wrote both fields.
        t.SetBoolean("DUPLICATE", true);
        t.SetBoolean("IDENTIFY", !c.identify);
        ASSERT_TRUE(editor->PostResult(c.kind)) << c.code;
        std::int64_t rec = t.RecNo();
        // A second handle reads the stored record rather than the editor's own buffer, and the
        // record number leads it to the one just posted.
        Table check(Dir(), c.kind == ResultKind::Test ? "AsseTemp" : "ScorTemp");
        check.Open();
        ASSERT_TRUE(check.GoTo(rec));
        EXPECT_EQ(check.AsBoolean("IDENTIFY"), c.identify) << c.code;
        EXPECT_FALSE(check.AsBoolean("DUPLICATE")) << c.code;
        EXPECT_EQ(check.AsInteger("TP"), 5) << c.code;
    }
    EXPECT_TRUE(prompts.shown.empty());
}

// A score or placement without a date after 01/01/1900 or without a code is refused with its
// message; an edited record keeps what it had, an inserted one is not added.
TEST_F(RecordEditorTest, ScoreAndPlacementChecksRefuseAndLeaveTheRecord) {
    struct Case {
        ResultKind kind;
        Value date;
        const char* code;
        const char* message;  // nullptr: accepted
    };
    // The limit itself is refused: 01/01/1900 counts as no date, and 01/02/1900 is the first one
    // accepted.
    const Value jan1{Date(1900, 1, 1)}, jan2{Date(1900, 1, 2)}, early{Date(1899, 6, 1)};
    // The date is checked before the code, so the row lacking both expects the date message. A
    // null date counts as missing, like one before the limit.
    const std::vector<Case> cases = {
        {ResultKind::Score, jan1, "S01", intake::kScoreDateMissing},
        {ResultKind::Score, early, "S01", intake::kScoreDateMissing},
        {ResultKind::Score, Value{}, "", intake::kScoreDateMissing},
        {ResultKind::Score, jan2, "", intake::kScoreCodeMissing},
        {ResultKind::Score, jan2, "S01", nullptr},
        {ResultKind::Placement, jan1, "EA25", intake::kPlacementDateMissing},
        {ResultKind::Placement, kSept15, "", intake::kPlacementCodeMissing},
        {ResultKind::Placement, jan2, "EA25", nullptr},
    };
    const std::int64_t score =
        Add(Dir(), "ScorTemp", {{"SSN", S("111-11-1111")}, {"CODE", S("S02")}, {"DATE", kSept15}});
    const std::int64_t plac = Add(Dir(), "PlacTemp", Placement("111-11-1111", "EA25", true, true));
    auto editor = Open(EditorMode::Temporary);
    // The same cases run first as edits of the two records added above and then as inserts, since
    // a refusal has to undo either.
    for (bool insert : {false, true}) {
        for (const auto& c : cases) {
            prompts.shown.clear();
            const bool isScore = c.kind == ResultKind::Score;
            const std::string table = isScore ? "ScorTemp" : "PlacTemp";
            // Taken anew for each case, because the accepted ones change the tables that later
            // cases start from.
            const auto before = Records(Dir(), table, "DATE");
            Table& t = editor->Results(c.kind);
            if (insert) {
                t.Append();
                t.SetString("SSN", "111-11-1111");
            } else {
                ASSERT_TRUE(t.GoTo(isScore ? score : plac));
                t.Edit();
            }
            t.Set("DATE", c.date);
            t.SetString("CODE", c.code);
            const bool posted = editor->PostResult(c.kind);
            const std::string what = fmt::format("{} {} {}", table, c.code, insert);
            if (!c.message) {
                EXPECT_TRUE(posted) << what;
                EXPECT_TRUE(prompts.shown.empty()) << what;
                continue;
            }
            EXPECT_FALSE(posted) << what;
            ASSERT_EQ(prompts.shown.size(), 1u) << what;
            EXPECT_EQ(prompts.shown[0].kind, BoxKind::Error);
            EXPECT_EQ(prompts.shown[0].text, c.message) << what;
            // The refused change is cancelled and not left pending, so the next case can go to
            // another record or append.
            EXPECT_EQ(t.State(), store::EditState::Browse);
            // The rows include code and date. For an edit this shows that the old values are back,
            // and for an insert that no record was added.
            EXPECT_EQ(Records(Dir(), table, "DATE"), before) << what;
            // The window puts the cursor on the field at fault.
            const bool dateMissing = c.message == intake::kScoreDateMissing ||
                                     c.message == intake::kPlacementDateMissing;
            EXPECT_EQ(editor->RefusedField(), dateMissing ? "DATE" : "CODE") << what;
        }
    }
}

// On the master tables, posting a placement names its student for the recomputation; each
// sequence of his valid placements then has its highest code marked, and no other student's
// records change. On the temporary tables nothing is recomputed.
TEST_F(RecordEditorTest, UpdateStatusMarksTheHighestPlacementOfEachSequence) {
    const std::string ann = "111-11-1111", bob = "222-22-2222";
    for (const char* table : {"PlacMast", "PlacTemp"}) {
        // EA and EB are separate sequences, and their marks are wrong on purpose once EA30 is
        // added: EA10 should lose its mark and EB20 should gain one. The second student's EA20 is
        // unmarked as well, to show that his records are not touched.
        Add(Dir(), table, Placement(ann, "EA10", true, true));
        Add(Dir(), table, Placement(ann, "EB20", true, false));
        Add(Dir(), table, Placement(ann, "MA40", false, true));  // not valid: left alone
        Add(Dir(), table, Placement(bob, "EA10", true, false));  // another student
        Add(Dir(), table, Placement(bob, "EA20", true, false));
    }
    for (EditorMode mode : {EditorMode::Temporary, EditorMode::Master}) {
        const std::string table = mode == EditorMode::Master ? "PlacMast" : "PlacTemp";
        const auto before = Records(Dir(), table);
        auto editor = Open(mode);
        // There is nothing to recompute until a placement has been posted or deleted, so the
        // command starts disabled.
        EXPECT_FALSE(editor->UpdateStatusEnabled());
        Table& t = editor->Results(ResultKind::Placement);
        t.Append();
        t.SetString("SSN", ann);
        // Gives a new placement its starting values. It comes after Append, which opens the
        // record, and before the date and code are set.
        RecordEditor::StartPlacement(t);
        EXPECT_TRUE(t.AsBoolean("P_STATUS"));
        EXPECT_TRUE(t.AsBoolean("IDENTIFY"));
        EXPECT_FALSE(t.AsBoolean("DUPLICATE"));
        t.Set("DATE", kSept15);
        t.SetString("CODE", "EA30");
        ASSERT_TRUE(editor->PostResult(ResultKind::Placement));
        // Kept before UpdateStatus runs, to check afterwards that the editor's table is back on
        // this record.
        const std::int64_t added = t.RecNo();
        EXPECT_EQ(editor->LastPlacementSSN(), ann);
        EXPECT_TRUE(editor->UpdateStatusEnabled());
        editor->UpdateStatus();
        auto after = Records(Dir(), table);
        if (mode == EditorMode::Temporary) {
            // On the temporary tables the call leaves everything as it was: the command stays
            // enabled, and EA10 keeps its mark although EA30 is higher.
            EXPECT_TRUE(editor->UpdateStatusEnabled());
            EXPECT_EQ(after.size(), before.size() + 1);
            EXPECT_NE(std::find(after.begin(), after.end(), ann + "|EA10|True"), after.end());
            continue;
        }
        EXPECT_FALSE(editor->UpdateStatusEnabled());
        // EA30 takes the mark from EA10, and EB20 gets one as the only code of its sequence. MA40
        // is not valid and keeps the mark it had.
        EXPECT_EQ(after, (std::vector<std::string>{ann + "|EA10|False", ann + "|EA30|True",
                                                   ann + "|EB20|True", ann + "|MA40|True",
                                                   bob + "|EA10|False", bob + "|EA20|False"}));
        // Back on its tag SSNCODE, at the record it was on.
        EXPECT_EQ(t.ActiveTag(), "SSNCODE");
        EXPECT_EQ(t.RecNo(), added);
    }
}

TEST_F(RecordEditorTest, DeletingAResultAsksAndRecomputesAfterAPlacement) {
    const std::string ann = "111-11-1111";
    const std::int64_t only = Add(Dir(), "PlacMast", Placement(ann, "EA10", true, true));
    const std::int64_t lower =
        Add(Dir(), "PlacMast", Placement("222-22-2222", "EA10", true, false));
    const std::int64_t higher =
        Add(Dir(), "PlacMast", Placement("222-22-2222", "EA20", true, true));
    const std::int64_t test = Add(Dir(), "AsseMast", {{"SSN", S(ann)}, {"CODE", S("L01")}});
    auto editor = Open(EditorMode::Master);

    prompts.answers = {Button::No};
    EXPECT_FALSE(editor->DeleteResult(ResultKind::Test, test, ann));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "Delete test record for:  111-11-1111 ?");
    EXPECT_EQ(prompts.shown[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(Records(Dir(), "AsseMast").size(), 1u);

    // The single No is used up by now, and the prompt's default answer lets the deletion go ahead.
    EXPECT_TRUE(editor->DeleteResult(ResultKind::Test, test, ann));
    EXPECT_TRUE(Records(Dir(), "AsseMast").empty());

    // The only placement of a student: nothing is left to mark.
    EXPECT_TRUE(editor->DeleteResult(ResultKind::Placement, only, ann));
    EXPECT_EQ(prompts.shown.back().text, "Delete placement record for:  111-11-1111 ?");
    EXPECT_EQ(editor->LastPlacementSSN(), ann);
    // Deleting a placement recomputes within DeleteResult itself, so no update is left waiting,
    // unlike after posting.
    EXPECT_FALSE(editor->UpdateStatusEnabled());
    // The higher of two goes: the lower one becomes the highest at once.
    EXPECT_TRUE(editor->DeleteResult(ResultKind::Placement, higher, "222-22-2222"));
    Table plac(Dir(), "PlacMast");
    plac.Open();
    ASSERT_TRUE(plac.GoTo(lower));
    EXPECT_TRUE(plac.AsBoolean("DUPLICATE"));
    // Three placements were added and two deleted.
    EXPECT_EQ(plac.RecordCount(), 1);
}

// The SSN moves in every table of the mode, also onto an SSN another student has once the user
// agreed to it (asked with No the default, the other student named); the other student's
// records and the other mode's tables stay as they were.
TEST_F(RecordEditorTest, ChangingAnSsnMovesEveryRecord) {
    const std::string ann = "111-11-1111", bob = "222-22-2222";
    const std::int64_t annRec = Add(Dir(), "StudMast", Student(ann, "ADAMS", "ANN"));
    Add(Dir(), "StudMast", Student(bob, "BROWN", "BOB"));
    // The first student has two records in each detail table, so moving only the first match would
    // be noticed.
    for (const std::string& ssn : {ann, ann, bob}) {
        Add(Dir(), "AddrMast", {{"SSN", S(ssn)}});
        Add(Dir(), "AsseMast", {{"SSN", S(ssn)}, {"CODE", S("L01")}});
        Add(Dir(), "ScorMast", {{"SSN", S(ssn)}, {"CODE", S("S01")}});
        Add(Dir(), "PlacMast", Placement(ssn, "EA10", true, true));
    }
    Add(Dir(), "AsseTemp", {{"SSN", S(ann)}, {"CODE", S("L01")}});
    auto editor = Open(EditorMode::Master);
    // The same SSN is no change: the call returns false without asking, as the single message
    // counted after the next call confirms.
    EXPECT_FALSE(editor->ChangeSSN(annRec, ann));

    const auto before = Records(Dir(), "AsseMast", "");
    prompts.answers = {Button::No};
    EXPECT_FALSE(editor->ChangeSSN(annRec, bob));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text,
              "Soc. Sec. #: 222-22-2222 belongs to another student: BROWN, BOB.\n\r"
              "Changing this SSN puts the records of both students under one number.\n\r"
              "Change it anyway?");
    EXPECT_EQ(prompts.shown[0].defaultButton, Button::No);
    EXPECT_EQ(Records(Dir(), "StudMast", ""), (std::vector<std::string>{ann, bob}));
    EXPECT_EQ(Records(Dir(), "AsseMast", ""), before);
    // The busy state begins only after the user has agreed, so a refused change leaves no trace of
    // it.
    EXPECT_TRUE(prompts.busyChanges.empty());

    prompts.answers = {Button::Yes};
    EXPECT_TRUE(editor->ChangeSSN(annRec, bob));
    EXPECT_EQ(prompts.shown.size(), 2u);
    // Busy is switched on once and off once around the whole change, not for each table.
    EXPECT_EQ(prompts.busyChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(Records(Dir(), "StudMast", ""), (std::vector<std::string>{bob, bob}));
    // Two moved records and one the other student already had make three in each table, all under
    // the second SSN now.
    for (const char* table : {"AddrMast", "AsseMast", "ScorMast", "PlacMast"}) {
        auto rows = Records(Dir(), table, "");
        EXPECT_EQ(rows.size(), 3u) << table;
        for (const auto& r : rows)
            EXPECT_EQ(r.substr(0, 11), bob) << table;
    }
    EXPECT_EQ(Records(Dir(), "AsseTemp", ""), std::vector<std::string>{ann + "|L01"});

    // Back to a new SSN (no question): only the changed student record moves on; the
    // details follow it.
    EXPECT_TRUE(editor->ChangeSSN(annRec, "333-33-3333"));
    EXPECT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(Records(Dir(), "StudMast", ""), (std::vector<std::string>{bob, "333-33-3333"}));
    // The rows are sorted, and 222-22-2222 would come before 333-33-3333. The front row having the
    // new SSN means that no assessment is left under the old one, so the second student's own
    // moved too: after the merge the details can be told apart by nothing but the SSN.
    EXPECT_EQ(Records(Dir(), "AsseMast", "").front().substr(0, 11), "333-33-3333");
}

TEST_F(RecordEditorTest, DeletingAStudentTakesAllHisRecords) {
    const std::string ann = "111-11-1111", bob = "222-22-2222";
    const std::int64_t annRec = Add(Dir(), "StudTemp", Student(ann, "ADAMS", "ANN"));
    Add(Dir(), "StudTemp", Student(bob, "BROWN", "BOB"));
    // Two records of the deleted student in each detail table make sure that all matches go, not
    // just the first.
    for (const std::string& ssn : {ann, ann, bob}) {
        Add(Dir(), "AddrTemp", {{"SSN", S(ssn)}});
        Add(Dir(), "AsseTemp", {{"SSN", S(ssn)}, {"CODE", S("L01")}});
        Add(Dir(), "ScorTemp", {{"SSN", S(ssn)}, {"CODE", S("S01")}});
        Add(Dir(), "PlacTemp", Placement(ssn, "EA10", true, true));
    }
    auto editor = Open(EditorMode::Temporary);
    prompts.answers = {Button::No};
    EXPECT_FALSE(editor->DeleteStudent(annRec));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "Delete complete record for Soc. Sec. #: 111-11-1111");
    // After No the student is still there, so the question comes before anything is deleted.
    EXPECT_EQ(Records(Dir(), "StudTemp", "").size(), 2u);

    EXPECT_TRUE(editor->DeleteStudent(annRec));
    for (const char* table : {"StudTemp", "AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp"}) {
        auto rows = Records(Dir(), table, "");
        ASSERT_EQ(rows.size(), 1u) << table;
        EXPECT_EQ(rows[0].substr(0, 11), bob) << table;
    }
}

// The student table read by position: whatever order the blocks are asked in, each position
// holds the record a plain walk in tag order finds there, and positions, counts and
// searches agree with it.
TEST_F(RecordEditorTest, StudentRowsFollowTheTagOrder) {
    const int n = 700;  // a few blocks and a part
    std::mt19937 rng(7);
    {
        Table t(Dir(), "StudMast");
        t.Open();
        // One transaction covers all 700 records, so they are committed together and not one by
        // one.
        t.BeginTransaction();
        for (int i = 0; i < n; ++i) {
            t.Append();
            // The last four digits are the loop counter, so no two SSNs are equal whatever the
            // random parts give.
            t.SetString("SSN", fmt::format("{:03}-{:02}-{:04}", rng() % 1000, rng() % 100, i));
            // Names repeat, so records of one key follow each other in record order.
            t.SetString("LNAME", fmt::format("Name{:03}", rng() % 300));
            // Every fifth student has no first name, which gives keys ending in blanks for the
            // search check below.
            t.SetString("FNAME", i % 5 ? "Al" : "");
            t.Post();
        }
        t.Commit();
    }
    auto editor = Open(EditorMode::Master);
    StudentRows& rows = editor->Rows();
    for (const char* tag : {"NAME", "SSN"}) {
        rows.SetOrder(tag);
        // The expected order comes from a separate handle walking the same tag, so it does not
        // depend on the blocks kept by StudentRows.
        std::vector<std::int64_t> walk;
        std::vector<std::string> keys;
        {
            Table t(Dir(), "StudMast");
            t.Open();
            t.SetActiveTag(tag);
            for (t.First(); !t.Eof(); t.Next()) {
                walk.push_back(t.RecNo());
                // Builds the NAME key as the tag orders it: capitals, with the last name padded to
                // 31 characters and then the first name. The layout has to agree with SearchKey,
                // since the two are compared below.
                keys.push_back(std::string(tag) == "SSN"
                                   ? t.AsString("SSN")
                                   : store::ToUpper(store::PadRight(t.AsString("LNAME"), 31) +
                                                    t.AsString("FNAME")));
            }
        }
        ASSERT_EQ(rows.Count(), n);
        ASSERT_EQ(walk.size(), static_cast<size_t>(n));
        // Reached by walking, and by the engine skipping to the position.
        for (std::int64_t longWalk : {2048, 1}) {
            rows.SetLongWalk(longWalk);
            // Forgets the positions found with the previous limit; otherwise the second round
            // could answer from them and not test the skipping.
            rows.Reset();
            for (std::int64_t pos :
                 {std::int64_t{n - 1}, std::int64_t{350}, std::int64_t{0}, std::int64_t{130},
                  std::int64_t{n - 130}, std::int64_t{255}, std::int64_t{256}, std::int64_t{601}}) {
                EXPECT_EQ(rows.RecNoAt(pos), walk[static_cast<size_t>(pos)])
                    << tag << " " << pos << " " << longWalk;
                // The direct way to a position has to agree with the one through the blocks.
                EXPECT_EQ(rows.RecNoByOffset(pos), walk[static_cast<size_t>(pos)]) << tag;
            }
        }
        rows.SetLongWalk(2048);
        // Positions run from 0 to Count less one, so the row at n does not exist and gives a null
        // pointer.
        EXPECT_EQ(rows.At(n), nullptr);
        for (int k = 0; k < 40; ++k) {
            auto pos = static_cast<size_t>(rng() % n);
            rows.Reset();  // no position known but the one asked for
            // PositionOf is the reverse of RecNoAt, and the next line goes back from the position
            // to the record number.
            EXPECT_EQ(rows.PositionOf(walk[pos]), static_cast<std::int64_t>(pos)) << tag;
            EXPECT_EQ(rows.RecNoAt(static_cast<std::int64_t>(pos)), walk[pos]) << tag;
        }
        // A search lands on the first key at or after the text typed.
        for (int k = 0; k < 20; ++k) {
            // The text is cut from an existing key, five characters of an SSN or six of a name, so
            // at least one key is at or after it and the expected row is within the table.
            std::string typed = keys[rng() % n].substr(0, std::string(tag) == "SSN" ? 5 : 6);
            std::string key = intake::SearchKey(tag, typed);
            auto first = std::find_if(keys.begin(), keys.end(), [&](const std::string& s) {
                std::string t = s;
                // Trailing blanks are cut before comparing, as a key without a first name is
                // padded to 31 characters.
                t.erase(t.find_last_not_of(' ') + 1);
                return t >= key;
            });
            rows.Reset();
            std::int64_t pos = rows.Seek(typed);
            EXPECT_EQ(pos, first - keys.begin()) << tag << " " << typed;
            EXPECT_EQ(rows.RecNoAt(pos), walk[static_cast<size_t>(pos)]) << tag << " " << typed;
        }
        // A text after all keys lands on the last row and an empty one on the first, so in a table
        // with records these searches still give a row.
        EXPECT_EQ(rows.Seek("~~~~"), n - 1);
        EXPECT_EQ(rows.Seek(""), 0);
    }
}

// A table another program holds: after the retries the user gives up and the editor stops
// (its window then ends the program).
TEST_F(RecordEditorTest, ATableThatWillNotOpenEndsTheProgram) {
    Table held(Dir(), "ScorMast");
    held.SetExclusive(true);
    held.Open();
    prompts.answers = {Button::Cancel};
    // Built directly and not with the Open helper, because the exception has to come from the
    // editor's own Open call.
    RecordEditor editor(state, prompts, EditorMode::Master);
    EXPECT_THROW(editor.Open(), store::GaveUpOpening);
    // The retry question comes first and the notice that the program ends second, both before the
    // exception leaves Open.
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_NE(prompts.shown[0].text.find("Unable to open Table: "), std::string::npos);
    EXPECT_NE(prompts.shown[0].text.find("ScorMast.ADT."), std::string::npos);
    EXPECT_EQ(prompts.shown[1].text, "Cancelled.  The program will be terminated.");
    // The temporary tables are free.
    prompts.shown.clear();
    // ScorMast is still held here. That this editor opens without a message shows that each mode
    // opens only its own tables.
    RecordEditor temp(state, prompts, EditorMode::Temporary);
    temp.Open();
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(RecordEditorTest, StudentRowsOfAnEmptyTable) {
    auto editor = Open(EditorMode::Temporary);
    StudentRows& rows = editor->Rows();
    EXPECT_EQ(rows.Count(), 0);
    EXPECT_EQ(rows.At(0), nullptr);
    // Without records there is no last row to fall back on, so a search gives -1, as does asking
    // for the position of a record that is not there.
    EXPECT_EQ(rows.Seek("SMITH"), -1);
    EXPECT_EQ(rows.PositionOf(1), -1);
}

}  // namespace
}  // namespace ardmark::test
