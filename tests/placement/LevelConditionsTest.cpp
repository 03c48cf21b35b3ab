// The level tests decided in the program against the engine running the same statements on
// the same record.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "placement/LevelConditions.h"
#include "store/Errors.h"
#include "store/LocalSql.h"
#include "store/ValueConvert.h"

using namespace ardmark;
using placement::LevelConditions;
using store::Value;

namespace {

// The order of these fields matters: a record is a plain vector, and its value at index i belongs
// to field i. The six columns mix integers, texts, a number with two decimals and a date, since a
// comparison takes its rules from the column it reads.
const std::vector<store::FieldDef> kFields =
    store::ParseFieldDefs("L01_CORRECT,N,3,0;S01,N,3,0;Q4,C,2,0;Q6,C,1,0;WEIGHTED,N,6,2;TAKEN,D;");

// Both sides get this same statement text, line breaks included, so Compile has to find the table
// and the condition in what the engine itself runs.
std::string Select(const std::string& where) {
    return "SELECT * FROM PCRITTMP\nWHERE\n" + where;
}

// Decides `where` for the record both ways; the engine's answer, and whether the program
// decided it at all.
struct Both {
    bool engine = false;
    bool decided = false;
    // Stays false when the program did not decide, so it says nothing until `decided` has been
    // looked at.
    bool program = false;
};

// `raw` must hold a value for each field, as it is read by the index of kFields. Both objects are
// built anew here, so no statement or record carries over from one call to the next.
Both DecideBoth(const std::string& where, const std::vector<Value>& raw, bool exists) {
    std::vector<Value> values;
    // Brings raw values to their stored form before either side sees them. The date "03/01/2026"
    // shows why: compared as it stands with '2026-03-01' it would sort first, because '0' comes
    // before '2', and the TAKEN case would fail.
    for (size_t i = 0; i < kFields.size(); ++i)
        values.push_back(store::NormalizeForField(kFields[i], raw[i]));
    store::OneRowQueries engine("PCRITTMP", kFields);
    LevelConditions tests(kFields);
    int engineId = engine.Add(Select(where));
    int id = tests.Compile(Select(where), "PCRITTMP");
    engine.SetRecord(values, exists);
    tests.SetRecord(values, exists);
    Both out;
    out.engine = engine.Matches(engineId);
    // A negative id means Compile left the statement to the engine, so there is nothing to ask
    // Decide about.
    if (id >= 0) {
        auto o = tests.Decide(id);
        out.decided = o != LevelConditions::Outcome::Undecided;
        out.program = o == LevelConditions::Outcome::Match;
    }
    return out;
}

TEST(LevelConditions, TheEngineRulesThatPlacementsDependOn) {
    const Value null;
    // L01_CORRECT, S01, Q4, Q6, WEIGHTED, TAKEN
    const std::vector<Value> rec = {
        Value{std::int64_t{40}}, null,       Value{std::string("07")},
        Value{std::string("2")}, Value{2.5}, Value{std::string("03/01/2026")}};
    // `compiled` is checked against whether Decide gave an answer, not against the id from
    // Compile. It is true unless a case says otherwise.
    struct Case {
        const char* where;
        bool match;
        bool compiled = true;
    };
    // Some cases traced with 40 correct: `40 = 40 > 0` reads as 40 = (40 > 0), so 40 = 1, which is
    // false. `NOT (NULL AND false)` is true because a false side settles an AND, while `NOT NULL`
    // stays NULL and does not match. The product 40 * 230584300921369396 is 9223372036854775840,
    // 33 above the largest 64-bit integer. At the end, 20 - 20 gives 0 and does not match, but 20
    // - 19 gives 1 and does.
    const Case cases[] = {
        {"((1.0 * L01_CORRECT) >= 40 AND\nQ6 = '2')", true},
        {"((1.0 * L01_CORRECT) >= 30 AND (1.0 * L01_CORRECT)<=39)", false},
        // A text column against a number compares texts: '07' < '1' and '07' > '0'.
        {"Q4 < 1", true},
        {"Q4 > 0", true},
        {"Q4 = 7", false},
        // A number column against a text converts the text: 40 = '40'.
        {"L01_CORRECT = '40'", true},
        {"L01_CORRECT < 'A'", true},  // numbers sort before texts
        // No affinity on either side: a number is less than any text.
        {"(1.0 * L01_CORRECT) < '1'", true},
        // NULL in comparisons and logic.
        {"S01 < 5", false},
        {"NOT (S01 < 5)", false},
        {"S01 < 5 OR L01_CORRECT = 40", true},
        {"NOT (S01 < 5 AND L01_CORRECT = 41)", true},
        // Precedence: AND before OR, comparison before NOT, relational before equality.
        {"Q6 = '1' AND L01_CORRECT = 40 OR Q4 = '07'", true},
        {"Q6 = '1' AND (L01_CORRECT = 40 OR Q4 = '07')", false},
        {"NOT L01_CORRECT = 41", true},
        {"L01_CORRECT = 40 > 0", false},
        {"L01_CORRECT BETWEEN 40 AND 40", true},
        {"L01_CORRECT NOT BETWEEN 10 AND 20 AND Q6 = '2'", true},
        // Integer and real arithmetic: 7 / 2 is 3, a division by zero is NULL, an overflow
        // turns real.
        {"L01_CORRECT / 13 = 3", true},
        {"(0.5 * L01_CORRECT) + (1.0 * S01) >= 0", false},
        {"L01_CORRECT / 0 IS NULL", true, false},  // the engine decides
        {"NOT (L01_CORRECT / 0 = 1)", false},
        {"L01_CORRECT * 230584300921369396 > 0", true},
        // A real column, and a date stored as text.
        {"WEIGHTED = 2.5 AND WEIGHTED * 2 = 5", true},
        {"TAKEN >= '2026-03-01'", true},
        // An arithmetic criterion left at the end tests the number itself.
        {"(0.5 * L01_CORRECT) -", false},  // the engine rejects it
        {"(0.5 * L01_CORRECT) - 20", false},
        {"(0.5 * L01_CORRECT) - 19", true},
    };
    for (const auto& c : cases) {
        // The dangling minus is no complete expression, so Add throws. The case ends here because
        // DecideBoth would let that exception end the whole test.
        if (std::string(c.where).ends_with("-")) {
            store::OneRowQueries engine("PCRITTMP", kFields);
            EXPECT_THROW(engine.Add(Select(c.where)), store::SqlError);
            continue;
        }
        Both b = DecideBoth(c.where, rec, true);
        // The engine is held to the table first, so a wrong expectation shows up as such and is
        // not blamed on the program.
        EXPECT_EQ(b.engine, c.match) << c.where;
        EXPECT_EQ(b.decided, c.compiled) << c.where;
        if (b.decided) {
            EXPECT_EQ(b.program, c.match) << c.where;
        }
        // Without a record nothing matches, whatever the test says.
        EXPECT_FALSE(DecideBoth(c.where, rec, false).engine) << c.where;
        EXPECT_FALSE(DecideBoth(c.where, rec, false).program) << c.where;
    }
}

// Looks only at the id from Compile: zero or above for a statement taken over, -1 for one left
// alone. No record is set and nothing is decided.
TEST(LevelConditions, WhatIsCompiledAndWhatIsLeftToTheEngine) {
    LevelConditions tests(kFields);
    for (const char* covered :
         {"((1.0 * L01_CORRECT) >= 40 AND\nQ6 = '2')", "(Q4 >= '10' AND Q4<='19') OR",
          "(((2.0 * S01) < 7))", "(0.25 * S01) + (1.5 * L01_CORRECT) >= 12.125",
          "L01_CORRECT <> 3 AND NOT Q6 != 'A'", "q4 == 'it''s'"}) {
        std::string where = covered;
        // A criterion joined to the next one ends in its connector and is no condition yet. Adding
        // a second comparison completes it.
        if (where.ends_with("OR")) where += " Q6 = '1'";
        EXPECT_GE(tests.Compile(Select(where), "PCRITTMP"), 0) << where;
    }
    // Many of these lie close to a covered form, which marks the border: 12.125 is compiled but
    // 0.1234567 is not, and a closing semicolon or comment is enough to leave a statement to the
    // engine.
    for (const char* left :
         {"L01_CORRECT IS NULL", "L01_CORRECT IN (1, 2)", "Q6 LIKE '1'", "-L01_CORRECT < 3",
          "abs(L01_CORRECT) > 1", "L01_CORRECT > 0.1234567", "L01_CORRECT > 1e3",
          "L01_CORRECT > 40 -- note", "\"Q6\" = '1'", "PCRITTMP.Q6 = '1'", "UNKNOWN > 1",
          "L01_CORRECT % 2 = 1", "Q4 || Q6 = '072'", "L01_CORRECT > 40 ORDER BY 1", "TRUE",
          "L01_CORRECT > 1;"}) {
        EXPECT_EQ(tests.Compile(Select(left), "PCRITTMP"), -1) << left;
    }
    // The condition is a plain one here. The other table, and below it the column list in place of
    // the star, are what make Compile decline.
    EXPECT_EQ(tests.Compile("SELECT * FROM OTHER WHERE L01_CORRECT > 1", "PCRITTMP"), -1);
    EXPECT_EQ(tests.Compile("SELECT L01_CORRECT FROM PCRITTMP WHERE L01_CORRECT > 1", "PCRITTMP"),
              -1);
}

// Random tests over random records: wherever the program decides, it decides as the engine.
TEST(LevelConditions, RandomTestsDecideAsTheEngine) {
    // The fixed seed lets the same build repeat the same statements and records, so a failure can
    // be run again.
    std::mt19937 rng(1257);
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    const std::vector<std::string> columns = {"L01_CORRECT", "S01",      "Q4",
                                              "Q6",          "WEIGHTED", "TAKEN"};
    // The long integer leads products over the 64-bit limit: times 9 it still fits, times 10 it
    // does not. The quoted texts include some that read as numbers, some that do so only in part
    // and one with a leading blank.
    const std::vector<std::string> literals = {
        "0",    "1",    "2",    "7",    "10",   "40",   "999999999999999999",
        "0.5",  "1.25", "12.5", "2.0",  "'1'",  "'2'",  "'10'",
        "'40'", "''",   "'A'",  "' 5'", "'5x'", "'07'", "'2026-03-01'",
        "'-3'", "'1.5'"};
    const std::vector<std::string> relations = {"=", "==", "<>", "!=", "<", "<=", ">", ">="};
    std::function<std::string(int)> operand = [&](int depth) -> std::string {
        // At depth 0 only the two leaves can be drawn, and the recursive cases pass on a smaller
        // depth, so the text comes to an end.
        switch (depth > 0 ? rng() % 5 : rng() % 2) {
            case 0:
                return pick(columns);
            case 1:
                return pick(literals);
            case 2:
                return "(" + pick(literals) + " * " + pick(columns) + ")";
            case 3:
                // No brackets are added, so the parser has to group by precedence: a sum drawn as
                // the left side of `*` gives `a + b * c`, where only b is multiplied.
                return operand(depth - 1) + " " + pick({"+", "-", "*", "/"}) + " " +
                       operand(depth - 1);
            default:
                return "(" + operand(depth - 1) + ")";
        }
    };
    std::function<std::string(int)> condition = [&](int depth) -> std::string {
        switch (depth > 0 ? rng() % 7 : rng() % 3) {
            case 0:
            case 1:
                return operand(2) + " " + pick(relations) + " " + operand(2);
            case 2:
                // The AND inside BETWEEN can stand next to a logical AND from another case, so the
                // two must be told apart. One range in three is negated.
                return operand(1) + (rng() % 3 ? " BETWEEN " : " NOT BETWEEN ") + operand(1) +
                       " AND " + operand(1);
            case 3:
                return condition(depth - 1) + " AND " + condition(depth - 1);
            case 4:
                return condition(depth - 1) + " OR " + condition(depth - 1);
            case 5:
                return "NOT " + condition(depth - 1);
            default:
                return "(" + condition(depth - 1) + ")";
        }
    };
    auto randomRecord = [&] {
        std::vector<Value> r(kFields.size());
        // About one value in five becomes NULL, in each column independently.
        auto maybe = [&](const Value& v) { return rng() % 5 ? v : Value{}; };
        r[0] = maybe(Value{std::int64_t(rng() % 100)});
        r[1] = maybe(Value{std::int64_t(rng() % 1000)});
        r[2] = maybe(Value{pick({"07", "10", "40", "2", "A", "1x", " 5"})});
        r[3] = maybe(Value{pick({"1", "2", "0", "A"})});
        r[4] = maybe(Value{static_cast<double>(rng() % 2000) / 8.0});
        r[5] = maybe(Value{std::string(rng() % 2 ? "03/01/2026" : "12/31/2025")});
        return r;
    };
    int compared = 0, total = 0;
    for (int round = 0; round < 400; ++round) {
        std::string where = condition(3);
        if (rng() % 8 == 0) where = operand(2);  // an arithmetic test on its own
        // A new engine object for each round keeps a single statement in it.
        store::OneRowQueries engine("PCRITTMP", kFields);
        int engineId;
        try {
            engineId = engine.Add(Select(where));
        } catch (const store::SqlError&) {
            // A statement the engine rejects has no answer to compare with, so it enters neither
            // count.
            continue;
        }
        LevelConditions tests(kFields);
        int id = tests.Compile(Select(where), "PCRITTMP");
        // Ten records run through the same compiled statement, so anything left over from the
        // previous record would show as a difference.
        for (int k = 0; k < 10; ++k) {
            auto raw = randomRecord();
            std::vector<Value> values;
            for (size_t i = 0; i < kFields.size(); ++i)
                values.push_back(store::NormalizeForField(kFields[i], raw[i]));
            bool exists = rng() % 10 != 0;
            engine.SetRecord(values, exists);
            bool expected = engine.Matches(engineId);
            // Counted before the program may decline, so `total` covers each record the engine
            // answered and `compared` just those decided on both sides.
            ++total;
            // SetRecord can turn down a record, and then Decide must not be asked, as it would not
            // be about this record.
            if (id < 0 || !tests.SetRecord(values, exists)) continue;
            auto o = tests.Decide(id);
            if (o == LevelConditions::Outcome::Undecided) continue;
            ++compared;
            ASSERT_EQ(o == LevelConditions::Outcome::Match, expected)
                << where << " (record " << k << ")";
        }
    }
    // Most random tests are decided in the program (texts read as numbers are not).
    EXPECT_GT(compared, total / 2);
}

}  // namespace
