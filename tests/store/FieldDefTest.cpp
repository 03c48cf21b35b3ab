/*
 * Checks how the store turns written text into field definitions, sort keys and row conditions.
 * The definition tests parse texts and format them back. The expression tests share one parsed
 * field list and a lookup over it, so types, widths and refusals can be checked without a table.
 * The selection test builds a real table from that same list and runs conditions as filters, which
 * shows what they mean and not just that they compile. Refused input must raise DefinitionError.
 */
#include <gtest/gtest.h>

#include "store/Errors.h"
#include "store/Expression.h"
#include "store/FieldDef.h"
#include "store/Table.h"
#include "tests/TestUtil.h"

using namespace ardmark::store;
using ardmark::test::TempDir;

TEST(FieldDefs, EveryWrittenFormParses) {
    struct Case {
        const char* text;
        FieldDef expect;
    };
    // Type names may be whole words or single letters, blanks may follow a comma, and the last
    // semicolon may be missing. Dates, integers and timestamps get their fixed size even when the
    // text gives none: "BIRTHDATE,Date;" yields 8 and "No_Used,Integer;" yields 4.
    const Case cases[] = {
        {"SSN,Char,11;", {"SSN", FieldType::Character, 11, 0}},
        {"BIRTHDATE,Date;", {"BIRTHDATE", FieldType::Date, 8, 0}},
        {"CORRECT,Numeric,3,0;", {"CORRECT", FieldType::Numeric, 3, 0}},
        {"Filtered,Logical,1,0;", {"Filtered", FieldType::Logical, 1, 0}},
        {"DATE, D;", {"DATE", FieldType::Date, 8, 0}},
        {"SSN,       C, 11,0;", {"SSN", FieldType::Character, 11, 0}},
        {"L01_CORRECT,N,3,0", {"L01_CORRECT", FieldType::Numeric, 3, 0}},
        {"WEIGHT,N,6,2;", {"WEIGHT", FieldType::Numeric, 6, 2}},
        {"BLOCK1,M,10,0;", {"BLOCK1", FieldType::Memo, 10, 0}},
        {"No_Used,Integer;", {"No_Used", FieldType::Integer, 4, 0}},
        {"TA-EMAIL,C,40,0;", {"TA-EMAIL", FieldType::Character, 40, 0}},
        {"SCANNED,TimeStamp;", {"SCANNED", FieldType::DateTime, 8, 0}},
        {"SCANNED,DateTime;", {"SCANNED", FieldType::DateTime, 8, 0}},
        {"SCANNED,T,8,0;", {"SCANNED", FieldType::DateTime, 8, 0}},
    };
    for (const auto& c : cases) {
        auto fields = ParseFieldDefs(c.text);
        // A wrong count must stop the test here, since fields[0] below would read past the end of
        // an empty result.
        ASSERT_EQ(fields.size(), 1u) << c.text;
        EXPECT_EQ(fields[0], c.expect) << c.text;
        // The round trip compares parsed lists, not texts, because different spellings such as
        // "T,8,0" and "TimeStamp" give the same definition.
        EXPECT_EQ(ParseFieldDefs(FormatFieldDefs(fields)), fields) << c.text;
    }
    EXPECT_EQ(ParseFieldDefs("A,C,1;B,D;C,L;").size(), 3u);
}

TEST(FieldDefs, BadTextsNameTheTextAndTheField) {
    // "A,N,3,2;" leaves no place before the point, as the point and two decimals fill all three.
    // "A,C,1;a,C,2;" repeats a name, since letter case does not tell names apart.
    for (const char* bad : {"SSN,X,11;", "SSN,C;", "SSN,C,0;", "CORRECT,N,3,x;", "A,N,3,2;",
                            "A,C,1;a,C,2;", "", ";;", "BAD NAME,C,1;", "A,C,1,0,9;"}) {
        try {
            ParseFieldDefs(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const DefinitionError& e) {
            // Searching for an empty string succeeds at position 0 and would prove nothing, so for
            // the empty text the exception alone counts.
            if (*bad) {
                EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
            }
        }
    }
}

namespace {
// Parsed during static initialization, where a DefinitionError would end the program instead of
// failing one test. The lookup below hands out pointers into this vector, so its elements must
// stay where they are.
const std::vector<FieldDef> kFields = ParseFieldDefs(
    "LNAME,C,31;FNAME,C,24;TPNUMBER,N,3,0;TPBEGDATE,D;TPSETUP,C,4;P_STATUS,L;SCORE,N,5,2;");
// An unknown name gives null, which the compiler has to report as a DefinitionError; the "NOSUCH =
// 1" case relies on this.
const FieldLookup kLookup = [](std::string_view name) -> const FieldDef* {
    for (const auto& f : kFields)
        if (NamesEqual(f.name, name)) return &f;
    return nullptr;
};
}  // namespace

TEST(Expressions, CompileToSqlOfTheRightType) {
    EXPECT_EQ(CompileExpression("UPPER(LNAME+FNAME)", kLookup).type, ExprType::Text);
    // Joined text is as wide as its parts together: 31 for LNAME plus 24 for FNAME.
    EXPECT_EQ(CompileExpression("UPPER(LNAME+FNAME)", kLookup).width, 55);
    EXPECT_EQ(CompileExpression("DTOS(TPBEGDATE)", kLookup).width, 8);
    EXPECT_EQ(CompileExpression("STR(TPNUMBER,3)+LNAME", kLookup).width, 34);
    EXPECT_EQ(CompileExpression("TPBEGDATE + 30", kLookup).type, ExprType::Date);
    // The key splits at the plus sign into parts with their own direction, so DESCEND reverses
    // TPSETUP and leaves the date ascending.
    auto key = CompileKey("DESCEND(TPSETUP)+DTOS(TPBEGDATE)", kLookup);
    ASSERT_EQ(key.parts.size(), 2u);
    EXPECT_TRUE(key.parts[0].descending);
    EXPECT_FALSE(key.parts[1].descending);
    EXPECT_EQ(CompileKey("SSN;CODE",
                         [](std::string_view n) -> const FieldDef* {
                             // Static, so the pointer handed back stays valid after the lambda
                             // returns.
                             static const FieldDef f{"X", FieldType::Character, 3, 0};
                             return n.empty() ? nullptr : &f;
                         })
                  .parts.size(),
              2u);
}

// Conditions by what they select: each over the same small table, with the rows it means.
TEST(Expressions, ConditionsSelectTheRowsTheyMean) {
    TempDir dir;
    Table::Create(dir.path(), "T", FormatFieldDefs(kFields));
    Table t(dir.path(), "T");
    t.Open();
    struct Row {
        const char *lname, *fname;
        Value tp;
        const char *begins, *setup;
        Value valid, score;
    };
    // Row numbers 1 to 6 in the order appended; ADAMS has no first name and no score.
    const Row rows[] = {
        {"SMITH", "ANN", Value{std::int64_t{7}}, "09/01/2005", "Main", Value{true}, Value{2.5}},
        {"Smythe", "Bo", Value{std::int64_t{997}}, "01/15/2006", "Aux", Value{false}, Value{1.0}},
        {"ADAMS", "", Value{std::int64_t{999}}, "06/19/2006", "Aux", Value{true}, Value{}},
        {"smith", "Cy", Value{std::int64_t{12}}, "12/31/2005", "Main", Value{false}, Value{10.0}},
        {"MASON", "Di", Value{std::int64_t{998}}, "01/01/2006", "Aux", Value{}, Value{0.5}},
        {"ZENO", "Ed", Value{std::int64_t{5}}, "", "Main", Value{true}, Value{3.0}},
    };
    // Fields are set between Append, which starts the record, and Post, which stores it. The empty
    // date text of ZENO and the Value{} entries produce the empty fields that several conditions
    // below depend on.
    for (const Row& r : rows) {
        t.Append();
        t.SetString("LNAME", r.lname);
        t.SetString("FNAME", r.fname);
        t.Set("TPNUMBER", r.tp);
        t.SetString("TPBEGDATE", r.begins);
        t.SetString("TPSETUP", r.setup);
        t.Set("P_STATUS", r.valid);
        t.Set("SCORE", r.score);
        t.Post();
    }
    struct Case {
        const char* condition;
        std::vector<std::int64_t> rows;
    };
    // Traced for SCORE * 1.5 > 3: row 1 gives 3.75, row 4 gives 15 and row 6 gives 4.5, while row
    // 3 comes in through its empty FNAME. UPPER(LNAME) < 'M' leaves out MASON, because 'M' padded
    // with blanks sorts before it.
    const Case cases[] = {
        // The auxiliary periods the period lists may hide.
        {"(TPNUMBER <> 997)and (TPNUMBER <> 999)", {1, 4, 5, 6}},
        {"TPSETUP # \"Aux\"", {1, 4, 6}},
        {"'Ma' $ TPSETUP", {1, 4, 6}},
        // A logical field alone; an empty one is false.
        {"P_STATUS", {1, 3, 6}},
        {"!P_STATUS", {2, 4, 5}},
        {".NOT. P_STATUS .AND. TPNUMBER > 5", {2, 4, 5}},
        {"IIF(P_STATUS, 1, 0) = 1", {1, 3, 6}},
        // Text compares as blank-padded xBase text, letter case and all.
        {"LNAME = 'SMITH'", {1}},
        {"UPPER(LNAME) = 'SMITH'", {1, 4}},
        {"SUBSTR(LNAME,1,2) = 'SM'", {1}},
        {"UPPER(LNAME) < 'M'", {3}},
        // Dates, empty ones included, and the rule date 19 June 2006.
        {"TPBEGDATE >= CTOD('01/01/2006')", {2, 3, 5}},
        {"TPBEGDATE < CTOD('06/19/2006')", {1, 2, 4, 5, 6}},  // an empty date comes first
        {"DTOS(TPBEGDATE) = '20060619'", {3}},
        {"EMPTY(TPBEGDATE)", {6}},
        // Numbers with decimals; an empty number counts as 0.
        {"SCORE * 1.5 > 3 .OR. EMPTY(FNAME)", {1, 3, 4, 6}},
        {"SCORE = 0", {3}},
        {"SCORE >= 2.5 .AND. SCORE <= 3", {1, 6}},
        {"STR(TPNUMBER,3) = '  7'", {1}},
    };
    for (const Case& c : cases) {
        // The new filter must replace the last one on the same open table; the scan then restarts
        // with First, as the previous case left the cursor at the end.
        t.SetFilter(c.condition);
        std::vector<std::int64_t> selected;
        for (t.First(); !t.Eof(); t.Next())
            selected.push_back(t.RecNo());
        EXPECT_EQ(selected, c.rows) << c.condition;
    }
}

TEST(Expressions, BadExpressionsAreRejectedWithTheirText) {
    // A lone TPNUMBER is refused because a condition must be logical, whereas P_STATUS alone
    // passes. DESCEND belongs to keys and is refused in a condition.
    for (const char* bad : {"", "NOSUCH = 1", "LNAME = 1", "UPPER(TPNUMBER)", "TPNUMBER +",
                            "(TPNUMBER", "'open", "FOO(LNAME)", "LNAME .XOR. FNAME", "TPNUMBER",
                            "DESCEND(LNAME) = 'A'", "SUBSTR(LNAME)", "STR(TPNUMBER, LNAME)", "@"}) {
        try {
            CompileCondition(bad, kLookup);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const DefinitionError& e) {
            // The quotes are part of the search, so even the empty text is really checked: the
            // message must contain two adjacent quotes.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""), std::string::npos)
                << e.what();
        }
    }
    EXPECT_THROW(CompileKey("LNAME+TPNUMBER", kLookup), DefinitionError);
}

TEST(Expressions, OutsideInputStaysWithinTheEnginesLimits) {
    // Keys that read no field would sort nothing (a bare number even names a column).
    for (const char* key : {"4", "(2)", ".T.", "LNAME;3", "DESCEND('A')+LNAME"})
        EXPECT_THROW(CompileKey(key, kLookup), DefinitionError) << key;
    EXPECT_NO_THROW(CompileKey("LNAME+'X'", kLookup));
    const std::string deep = std::string(40, '(') + "TPNUMBER > 1" + std::string(40, ')');
    const std::string nots = std::string(40, '!') + "P_STATUS";
    // The explicit length of 13 keeps the text from ending at its embedded NUL after two
    // characters.
    const std::string nul("'a\0b' = LNAME", 13);
    // The last text adds a width of 1 to 2147483647, which would overflow a signed 32-bit sum.
    for (const std::string& bad :
         {deep, nots, nul, std::string("SUBSTR(LNAME,1,99999999)+LNAME = 'A'"),
          std::string("LEFT(LNAME,1)+LEFT(LNAME,2147483647) = 'A'")})
        EXPECT_THROW(CompileCondition(bad, kLookup), DefinitionError) << bad.substr(0, 40);
    // Long flat chains are fine: they are written without nesting.
    std::string chain = "LNAME = 'A'";
    for (int i = 0; i < 60; ++i)
        chain += " .OR. LNAME = 'A'";
    EXPECT_NO_THROW(CompileCondition(chain, kLookup));
}
