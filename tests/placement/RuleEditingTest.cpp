// Editing placement rules as the three nested dialogs do: sequences, levels and criteria,
// straight on the tables of a period's set-up directory.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "model/DatabaseBuild.h"
#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "placement/CriterionChecks.h"
#include "placement/RuleEditing.h"
#include "placement/RulesFile.h"
#include "placement/SequenceReport.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::placement;
using ardmark::test::ScriptedPrompts;
using store::Table;
namespace fs = std::filesystem;

namespace {

// A data root with testing period 5 and its catalogue.
class RuleEditingTest : public ::testing::Test {
protected:
    // The order matters: the period can only be added to a data root that has been built, and its
    // set-up directory and catalogue exist only once the period does. AddPeriod answers with an
    // empty string when it succeeds. A failed ASSERT here keeps the test body from running, so no
    // test goes on with an empty catalogue.
    void SetUp() override {
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        ASSERT_EQ(periods::AddPeriod(ctx, {5, "Spring", "01/01/2026", "06/30/2026", ""}), "");
        setup = store::PeriodSetupDir(root.path(), 5);
        catalogue = LoadCatalogue(root.path(), prompts, 5);
    }

    // A criterion on "Correct on VOLRA-1 (L01)".
    static CriterionInput Correct(const std::string& relation, const std::string& value,
                                  const std::string& connect) {
        // "None" stands for no bracket, before and after the condition. The two empty strings
        // after the value are the second value and the first list response, which a plain
        // comparison of a number does not use. The weight 1 turns up in the SQL as "1.0 *".
        return {"None", "Correct on VOLRA-1 (L01)", 1, relation, value, "", "", "", "None",
                connect};
    }

    // Gives one text per criterion, its order number and its first value, in the order
    // ReadCriteria returns them. Comparing the whole list therefore checks the numbering and the
    // sorting at once: "2 3" means that the criterion with value 3 stands second.
    std::vector<std::string> Conditions(const std::string& code) {
        std::vector<std::string> out;
        auto stored = ReadCriteria(setup, code, prompts);
        out.reserve(stored.size());
        for (const auto& c : stored)
            out.push_back(std::to_string(c.row.order) + " " + c.row.value1);
        return out;
    }

    // Works for PlacLevl and PlacCrit alike, as both have a CODE column. The set folds repeated
    // codes into one, so it tells which levels have rows but not how many rows they have.
    std::set<std::string> Codes(const char* table) {
        Table t(setup, table);
        t.Open();
        std::set<std::string> out;
        for (t.First(); !t.Eof(); t.Next())
            out.insert(t.AsString("CODE"));
        return out;
    }

    // Levels 01 to 05 of EA with one criterion each on a column of its own (subscores), and
    // level 01 of EB on the correct answers.
    void TwoSequences() {
        // A sequence code is the subject's letter and the sequence's letter, here EA and EB. A
        // level code adds two digits, as in EA03, and that text is what ties criteria to their
        // level.
        AddSequence(setup, "English", "A", "ESL WRITING", prompts);
        AddSequence(setup, "English", "B", "ESL READING", prompts);
        SequenceKey ea{"English", "A", "ESL WRITING"}, eb{"English", "B", "ESL READING"};
        for (int n = 1; n <= 5; ++n) {
            std::string level = "0" + std::to_string(n);
            AddLevel(setup, ea, level, {}, prompts);
            // The values run from 10 to 50. Replacing the variable gives the criteria of EA five
            // different columns, none of them shared with EB, so a delete of EA has columns to
            // drop from PCRITTMP.
            CriterionInput in = Correct(">=", std::to_string(n * 10), "END");
            in.variable = "Subscore " + std::to_string(n) + " on VOLRA-1 (L01)";
            AddCriterion(setup, "EA" + level, in, catalogue, prompts);
        }
        AddLevel(setup, eb, "01", {}, prompts);
        AddCriterion(setup, "EB01", Correct(">", "3", "END"), catalogue, prompts);
        // Run once the criteria of both sequences are stored, because the columns of PCRITTMP
        // follow from the variables they use.
        RebuildCriterionTable(setup, prompts);
    }

    std::int64_t RecNoOf(const std::string& code) {
        auto stored = ReadSequences(setup, prompts);
        for (const auto& s : stored)
            if (s.row.seqCode == code) return s.recNo;
        return 0;
    }

    test::TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};
    fs::path setup;
    std::vector<Variable> catalogue;
};

TEST_F(RuleEditingTest, SequencesAddRenameAndDeleteWithTheirLevelsAndCriteria) {
    TwoSequences();
    auto seqs = ReadSequences(setup, prompts);
    ASSERT_EQ(seqs.size(), 2u);
    EXPECT_EQ(seqs[0].row.seqCode, "EA");
    EXPECT_EQ(seqs[1].row.name, "ESL READING");

    // A rename leaves the name the levels were given.
    RenameSequence(setup, seqs[0].recNo, "COMPOSITION", prompts);
    EXPECT_EQ(ReadSequences(setup, prompts)[0].row.name, "COMPOSITION");
    EXPECT_EQ(ReadLevels(setup, "EA", prompts)[0].row.subjectName, "ESL WRITING");

    // The record number was read before the rename and is used again here, so a rename has to
    // leave the row where it is.
    EXPECT_EQ(DeleteSequenceQuestion(setup, seqs[0].recNo, prompts), "Delete Placement Sequence?");
    auto done = DeleteSequence(setup, seqs[0].recNo, prompts);
    EXPECT_TRUE(done.levelsRemoved);
    // The counts cover what went along with the sequence: five levels with one criterion each.
    // EB's level and criterion are not in them.
    EXPECT_EQ(done.levels, 5);
    EXPECT_EQ(done.criteria, 5);
    EXPECT_EQ(Codes("PlacLevl"), (std::set<std::string>{"EB01"}));
    EXPECT_EQ(Codes("PlacCrit"), (std::set<std::string>{"EB01"}));
    // PCRITTMP keeps only the column EB still uses.
    Table tmp(setup, "PCRITTMP");
    tmp.Open();
    // The five subscore columns went with EA's criteria. An exact count is needed, since a column
    // left behind would not disturb the check of the first one.
    ASSERT_EQ(tmp.Fields().size(), 1u);
    EXPECT_EQ(tmp.Fields()[0].name, "L01_CORRECT");

    // A subject that is not offered is refused with an exception, whereas a name that is too long
    // is accepted and cut to its first 20 characters.
    EXPECT_THROW(AddSequence(setup, "History", "A", "X", prompts), std::runtime_error);
    AddSequence(setup, "Math", "D", "A NAME LONGER THAN TWENTY", prompts);
    EXPECT_EQ(ReadSequences(setup, prompts).back().row.name, "A NAME LONGER THAN T");
}

// Two rows may share a code, and the levels belong to the code: deleting one row leaves them
// to the other, and says so before.
TEST_F(RuleEditingTest, DeletingOneOfTwoRowsOfACodeKeepsTheLevels) {
    // The extra row added next repeats the code EA under another name, so two records lay claim to
    // the same five levels.
    TwoSequences();
    AddSequence(setup, "English", "A", "SECOND EA", prompts);
    auto seqs = ReadSequences(setup, prompts);
    std::vector<std::int64_t> ea;
    for (const auto& s : seqs)
        if (s.row.seqCode == "EA") ea.push_back(s.recNo);
    ASSERT_EQ(ea.size(), 2u);
    auto question = DeleteSequenceQuestion(setup, ea[0], prompts);
    EXPECT_EQ(question, std::string("Delete Placement Sequence?") + kLineBreak +
                            "Another sequence has the code EA: the levels stay with it.");
    // Both record numbers were read before this delete, and the second is used after it. A delete
    // must therefore not renumber the rows that remain.
    auto first = DeleteSequence(setup, ea[0], prompts);
    EXPECT_FALSE(first.levelsRemoved);
    EXPECT_EQ(ReadLevels(setup, "EA", prompts).size(), 5u);
    EXPECT_EQ(ReadCriteria(setup, "EA03", prompts).size(), 1u);
    // The last row of the code takes its levels with it.
    auto second = DeleteSequence(setup, ea[1], prompts);
    EXPECT_TRUE(second.levelsRemoved);
    EXPECT_TRUE(ReadLevels(setup, "EA", prompts).empty());
    EXPECT_EQ(Codes("PlacLevl"), (std::set<std::string>{"EB01"}));
}

TEST_F(RuleEditingTest, LevelsOfferedShownAndLimited) {
    SequenceKey ea{"English", "A", "ESL WRITE"};  // nine characters
    // Name and placement line share 55 characters: 9 leave 46 for the line, and 20 leave 35.
    EXPECT_EQ(PlacementLineLimit(ea.name), 46u);
    EXPECT_EQ(PlacementLineLimit("TWENTY CHARACTERS OK"), 35u);
    EXPECT_EQ(LevelShown("05"), "0.5");
    // The texts are the placement line, the comment and the message. The 60 characters of the
    // first are cut to the 46 that the nine-character name leaves.
    AddLevel(setup, ea, "05", {std::string(60, 'x'), "second line", "Take ENG 5."}, prompts);
    AddLevel(setup, ea, "10", {}, prompts);
    auto levels = ReadLevels(setup, "EA", prompts);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].row.code, "EA05");
    EXPECT_EQ(levels[0].row.placement, std::string(46, 'x'));
    EXPECT_EQ(levels[0].row.subjectName, "ESL WRITE");
    EXPECT_EQ(levels[0].row.message, "Take ENG 5.");
    {
        Table lev(setup, "PlacLevl");
        lev.Open();
        lev.First();
        // The call that added the level named neither of these columns, so AddLevel has to fill
        // them itself.
        EXPECT_EQ(lev.AsInteger("PRN_PLAC"), 50);
        EXPECT_EQ(lev.AsInteger("LOOK_PLAC"), 50);
    }
    auto free = FreeLevels(levels);
    // There are 100 levels, 00 to 99, and two are taken. They are offered in the form LevelShown
    // gives, so the search below is for "0.5" and not for "05".
    EXPECT_EQ(free.size(), 98u);
    EXPECT_EQ(free.front(), "0.0");
    EXPECT_EQ(std::count(free.begin(), free.end(), "0.5"), 0);
    // The first refusal is for a level that exists already, the second for one that is not two
    // digits long. "5" would give the code EA5, which a comparison with EA05 does not catch.
    EXPECT_THROW(AddLevel(setup, ea, "05", {}, prompts), std::runtime_error);
    EXPECT_THROW(AddLevel(setup, ea, "5", {}, prompts), std::runtime_error);

    ModifyLevel(setup, levels[1].recNo, ea.name, {"line 1", "line 2", "msg"}, prompts);
    EXPECT_EQ(ReadLevels(setup, "EA", prompts)[1].row.comment, "line 2");

    // Every level taken: nothing left to offer.
    std::vector<StoredLevel> all;
    // Only the level itself is filled in, written with two digits as in "07". FreeLevels has to
    // work from that field alone, without the code or the record number.
    for (int n = 0; n <= 99; ++n)
        all.push_back({0, {"", "", "", fmt::format("{:02}", n), "", "", "", ""}});
    EXPECT_TRUE(FreeLevels(all).empty());

    AddCriterion(setup, "EA05", Correct("=", "1", "END"), catalogue, prompts);
    // The criterion is found through the code EA05 and goes with its level. EA10 has no criteria,
    // so PlacCrit ends up empty while PlacLevl keeps one row.
    DeleteLevel(setup, levels[0].recNo, prompts);
    EXPECT_EQ(Codes("PlacLevl"), (std::set<std::string>{"EA10"}));
    EXPECT_TRUE(Codes("PlacCrit").empty());
}

TEST_F(RuleEditingTest, CriteriaKeepTheirOrderThroughDeletesAndMoves) {
    AddLevel(setup, {"Math", "A", "MATH"}, "01", {}, prompts);
    std::vector<std::int64_t> rec;
    // AddCriterion returns the record number of the new row. rec[i] therefore goes on naming the
    // criterion with value i + 1 whatever place it moves to.
    for (const char* v : {"1", "2", "3", "4"})
        rec.push_back(AddCriterion(setup, "MA01", Correct(">", v, "AND"), catalogue, prompts));
    EXPECT_EQ(Conditions("MA01"), (std::vector<std::string>{"1 1", "2 2", "3 3", "4 4"}));

    // The orders after the gap close up: values 3 and 4 go from places 3 and 4 to places 2 and 3.
    // Without that, a move by one could land on a place nobody holds.
    DeleteCriterion(setup, rec[1], prompts);  // the second of four
    EXPECT_EQ(Conditions("MA01"), (std::vector<std::string>{"1 1", "2 3", "3 4"}));

    MoveCriterion(setup, rec[0], -1, prompts);  // the first stays first
    MoveCriterion(setup, rec[3], +1, prompts);  // the last stays last
    EXPECT_EQ(Conditions("MA01"), (std::vector<std::string>{"1 1", "2 3", "3 4"}));
    // A move swaps two neighbours. Value 4 goes from place 3 to place 2 and value 3 takes the
    // place it left; then value 1 changes places with value 4 in the same way.
    MoveCriterion(setup, rec[3], -1, prompts);
    EXPECT_EQ(Conditions("MA01"), (std::vector<std::string>{"1 1", "2 4", "3 3"}));
    MoveCriterion(setup, rec[0], +1, prompts);
    EXPECT_EQ(Conditions("MA01"), (std::vector<std::string>{"1 4", "2 1", "3 3"}));

    // A new criterion goes after the highest.
    rec.push_back(AddCriterion(setup, "MA01", Correct(">", "5", "END"), catalogue, prompts));
    EXPECT_EQ(Conditions("MA01").back(), "4 5");

    // Modifying composes the row again and keeps its place.
    ModifyCriterion(setup, rec[2], Correct("<", "9", "OR"), catalogue, prompts);
    auto rows = ReadCriteria(setup, "MA01", prompts);
    EXPECT_EQ(rows[2].row.order, 3);
    // The stored condition holds the connector too, so changing AND to OR has to rewrite this text
    // along with the value and the relation.
    EXPECT_EQ(rows[2].row.sqlCond, "(1.0 * L01_CORRECT) < 9 OR");
}

TEST_F(RuleEditingTest, CheckLogicAndShowSql) {
    SequenceKey ea{"English", "A", "ESL"};
    AddLevel(setup, ea, "01", {}, prompts);
    AddLevel(setup, ea, "02", {}, prompts);
    AddLevel(setup, ea, "03", {}, prompts);
    // EA01 gets a single criterion that ends in AND with nothing to follow. EA02 starts with the
    // same criterion but has a second one that ends in END, and EA03 stays without criteria.
    AddCriterion(setup, "EA01", Correct(">=", "40", "AND"), catalogue, prompts);
    AddCriterion(setup, "EA02", Correct(">=", "40", "AND"), catalogue, prompts);
    AddCriterion(setup, "EA02", {"None", "Q6: Sex", 1, "=", "", "", "2: Female", "", "None", "END"},
                 catalogue, prompts);
    struct Case {
        const char* code;
        BoxKind kind;
        const char* text;
    };
    const Case cases[] = {{"EA01", BoxKind::Error, "Criteria are illogical."},
                          {"EA02", BoxKind::Confirmation, "Criteria are logical."},
                          {"EA03", BoxKind::Information, "Unconditional."}};
    for (const auto& c : cases) {
        auto v = CheckLevelLogic(setup, c.code, prompts);
        EXPECT_EQ(v.kind, c.kind) << c.code;
        EXPECT_EQ(v.text, c.text) << c.code;
    }
    // The stored conditions follow one another on lines of their own, in their order. END adds
    // nothing to the text, and of the response "2: Female" only the 2 before the colon is
    // compared, in quotes because the column holds characters.
    EXPECT_EQ(ShowLevelSql(setup, "EA02", prompts).text,
              "SELECT * FROM PCRITTMP\nWHERE\n(1.0 * L01_CORRECT) >= 40 AND\nQ6 = '2'");
    EXPECT_EQ(ShowLevelSql(setup, "EA03", prompts).text, "Unconditional.");
}

// Values become part of SQL: only digits and the question's own responses get into a row.
TEST_F(RuleEditingTest, ValuesThatAreNotOfferedNeverReachTheTable) {
    AddLevel(setup, {"English", "A", "ESL"}, "01", {}, prompts);
    // Each row breaks a rule of its own: a value that is not a number, a number with too many
    // digits, an unknown relation, a response the question does not have, an arithmetic connector
    // on a list question, an unknown bracket, and a variable missing from the catalogue.
    const CriterionInput bad[] = {
        Correct(">=", "1 OR 1=1", "END"),
        Correct(">=", "12345", "END"),
        Correct("LIKE", "1", "END"),
        {"None", "Q6: Sex", 1, "=", "", "", "2' OR '1'='1", "", "None", "END"},
        {"None", "Q6: Sex", 1, "", "", "", "", "", "None", "+"},
        {"(; DROP", "Correct on VOLRA-1 (L01)", 1, "=", "1", "", "", "", "None", "END"},
        {"None", "No such variable", 1, "=", "1", "", "", "", "None", "END"},
    };
    for (const auto& in : bad)
        EXPECT_THROW(AddCriterion(setup, "EA01", in, catalogue, prompts), std::runtime_error)
            << in.value1 << in.valueStr1 << in.open;
    // The refusal has to come before anything is stored. An exception thrown after the row was
    // added would pass the loop above but fail here.
    EXPECT_TRUE(ReadCriteria(setup, "EA01", prompts).empty());
}

TEST_F(RuleEditingTest, ATableHeldByAnotherWorkstationEndsTheEditWhenTheUserGivesUp) {
    AddLevel(setup, {"English", "A", "ESL"}, "01", {}, prompts);
    Table held(setup, "PlacCrit");
    // Exclusive use is asked for before Open, since it is the opening that claims the table. From
    // then on the edits cannot open PlacCrit.
    held.SetExclusive(true);
    held.Open();
    // Each refused opening uses up an answer, so the list is filled again before the next edit.
    prompts.answers = {Button::Cancel};
    EXPECT_THROW(AddCriterion(setup, "EA01", Correct("=", "1", "END"), catalogue, prompts),
                 store::GaveUpOpening);
    // At least two boxes are shown: the failed opening, which the user cancels, and the farewell.
    // Only the first and the last are compared, which leaves room for others between them.
    ASSERT_GE(prompts.shown.size(), 2u);
    EXPECT_NE(prompts.shown[0].text.find("Unable to open Table:"), std::string::npos);
    EXPECT_EQ(prompts.shown.back().text, "Cancelled.  The program will be terminated.");
    // Deleting a level gives up on its criteria before the level goes.
    const auto levels = ReadLevels(setup, "EA", prompts);
    ASSERT_EQ(levels.size(), 1u);
    prompts.answers = {Button::Cancel};
    EXPECT_THROW(DeleteLevel(setup, levels[0].recNo, prompts), store::GaveUpOpening);
    // Deleting the sequence gives up before the sequence goes, so its level keeps it.
    AddSequence(setup, "English", "A", "ESL WRITING", prompts);
    const auto seqs = ReadSequences(setup, prompts);
    ASSERT_EQ(seqs.size(), 1u);
    prompts.answers = {Button::Cancel};
    EXPECT_THROW(DeleteSequence(setup, seqs[0].recNo, prompts), store::GaveUpOpening);
    // The lock has to go before the checks, because ReadCriteria opens PlacCrit as well. What
    // follows shows that none of the three abandoned edits left half its work behind.
    held.Close();
    EXPECT_TRUE(ReadCriteria(setup, "EA01", prompts).empty());
    EXPECT_EQ(ReadLevels(setup, "EA", prompts).size(), 1u);
    EXPECT_EQ(ReadSequences(setup, prompts).size(), 1u);
}

// The criterion dialog's enabling, case by case.
TEST(CriterionChecks, EnablingFollowsVariableRelationAndConnector) {
    Variable numeric{"Correct on VOLRA-1 (L01)", "L01_CORRECT", VarKind::N, "", false, {}};
    Variable list{"Q6: Sex", "Q6", VarKind::C, "", true, {"1: Male", "2: Female"}};
    struct Case {
        const Variable* v;
        const char* relation;
        const char* connect;
        bool weight, listShown, relationOn, closeOn, value1On, value2On;
        std::size_t connectors;
    };
    // An arithmetic connector such as "+" carries a numeric sum on into the next row, so the
    // relation, the closing bracket and both values are off in this one. "between" alone turns on
    // the second value. A list question has no weight and offers three connectors instead of
    // seven. No variable at all is treated like a numeric one.
    const Case cases[] = {
        {&numeric, "=", "END", true, false, true, true, true, false, 7},
        {&numeric, "between", "AND", true, false, true, true, true, true, 7},
        {&numeric, "between", "+", true, false, false, false, false, false, 7},
        {&numeric, "", "*", true, false, false, false, false, false, 7},
        {&list, "=", "OR", false, true, true, true, true, false, 3},
        {&list, "between", "END", false, true, true, true, true, true, 3},
        // A connector left from a numeric variable that the list does not hold.
        {&list, "between", "+", false, true, true, true, true, true, 3},
        {nullptr, "", "", true, false, true, true, true, false, 7},
    };
    for (const auto& c : cases) {
        auto e = EnablingFor(c.v, c.relation, c.connect);
        std::string at =
            std::string(c.v ? c.v->display : "none") + " " + c.relation + " " + c.connect;
        EXPECT_EQ(e.weightEnabled, c.weight) << at;
        EXPECT_EQ(e.listValuesShown, c.listShown) << at;
        EXPECT_EQ(e.relationEnabled, c.relationOn) << at;
        EXPECT_EQ(e.closeEnabled, c.closeOn) << at;
        EXPECT_EQ(e.value1Enabled, c.value1On) << at;
        EXPECT_EQ(e.value2Enabled, c.value2On) << at;
        EXPECT_EQ(e.connectors.size(), c.connectors) << at;
    }
    // A connector the new list lacks becomes empty, not the first entry, so the user has to choose
    // again.
    EXPECT_EQ(KeptConnector("+", {"END", "AND", "OR"}), "");
    EXPECT_EQ(KeptConnector("OR", {"END", "AND", "OR"}), "OR");
}

}  // namespace
