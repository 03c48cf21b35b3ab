/*
 * Checks the way of a placement rule from its description to the placements it gives.
 * ComposeCriterion turns a criterion into display text and SQL with the help of a catalogue of
 * variables; ParseRulesJson, WriteRules and ReadRules carry whole rule sets between JSON and the
 * setup tables; EvaluatePlacements applies them to students and writes the placement table. The
 * fixture builds a data root with one testing period, and LoadRules must come before an
 * evaluation, as it also makes the criterion table anew. Two tests hold the fast evaluation
 * against the literal one, and one kills a process in the middle of writing rules.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <random>
#include <set>
#include <tuple>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "placement/Catalogue.h"
#include "placement/Evaluate.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::placement;
using ardmark::test::ScriptedPrompts;
using store::Date;
using store::Table;
namespace fs = std::filesystem;

namespace {

// A catalogue made without a database: one test, one screening score and three questions, which
// cover a question with typed values (Q4), one with a list of answers (Q6) and one whose text has
// to be shortened (Q7).
std::vector<Variable> SmallCatalogue() {
    std::vector<store::QuestionRow> q;
    // Response number 0 makes the row the question itself; higher numbers are its answers. The
    // question number is given apart from the id because the row has a field for each.
    auto add = [&](std::string id, int qNo, int rNo, int noQLines, int qLineNo, std::string text) {
        store::QuestionRow r;
        r.qId = std::move(id);
        r.qNo = qNo;
        r.rNo = rNo;
        r.noQLines = noQLines;
        r.qLineNo = qLineNo;
        r.text = std::move(text);
        r.ask = true;
        q.push_back(r);
    };
    add("Q4", 4, 0, 0, 0, "Language group");
    add("Q6", 6, 0, 0, 0, "Sex");
    add("Q6", 6, 1, 0, 1, "Male");
    add("Q6", 6, 2, 0, 1, "Female");
    add("Q6", 6, 3, 0, 1, "Omit");
    // Its 30th character is a blank.
    add("Q7", 7, 0, 0, 0, "What is the highest grade you completed?");
    return BuildCatalogue({{"L01", "VOLRA-1"}, {"S01", "Scr 1"}}, q);
}

// Compares both results letter by letter, blanks included, since the condition is text that users
// see and the SQL is what the engine runs.
TEST(Criteria, ComposedExactlyAsTheDialogDoes) {
    auto cat = SmallCatalogue();
    struct Case {
        // Begins with the opening parentheses, the variable, the weight and the relation; ends
        // with the closing parentheses and the connector. "None" means no parenthesis, and END
        // closes the level and adds nothing to the SQL.
        CriterionInput in;
        const char* condition;
        const char* sql;
    };
    // Test results are multiplied by the weight and compared as numbers; answers to questions are
    // compared as quoted text without a weight. "between" becomes two comparisons in parentheses
    // of their own, so that a neighbouring OR cannot split them. "+" has no relation: the sum goes
    // on in the next criterion. From "2: Female" the part before the colon is used, giving Q6 =
    // '2'.
    const Case cases[] = {
        {{"(", "Correct on VOLRA-1 (L01)", 1, ">=", "40", "", "", "", "None", "AND"},
         "( 1.0 * Correct on VOLRA-1 (L01)  >=  40  AND",
         "((1.0 * L01_CORRECT) >= 40 AND"},
        {{"None", "Q6: Sex", 1, "=", "", "", "2: Female", "", ")", "END"},
         " Q6: Sex  =  2 )  END",
         "Q6 = '2')"},
        {{"None", "Correct on VOLRA-1 (L01)", 1, "between", "30", "44", "", "", "None", "OR"},
         " 1.0 * Correct on VOLRA-1 (L01)  between  30 and 44  OR",
         "((1.0 * L01_CORRECT) >= 30 AND (1.0 * L01_CORRECT)<=44) OR"},
        {{"None", "Value of Scr 1 (S01)", 0.5, "", "", "", "", "", "None", "+"},
         " 0.5 * Value of Scr 1 (S01)  +",
         "(0.5 * S01) +"},
        {{"None", "Q4: Language group", 1, "between", "10", "19", "", "", "None", "END"},
         " Q4: Language group  between  10 and 19  END",
         "(Q4 >= '10' AND Q4<='19')"},
        {{"((", "Value of Scr 1 (S01)", 2, "<", "7", "", "", "", "))", "END"},
         "(( 2.0 * Value of Scr 1 (S01)  <  7 ))  END",
         "(((2.0 * S01) < 7))"},
    };
    for (const auto& c : cases) {
        auto out = ComposeCriterion(c.in, cat);
        // Checked before use, because a variable that is not in the catalogue gives an empty
        // result.
        ASSERT_TRUE(out) << c.sql;
        EXPECT_EQ(out->condition, c.condition);
        EXPECT_EQ(out->sqlCond, c.sql);
    }
    auto q6 =
        ComposeCriterion({"None", "Q6: Sex", 1, "=", "", "", "0: Omit", "", "None", "END"}, cat);
    EXPECT_EQ(q6->value1, "0");
    // A field definition of name, type, length and decimals: the column that the criterion table
    // needs for this variable.
    EXPECT_EQ(q6->varField, "Q6,C,1,0");
    // Weights keep their decimals, and a whole number still shows one, so 2 becomes "2.0".
    EXPECT_EQ(WeightText(0.25), "0.25");
    EXPECT_EQ(WeightText(2), "2.0");
    // No test L09 is in the catalogue. The answer is an empty result and not an exception, so
    // callers must look before they use it.
    EXPECT_FALSE(
        ComposeCriterion({"None", "Gone (L09)", 1, "=", "1", "", "", "", "None", "END"}, cat));
}

TEST(Criteria, CatalogueOrderAndKinds) {
    auto cat = SmallCatalogue();
    // Thirteen entries for the test L01, then one for the screening score and one for each of the
    // three questions. The positions used below follow: 0 to 12 for L01, 13 for S01, 14 to 16 for
    // the questions.
    ASSERT_EQ(cat.size(), 1u + 1u + 1u + 10u + 1u + 3u);
    EXPECT_EQ(cat[0].display, "Correct on VOLRA-1 (L01)");
    EXPECT_EQ(cat[1].column, "L01_ATTEMPT");
    EXPECT_EQ(cat[3].column, "L01_SS1");
    EXPECT_EQ(cat[13].display, "Value of Scr 1 (S01)");
    EXPECT_EQ(cat[14].kind, VarKind::D);
    EXPECT_EQ(cat[14].definition, "Q4,C,2,0");
    // Q4 has no answer rows, so its values are typed in; Q6 has them and offers a list.
    EXPECT_FALSE(cat[14].answerList);
    EXPECT_TRUE(cat[15].answerList);
    // "Omit" was added as answer 3 but is listed with the value 0, so an omitted answer is
    // compared with '0'.
    EXPECT_EQ(cat[15].responses, (std::vector<std::string>{"1: Male", "2: Female", "0: Omit"}));
    // The short text without its trailing blank, so the stored VARIABLE finds it again.
    EXPECT_EQ(cat[16].display, "Q7: What is the highest grade you");
    // Looks the question up by its shortened name, as a stored rule would. A blank left at the end
    // would make this lookup miss.
    auto q7 = ComposeCriterion(
        {"None", "Q7: What is the highest grade you", 1, "=", "3", "", "", "", "None", "END"}, cat);
    ASSERT_TRUE(q7);
    EXPECT_EQ(q7->condition, " Q7: What is the highest grade you  =  3  END");
    EXPECT_EQ(BuildCatalogue({}, {}).size(), 0u);
}

// A data root with testing period 5 current, and helpers to add records.
class PlacementTest : public ::testing::Test {
protected:
    // The order matters: the build makes the tables, AddPeriod adds period 5 with its directories,
    // the ini file makes it the current one, and the catalogue is loaded last from what is then in
    // place.
    void SetUp() override {
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        // An empty text means success; otherwise AddPeriod returns the reason why the period was
        // not added.
        ASSERT_EQ(periods::AddPeriod(ctx, {5, "Spring", "01/01/2026", "06/30/2026", ""}), "");
        store::IniFile ini(root / "ARDMARK.ini");
        ini.WriteString(store::inikeys::CurrentNumber, "5");
        ini.Save();
        // These paths can be set only here, once the period exists. The helpers below rely on
        // them.
        data = store::PeriodDataDir(root.path(), 5);
        setup = store::PeriodSetupDir(root.path(), 5);
        catalogue = LoadCatalogue(root.path(), prompts);
    }

    // Parsing comes first and throws on bad rules, so nothing is written then. The criterion table
    // has one column for each variable in use, so it has to be made again whenever the rules
    // change.
    void LoadRules(const std::string& json) {
        auto rules = ParseRulesJson(json, catalogue);
        WriteRules(setup, rules, prompts);
        RebuildCriterionTable(setup, prompts);
    }

    // Adds a record on each call without looking for an earlier one, so two calls give a student
    // two rows of the same test. The suffix chooses between the Temp and the Mast table. The table
    // closes at the end of the call and is free for the evaluation.
    void Assessment(const std::string& suffix, const std::string& ssn, const std::string& code,
                    int correct, int attempt, const std::string& date = "03/01/2026") {
        Table t(data, "Asse" + suffix);
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("CODE", code);
        t.SetString("DATE", date);
        t.SetInteger("CORRECT", correct);
        t.SetInteger("ATTEMPT", attempt);
        t.Post();
    }

    // The sex is given as the value of an answer, "1" or "2", as in the question's list, and not
    // as a word.
    void Student(const std::string& suffix, const std::string& ssn, const std::string& sex,
                 const std::string& lang = "") {
        Table t(data, "Stud" + suffix);
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("SEX", sex);
        t.SetString("LANGGROUP", lang);
        t.Post();
    }

    // Each placement becomes one text, such as "111-11-1111 EA05 03/01/2026 H", with the H for a
    // marked record. Being a set, it ignores the order of the records and would fold equal ones,
    // so tests that care about the number also check the count the evaluation returns.
    std::set<std::string> Placements(const std::string& table) {
        Table t(data, table);
        t.Open();
        std::set<std::string> out;
        for (t.First(); !t.Eof(); t.Next())
            out.insert(t.AsString("SSN") + " " + t.AsString("CODE") + " " + t.AsString("DATE") +
                       (t.AsBoolean("DUPLICATE") ? " H" : ""));
        return out;
    }

    // Reads data and setup when it is called, so it can be used only after SetUp has filled them.
    EvaluationOptions Temporary() { return {data, setup, false, true, false, {}}; }

    test::TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock{Date(2026, 12, 15)};
    fs::path data, setup;
    std::vector<Variable> catalogue;
};

// English has the levels 02 from 10 correct and 05 from 40; level 07 has no criteria and places
// nobody. Math 01 asks for more than 45 attempted or a female student, so it can be reached
// without a test. The parentheses open in the first criterion and close in the second.
const char* kTwoSequences = R"js({"sequences": [
  {"subject": "English", "sequence": "A", "name": "ESL WRITING", "levels": [
    {"level": "02", "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "10", "connect": "END"}]},
    {"level": "05", "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "40", "connect": "END"}]},
    {"level": "07"}]},
  {"subject": "Math", "sequence": "A", "name": "MATH", "levels": [
    {"level": "01", "criteria": [
      {"open": "(", "variable": "Attempted on VOLRA-1 (L01)", "relation": ">", "value1": "45", "connect": "OR"},
      {"variable": "Q6: Sex", "relation": "=", "response1": "2: Female", "close": ")", "connect": "END"}]}]}]})js";

// Also shows that a second evaluation adds nothing for a date that already has the placement.
TEST_F(PlacementTest, HighestLevelOfEachSequenceIsWrittenOncePerDate) {
    LoadRules(kTwoSequences);
    EXPECT_TRUE(Table::Exists(setup, "PCRITTMP"));
    // Two rows of the same test: the columns take 45 and 50.
    Assessment("Temp", "111-11-1111", "L01", 40, 50);
    // With 45 correct the first student passes both English levels and gets the higher one, EA05;
    // 50 attempted is above 45 and gives MA01. The second has 12 correct, enough for 10 but not
    // for 40, and 20 attempted is too few for Math.
    Assessment("Temp", "111-11-1111", "L01", 45, 48);
    Assessment("Temp", "222-22-2222", "L01", 12, 20);  // EA02 only; no student record
    Student("Temp", "333-33-3333", "2");               // female, no tests: MA01
    Assessment("Temp", "444-44-4444", "L01", 0, 0);    // 0 stays empty
    // The two lists run in parallel: each student is evaluated for the date at the same position.
    // Two placements for the first student and one each for the next two make 4.
    auto n =
        EvaluatePlacements({"111-11-1111", "222-22-2222", "333-33-3333", "444-44-4444"},
                           {Date(2026, 3, 1), Date(2026, 3, 1), Date(2026, 3, 1), Date(2026, 3, 1)},
                           Temporary(), prompts);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(
        Placements("PlacTemp"),
        (std::set<std::string>{"111-11-1111 EA05 03/01/2026", "111-11-1111 MA01 03/01/2026",
                               "222-22-2222 EA02 03/01/2026", "333-33-3333 MA01 03/01/2026"}));
    // Same student and date again: both placements exist, so nothing is written. With the later
    // date in the next check both are written once more.
    EXPECT_EQ(EvaluatePlacements({"111-11-1111"}, {Date(2026, 3, 1)}, Temporary(), prompts), 0);
    EXPECT_EQ(EvaluatePlacements({"111-11-1111"}, {Date(2026, 4, 1)}, Temporary(), prompts), 2);
    EXPECT_TRUE(prompts.shown.empty());
}

// A criterion table the engine cannot create is told in a plain box, and nothing else is.
TEST_F(PlacementTest, ACriterionTableThatCannotBeCreatedIsTold) {
    LoadRules(kTwoSequences);
    // Forgets whatever was shown while the rules were loaded, so the count below is that of the
    // rebuilding alone.
    prompts.shown.clear();
    Table crit(setup, "PlacCrit");
    crit.Open();
    crit.First();
    crit.Edit();
    // A definition needs a name, type, length and decimals, as in "Q6,C,1,0". This text has none
    // of these parts, so no column can be made from it.
    crit.SetString("VARFIELD", "NOT A FIELD DEFINITION");
    crit.Post();
    // Closed first, so that the rebuilding reads the changed record and finds the table free.
    crit.Close();
    // The error is told to the user and not thrown: the call returns normally.
    RebuildCriterionTable(setup, prompts);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, BoxKind::Plain);
    EXPECT_EQ(prompts.shown[0].text, "Unable to create Placement Criterion Table");
    EXPECT_EQ(prompts.shown[0].buttons, std::vector<Button>{Button::OK});
}

// EA02 ends with AND and nothing follows, so its SQL is incomplete. CheckLogic finds this for the
// dialog, and the evaluation runs into it when it gets to that level.
TEST_F(PlacementTest, IllogicalLevelStopsEachStudentWithItsMessage) {
    LoadRules(R"js({"sequences": [{"subject": "English", "sequence": "A", "name": "E", "levels": [
      {"level": "01", "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "1", "connect": "END"}]},
      {"level": "02", "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "1", "connect": "AND"}]}]}]})js");
    auto rules = ReadRules(setup, prompts);
    EXPECT_EQ(CheckLogic(setup, CriteriaOf(rules, "EA01")), "Criteria are logical.");
    EXPECT_EQ(CheckLogic(setup, CriteriaOf(rules, "EA02")), "Criteria are illogical.");
    // A level without criteria has nothing to test and gets an answer of its own, neither logical
    // nor illogical.
    EXPECT_EQ(CheckLogic(setup, {}), "Unconditional.");
    Assessment("Temp", "1", "L01", 30, 40);
    Assessment("Temp", "2", "L01", 30, 40);
    // Both students would satisfy EA01 with 30 correct, but the illogical EA02 ends the evaluation
    // of the student without falling back to the lower level.
    EXPECT_EQ(
        EvaluatePlacements({"1", "2"}, {Date(2026, 3, 1), Date(2026, 3, 1)}, Temporary(), prompts),
        0);
    // One message for each student: after the first one the evaluation goes on with the next
    // student.
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0].text, "Criteria for EA02 are illogical.");
    EXPECT_TRUE(Placements("PlacTemp").empty());
}

TEST_F(PlacementTest, ZeroCorrectLeavesTheColumnEmpty) {
    LoadRules(R"js({"sequences": [{"subject": "English", "sequence": "A", "name": "E", "levels": [
      {"level": "01", "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": "<", "value1": "10", "connect": "END"}]}]}]})js");
    Assessment("Temp", "1", "L01", 0, 30);  // an empty column satisfies no comparison
    // 5 is below 10, so this student is placed. It shows that the rule itself works and that the
    // empty column alone keeps the other student out.
    Assessment("Temp", "2", "L01", 5, 30);
    EvaluatePlacements({"1", "2"}, {Date(2026, 3, 1), Date(2026, 3, 1)}, Temporary(), prompts);
    EXPECT_EQ(Placements("PlacTemp"), (std::set<std::string>{"2 EA01 03/01/2026"}));
}

// Recalculation is run on the master tables without erasing, then on the temporary ones with
// erasing.
TEST_F(PlacementTest, RecalculationMarksTheHighestValidPlacement) {
    LoadRules(kTwoSequences);
    {
        Table p(data, "PlacMast");
        p.Open();
        // Both older placements carry the mark. EA03 is valid and has to lose it to a higher
        // level; EA07 is not valid, so its mark is left as it was.
        for (auto [code, ok] :
             std::vector<std::pair<const char*, bool>>{{"EA03", true}, {"EA07", false}}) {
            p.Append();
            p.SetString("SSN", "111-11-1111");
            p.SetString("CODE", code);
            p.SetString("DATE", "03/01/2026");
            p.SetBoolean("P_STATUS", ok);
            p.SetBoolean("DUPLICATE", true);
            p.Post();
        }
    }
    // 41 correct gives EA05. 42 attempted is not above 45, so no Math placement is added to the
    // expected set.
    Assessment("Mast", "111-11-1111", "L01", 41, 42);
    Recalculate(data, setup, true, false, prompts);
    EXPECT_EQ(Placements("PlacMast"),
              (std::set<std::string>{"111-11-1111 EA03 03/01/2026", "111-11-1111 EA05 03/01/2026 H",
                                     "111-11-1111 EA07 03/01/2026 H"}));
    // Erasing first takes the placements that no assessment gives again.
    {
        // A placement without an assessment behind it: no rule gives it again, so it can disappear
        // only through the erasing.
        Table p(data, "PlacTemp");
        p.Open();
        p.Append();
        p.SetString("SSN", "555-55-5555");
        p.SetString("CODE", "EA02");
        p.SetString("DATE", "03/01/2026");
        p.SetBoolean("P_STATUS", true);
        p.Post();
    }
    // Makes sure that there is something to erase; otherwise the empty result below would prove
    // nothing.
    ASSERT_FALSE(Placements("PlacTemp").empty());
    Recalculate(data, setup, false, true, prompts);
    EXPECT_TRUE(Placements("PlacTemp").empty());
}

// A value that a table field cannot hold has to be found while the JSON is parsed, and the message
// must tell where it is, counting criteria from 1.
TEST_F(PlacementTest, RulesThatDoNotFitAreRefusedBeforeAnythingChanges) {
    LoadRules(kTwoSequences);
    auto before = ReadRules(setup, prompts);
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many +=
            R"js({"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "1", "connect": "AND"},)js";
    // Takes off the comma after the last object, which JSON does not allow.
    many.pop_back();
    // 123456.0000 needs eleven characters where the field has eight. Criteria are numbered in a
    // field of three digits, so 999 is the last that fits and the thousandth is refused. The third
    // text is well formed but nests 50000 arrays; the limit of 32 stops it before deep recursion
    // could use up the stack.
    const std::pair<std::string, const char*> cases[] = {
        {R"js({"sequences": [{"subject": "English", "sequence": "A", "levels": [{"level": "05", "criteria": [
           {"variable": "Correct on VOLRA-1 (L01)", "weight": 123456, "relation": ">=", "value1": "1", "connect": "END"}]}]}]})js",
         "sequence EA, level EA05, criterion 1: Field WEIGHT: 123456.0000 does not fit N 8.4"},
        {R"js({"sequences": [{"subject": "English", "sequence": "A", "levels": [{"level": "05", "criteria": [)js" +
             many + "]}]}]}",
         "sequence EA, level EA05, criterion 1000: Field ORDER: 1000 does not fit N 3"},
        {R"js({"sequences": [], "x": )js" + std::string(50000, '[') + std::string(50000, ']') + "}",
         "nested deeper than 32 levels"},
    };
    for (const auto& [json, message] : cases) {
        try {
            ParseRulesJson(json, catalogue);
            // Reached when no exception came. ADD_FAILURE records this and the loop goes on with
            // the next case.
            ADD_FAILURE() << "accepted: " << message;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    auto after = ReadRules(setup, prompts);
    EXPECT_EQ(after.criteria.size(), before.criteria.size());
}

// Loading rules killed at any moment leaves the old rules or the new ones whole: sequences,
// levels and criteria are replaced in one transaction.
TEST_F(PlacementTest, KilledRulesLoadLeavesOldOrNewRulesWhole) {
    // 40 levels of 50 criteria each, 2000 criteria in all, so that writing takes long enough to be
    // interrupted in the middle.
    std::string levels;
    for (int level = 1; level <= 40; ++level) {
        std::string criteria;
        for (int c = 0; c < 50; ++c)
            criteria += fmt::format(
                R"js({{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "{}", "connect": "{}"}},)js",
                c, c == 49 ? "END" : "AND");
        criteria.pop_back();
        levels += fmt::format(R"js({{"level": "{:02}", "criteria": [{}]}},)js", level, criteria);
    }
    levels.pop_back();
    const Rules big = ParseRulesJson(
        R"js({"sequences": [{"subject": "Math", "sequence": "B", "name": "MATH B", "levels": [)js" +
            levels + "]}]}",
        catalogue);
    // Gives the stored rules as one text, so two states can be compared as a whole. "unreadable"
    // equals neither the old nor the new text, so tables that cannot be opened fail the check.
    auto asJson = [&] {
        try {
            return RulesToJson(ReadRules(setup, prompts));
        } catch (const store::GaveUpOpening&) {
            return std::string("unreadable");
        }
    };
    // The new rules are written once to learn how they read back; then the old ones are loaded,
    // which are the starting state of every round.
    WriteRules(setup, big, prompts);
    const std::string newRules = asJson();
    LoadRules(kTwoSequences);
    const std::string oldRules = asJson();
    ASSERT_NE(oldRules, newRules);
    const fs::path pristine = root / "pristine-setup";
    // Copied while the old rules are in place. Each round begins from this copy, so damage or a
    // finished load in one round cannot affect the next.
    fs::copy(setup, pristine, fs::copy_options::recursive);

    // Starts a child process that writes the new rules and returns its id at once. The caller has
    // to wait for it.
    auto write = [&] {
        pid_t child = fork();
        if (child == 0) {
            // Prompts of its own, so a question asked in the child is not mixed with the fixture's
            // list.
            ScriptedPrompts quiet;
            try {
                WriteRules(setup, big, quiet);
                // _exit leaves at once, without destructors or exit handlers. A normal return
                // would let the child run on as a second test program and remove the directory
                // that the parent still uses.
                _exit(0);
            } catch (const store::GaveUpOpening&) {
                _exit(3);
            }
        }
        return child;
    };
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    // One run without a kill must succeed. Its duration is the measure for the delays below.
    ASSERT_EQ(waitpid(write(), &status, 0) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
              true);
    auto full = std::chrono::steady_clock::now() - start;
    int killedMidway = 0;
    // Spreads the kills over the whole run. If a full run takes 20 ms, 0.3 kills after 6 ms and
    // 1.2 after 24 ms, when the child has most likely finished. Timing varies, so it is not fixed
    // which step a kill hits.
    for (double fraction : {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.2}) {
        auto delay = std::chrono::duration_cast<std::chrono::microseconds>(full * fraction);
        SCOPED_TRACE(fmt::format("killed after {} us", delay.count()));
        fs::remove_all(setup);
        fs::copy(pristine, setup, fs::copy_options::recursive);
        pid_t child = write();
        std::this_thread::sleep_for(delay);
        // Harmless to a child that has already ended: its id stays reserved until waitpid collects
        // it, so the signal cannot reach another process.
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Tells a child that the signal ended from one that finished before it. The latter must
        // have succeeded, and then the new rules are expected to be there.
        if (WIFSIGNALED(status))
            ++killedMidway;
        else
            ASSERT_EQ(WEXITSTATUS(status), 0);
        std::string now = asJson();
        EXPECT_TRUE(now == oldRules || now == newRules) << "half-written rules: " << now;
    }
    // If no child had been killed while running, the checks above would have seen finished loads
    // alone.
    EXPECT_GT(killedMidway, 0);
}

// Rules read from the tables, turned into JSON and parsed again must give the same SQL for each
// criterion, in the same order.
TEST_F(PlacementTest, RulesFileRoundTripsAndRefusesInjectedValues) {
    LoadRules(kTwoSequences);
    auto rules = ReadRules(setup, prompts);
    std::string json = RulesToJson(rules);
    auto again = ParseRulesJson(json, catalogue);
    ASSERT_EQ(again.criteria.size(), rules.criteria.size());
    for (size_t i = 0; i < again.criteria.size(); ++i)
        EXPECT_EQ(again.criteria[i].sqlCond, rules.criteria[i].sqlCond);
    // Values end up in the SQL, so each must have the form its variable asks for: a number for a
    // test, one of the listed answers for a question. Further on come a subject that is not known,
    // a level with one digit instead of two, and a text that is not JSON.
    for (
        const char* bad :
        {R"js({"sequences": [{"subject": "English", "sequence": "A", "levels": [{"level": "01", "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "1 OR 1=1", "connect": "END"}]}]}]})js",
         R"js({"sequences": [{"subject": "English", "sequence": "A", "levels": [{"level": "01", "criteria": [{"variable": "Q6: Sex", "relation": "=", "response1": "9: Other'); --", "connect": "END"}]}]}]})js",
         R"js({"sequences": [{"subject": "Art", "sequence": "A"}]})js",
         R"js({"sequences": [{"subject": "English", "sequence": "A", "levels": [{"level": "1"}]}]})js",
         "{not json"}) {
        EXPECT_THROW(ParseRulesJson(bad, catalogue), std::runtime_error) << bad;
    }
}

// A long list read in runs: students met again later in the list (in the same run and in
// another), a student written with a trailing blank, placements present before the
// evaluation, and a test the engine decides for some records (a language group that is not
// a plain number used in arithmetic).
TEST_F(PlacementTest, FastEvaluationMatchesTheLiteralStepsOnALongList) {
    LoadRules(R"js({"sequences": [
      {"subject": "English", "sequence": "A", "name": "E", "levels": [
        {"level": "01", "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "10", "connect": "END"}]},
        {"level": "02", "criteria": [
          {"variable": "Correct on VOLRA-1 (L01)", "weight": 0.3, "relation": ">=", "value1": "12", "connect": "AND"},
          {"variable": "Q6: Sex", "relation": "=", "response1": "2: Female", "connect": "END"}]}]},
      {"subject": "Math", "sequence": "A", "name": "M", "levels": [
        {"level": "01", "criteria": [
          {"variable": "Q4: Language group", "connect": "+"},
          {"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "40", "connect": "END"}]}]}]})js");
    // Position i of both lists describes one evaluation, so they must be changed together.
    std::vector<std::string> ssns;
    std::vector<Date> dates;
    {
        Table s(data, "StudTemp"), a(data, "AsseTemp"), p(data, "PlacTemp");
        // One transaction for each table: the 300 students are committed together, which is much
        // quicker than writing record by record.
        for (Table* t : {&s, &a, &p}) {
            t->Open();
            t->BeginTransaction();
        }
        for (int i = 0; i < 300; ++i) {
            std::string ssn = fmt::format("{:03}-00-0000", i);
            ssns.push_back(ssn);
            dates.push_back(Date(2026, 3, 1));
            s.Append();
            s.SetString("SSN", ssn);
            // Odd numbers are female, so half of the students can reach EA02. That level needs 0.3
            // x CORRECT >= 12, which is 40 correct or more; exactly 40 lies on the limit, where
            // both ways must calculate alike.
            s.SetString("SEX", i % 2 ? "2" : "1");
            // Every seventh student gets "A1", the others two digits. MA01 adds this field to
            // CORRECT, so "05" and 35 correct just reach the 40.
            s.SetString("LANGGROUP", i % 7 == 0 ? "A1" : fmt::format("{:02}", i % 40));
            s.Post();
            a.Append();
            a.SetString("SSN", ssn);
            a.SetString("CODE", "L01");
            a.SetInteger("CORRECT", i % 60);
            a.Post();
            if (i % 11 == 0) {  // placed already on that date, once rightly and once not
                p.Append();
                p.SetString("SSN", ssn);
                p.SetString("CODE", i % 2 ? "EA01" : "MA01");
                p.SetDate("DATE", Date(2026, 3, 1));
                p.Post();
            }
        }
        for (Table* t : {&s, &a, &p})
            t->Commit();
    }
    // Each position refers to the list as it stands after the insertions before it. The list grows
    // from 300 to 305, and the last of the first 300 students ends at position 304.
    for (auto [at, ssn, date] : std::vector<std::tuple<size_t, std::string, Date>>{
             {260, "255-00-0000", Date(2026, 3, 1)},  // again in the same run
             {280, "255-00-0000", Date(2026, 4, 1)},
             {301, "045-00-0000", Date(2026, 4, 1)},     // again in another run
             {302, "045-00-0000 ", Date(2026, 4, 1)},    // the same key with a trailing blank
             {303, "999-99-9999", Date(2026, 4, 1)}}) {  // nobody
        ssns.insert(ssns.begin() + static_cast<std::ptrdiff_t>(at), ssn);
        dates.insert(dates.begin() + static_cast<std::ptrdiff_t>(at), date);
    }
    // The placements made above, kept as texts. The table is refilled from them, so both
    // evaluations start from the same state.
    auto before = Placements("PlacTemp");
    ScriptedPrompts fastPrompts, literalPrompts;
    auto fast = EvaluatePlacements(ssns, dates, Temporary(), fastPrompts);
    // Read before the table is emptied for the second evaluation.
    auto fastRows = Placements("PlacTemp");
    {
        Table p(data, "PlacTemp");
        p.Open();
        // Removes all records, the earlier placements included, which the loop below puts back.
        p.Zap();
        p.BeginTransaction();
        for (const auto& row : before) {
            p.Append();
            // Cut by position from "045-00-0000 EA01 03/01/2026": the number is 11 characters from
            // 0, the code 4 from 12, the date 10 from 17. A change to the text made by Placements
            // has to be followed here.
            p.SetString("SSN", row.substr(0, 11));
            p.SetString("CODE", row.substr(12, 4));
            p.SetString("DATE", row.substr(17, 10));
            p.Post();
        }
        p.Commit();
    }
    // Without the same start, a difference between the two results could come from the refilling.
    ASSERT_EQ(Placements("PlacTemp"), before);
    auto literal = EvaluatePlacementsLiteral(ssns, dates, Temporary(), literalPrompts);
    EXPECT_EQ(fast, literal);
    EXPECT_EQ(fastRows, Placements("PlacTemp"));
    // Guards against two evaluations that agree because both place hardly anyone.
    EXPECT_GT(fast, 300);
    EXPECT_TRUE(fastPrompts.shown.empty());
}

// The fast evaluation against the step-by-step one on random rules and students.
TEST_F(PlacementTest, FastEvaluationMatchesTheLiteralStepsOnRandomRules) {
    // A fixed seed and plain remainders: the standard fixes the numbers of this generator, but not
    // those of its distributions. The same rules and students come in each run, so a failing round
    // can be repeated.
    std::mt19937 rng(20261215);
    auto pick = [&](auto const& v) { return v[rng() % v.size()]; };
    // Includes a test (L02) and a score that many students lack, so comparisons with empty columns
    // come up often.
    const std::vector<std::string> numeric = {"Correct on VOLRA-1 (L01)",
                                              "Attempted on VOLRA-1 (L01)",
                                              "Accuracy on VOLRA-2 (L02)", "Value of Scr 1 (S01)"};
    const std::vector<std::string> rels = {"=", "<", ">", "<=", ">=", "<>", "between"};
    // Students: some with student records, one or two assessments, scores.
    std::vector<std::string> ssns;
    std::vector<Date> dates;
    {
        Table s(data, "StudTemp"), a(data, "AsseTemp"), sc(data, "ScorTemp");
        for (Table* t : {&s, &a, &sc})
            t->Open();
        for (int i = 0; i < 30; ++i) {
            std::string ssn = fmt::format("{:03}-00-0000", i);
            ssns.push_back(ssn);
            dates.push_back(Date(2026, 3, 1 + static_cast<unsigned>(i % 3)));
            if (i % 3 == 0) {  // evaluated again right after, once per assessment record
                ssns.push_back(ssn);
                // A second date for every third student, directly after the first, so the same
                // student appears twice in a row with different dates.
                dates.push_back(Date(2026, 4, 1 + static_cast<unsigned>(i % 2)));
            }
            // About one student in four has no student record, which leaves the question columns
            // empty.
            if (rng() % 4) {
                s.Append();
                s.SetString("SSN", ssn);
                s.SetString("SEX", std::to_string(rng() % 3));
                s.SetString("LANGGROUP", fmt::format("{:02}", rng() % 30));
                s.Post();
            }
            // None, one or two assessments. The number is drawn once, when the loop starts. Both
            // may be of the same test, so several rows can compete for one column.
            for (int k = 0, n = static_cast<int>(rng() % 3); k < n; ++k) {
                a.Append();
                a.SetString("SSN", ssn);
                a.SetString("CODE", rng() % 2 ? "L01" : "L02");
                a.SetInteger("CORRECT", static_cast<int>(rng() % 76));
                a.SetInteger("ATTEMPT", static_cast<int>(rng() % 76));
                a.SetInteger("ACCURACY", static_cast<int>(rng() % 101));
                a.Post();
            }
            if (rng() % 2) {
                sc.Append();
                sc.SetString("SSN", ssn);
                sc.SetString("CODE", "S01");
                sc.SetInteger("SCORE", static_cast<int>(rng() % 20));
                sc.Post();
            }
        }
    }
    // Summed over all rounds and checked at the end, since a single round may place few students
    // or hold no faulty level.
    size_t placed = 0, illogical = 0;
    // The students stay the same and the rules are drawn anew. Six rounds of two sequences with
    // three levels give 36 levels.
    for (int round = 0; round < 6; ++round) {
        nlohmann::json doc;
        doc["sequences"] = nlohmann::json::array();
        for (const char* subject : {"English", "Math"}) {
            nlohmann::json seq{{"subject", subject}, {"sequence", "A"}, {"name", subject}};
            seq["levels"] = nlohmann::json::array();
            for (int lv = 1; lv <= 3; ++lv) {
                nlohmann::json level{{"level", fmt::format("0{}", lv)}};
                level["criteria"] = nlohmann::json::array();
                int n = 1 + static_cast<int>(rng() % 3);
                for (int k = 0; k < n; ++k) {
                    bool last = k + 1 == n;
                    nlohmann::json c;
                    // A quarter of the criteria ask for the sex, a quarter for the language group,
                    // and the other half for a test or score.
                    int kind = static_cast<int>(rng() % 4);
                    std::string rel = pick(rels);
                    if (kind == 0) {
                        c = {{"variable", "Q6: Sex"},
                             {"relation", rel == "between" ? "=" : rel},
                             {"response1", rng() % 2 ? "1: Male" : "2: Female"}};
                    } else if (kind == 1) {
                        // The second value may be the smaller one: between 20 and 5 is a valid
                        // criterion that no value satisfies.
                        c = {{"variable", "Q4: Language group"},
                             {"relation", rel},
                             {"value1", std::to_string(rng() % 30)},
                             {"value2", std::to_string(rng() % 30)}};
                    } else {
                        c = {{"variable", pick(numeric)},
                             {"relation", rel},
                             {"weight", (rng() % 4) * 0.5 + 0.5},
                             {"value1", std::to_string(rng() % 80)},
                             {"value2", std::to_string(rng() % 80)}};
                    }
                    // Mostly well formed; now and then a level the engine rejects.
                    c["connect"] = last ? (rng() % 10 ? "END" : "AND") : (rng() % 2 ? "AND" : "OR");
                    level["criteria"].push_back(c);
                }
                seq["levels"].push_back(level);
            }
            doc["sequences"].push_back(seq);
        }
        LoadRules(doc.dump());
        for (const char* t : {"PlacTemp"}) {
            Table p(data, t);
            // Placements from the round before would keep the same ones from being written again
            // and so lower the count.
            p.Open();
            p.Zap();
        }
        // Separate lists, so the messages of the two evaluations can be counted against each
        // other.
        ScriptedPrompts fastPrompts, literalPrompts;
        auto fast = EvaluatePlacements(ssns, dates, Temporary(), fastPrompts);
        auto fastRows = Placements("PlacTemp");
        {
            Table p(data, "PlacTemp");
            p.Open();
            // The fast evaluation started from an empty table, so the literal one has to do so
            // too.
            p.Zap();
        }
        auto literal = EvaluatePlacementsLiteral(ssns, dates, Temporary(), literalPrompts);
        EXPECT_EQ(fast, literal) << "round " << round;
        EXPECT_EQ(fastRows, Placements("PlacTemp")) << "round " << round;
        // A level the engine rejects must be told equally often by both ways; the number of
        // messages is compared here, not their texts.
        EXPECT_EQ(fastPrompts.shown.size(), literalPrompts.shown.size()) << "round " << round;
        placed += fastRows.size();
        illogical += fastPrompts.shown.size();
    }
    // The random rules place some students and now and then hold a level the engine rejects.
    EXPECT_GT(placed, 10u);
    EXPECT_GT(illogical, 0u);
}

}  // namespace
