#include <gtest/gtest.h>

#include "store/Errors.h"
#include "store/Expression.h"
#include "store/FieldDef.h"

using namespace ardmark::store;

TEST(FieldDefs, EveryWrittenFormParses) {
    struct Case {
        const char* text;
        FieldDef expect;
    };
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
        ASSERT_EQ(fields.size(), 1u) << c.text;
        EXPECT_EQ(fields[0], c.expect) << c.text;
        EXPECT_EQ(ParseFieldDefs(FormatFieldDefs(fields)), fields) << c.text;
    }
    EXPECT_EQ(ParseFieldDefs("A,C,1;B,D;C,L;").size(), 3u);
}

TEST(FieldDefs, BadTextsNameTheTextAndTheField) {
    for (const char* bad : {"SSN,X,11;", "SSN,C;", "SSN,C,0;", "CORRECT,N,3,x;", "A,N,3,2;",
                            "A,C,1;a,C,2;", "", ";;", "BAD NAME,C,1;", "A,C,1,0,9;"}) {
        try {
            ParseFieldDefs(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const DefinitionError& e) {
            if (*bad) {
                EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
            }
        }
    }
}

namespace {
const std::vector<FieldDef> kFields = ParseFieldDefs(
    "LNAME,C,31;FNAME,C,24;TPNUMBER,N,3,0;TPBEGDATE,D;TPSETUP,C,4;P_STATUS,L;SCORE,N,5,2;");
const FieldLookup kLookup = [](std::string_view name) -> const FieldDef* {
    for (const auto& f : kFields)
        if (NamesEqual(f.name, name)) return &f;
    return nullptr;
};
}  // namespace

TEST(Expressions, CompileToSqlOfTheRightType) {
    EXPECT_EQ(CompileExpression("UPPER(LNAME+FNAME)", kLookup).type, ExprType::Text);
    EXPECT_EQ(CompileExpression("UPPER(LNAME+FNAME)", kLookup).width, 55);
    EXPECT_EQ(CompileExpression("DTOS(TPBEGDATE)", kLookup).width, 8);
    EXPECT_EQ(CompileExpression("STR(TPNUMBER,3)+LNAME", kLookup).width, 34);
    EXPECT_EQ(CompileExpression("TPBEGDATE + 30", kLookup).type, ExprType::Date);
    for (const char* cond :
         {"(TPNUMBER <> 997)and (TPNUMBER <> 999)", "P_STATUS", ".NOT. P_STATUS .AND. TPNUMBER > 5",
          "SUBSTR(LNAME,1,2) = 'SM'", "TPBEGDATE >= CTOD('01/01/2006')", "'Ma' $ TPSETUP",
          "SCORE * 1.5 > 3 .OR. EMPTY(FNAME)", "IIF(P_STATUS, 1, 0) = 1", "!P_STATUS",
          "TPSETUP # \"Aux\""})
        EXPECT_NO_THROW(CompileCondition(cond, kLookup)) << cond;
    auto key = CompileKey("DESCEND(TPSETUP)+DTOS(TPBEGDATE)", kLookup);
    ASSERT_EQ(key.parts.size(), 2u);
    EXPECT_TRUE(key.parts[0].descending);
    EXPECT_FALSE(key.parts[1].descending);
    EXPECT_EQ(CompileKey("SSN;CODE",
                         [](std::string_view n) -> const FieldDef* {
                             static const FieldDef f{"X", FieldType::Character, 3, 0};
                             return n.empty() ? nullptr : &f;
                         })
                  .parts.size(),
              2u);
}

TEST(Expressions, BadExpressionsAreRejectedWithTheirText) {
    for (const char* bad : {"", "NOSUCH = 1", "LNAME = 1", "UPPER(TPNUMBER)", "TPNUMBER +",
                            "(TPNUMBER", "'open", "FOO(LNAME)", "LNAME .XOR. FNAME", "TPNUMBER",
                            "DESCEND(LNAME) = 'A'", "SUBSTR(LNAME)", "STR(TPNUMBER, LNAME)", "@"}) {
        try {
            CompileCondition(bad, kLookup);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const DefinitionError& e) {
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
    const std::string nul("'a\0b' = LNAME", 14);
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
