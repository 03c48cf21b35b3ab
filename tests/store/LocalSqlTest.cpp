/*
 * Runs SELECT statements through Query against small tables and checks rows, order, typed values
 * and refusals. The fixture fills three tables before a test body starts, one of them in a
 * subdirectory so that a join has to reach it by full path. The expected counts and names follow
 * directly from those records, so a change to the fixture data means reworking the tests' numbers.
 */
#include <gtest/gtest.h>

#include "store/Errors.h"
#include "store/LocalSql.h"
#include "store/Table.h"
#include "tests/StoreBackends.h"
#include "tests/TestUtil.h"

using namespace ardmark::store;
using ardmark::test::TempDir;

namespace {

class LocalSqlTest : public ardmark::test::OnBackend {
protected:
    void SetUp() override {
        OnBackend::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before tables are created.
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directory(dir / "setup");
        Table::Create(dir.path(), "StudTemp", "SSN,C,11;LNAME,C,13;FNAME,C,10;");
        Table::Create(dir.path(), "AsseTemp", "SSN,C,11;CODE,C,3;DATE,D;CORRECT,N,3,0;IDENTIFY,L;");
        Table::Create(dir / "setup", "TEST", "CODE,C,3;TESTABRV,C,7;WEIGHT,N,4,2;");
        Table s(dir.path(), "StudTemp");
        s.Open();
        for (auto [ssn, last, first] :
             std::vector<std::tuple<const char*, const char*, const char*>>{
                 {"1", "Young", "Amy"}, {"2", "Adams", "Bob"}}) {
            s.Append();
            s.SetString("SSN", ssn);
            s.SetString("LNAME", last);
            s.SetString("FNAME", first);
            s.Post();
        }
        Table a(dir.path(), "AsseTemp");
        a.Open();
        // The last number has three states: 1 is true, 0 is false and -1 is empty. The tests need
        // the empty one to tell "false" from "no value".
        for (auto [ssn, code, date, correct, ident] :
             std::vector<std::tuple<const char*, const char*, const char*, int, int>>{
                 {"1", "L01", "01/02/2006", 40, 1},
                 {"2", "L02", "03/04/2006", 30, 1},
                 {"2", "L01", "02/01/2006", 20, 0},
                 {"1", "S01", "01/02/2006", 5, -1}}) {
            a.Append();
            a.SetString("SSN", ssn);
            a.SetString("CODE", code);
            a.SetString("DATE", date);
            a.SetInteger("CORRECT", correct);
            if (ident >= 0) a.SetBoolean("IDENTIFY", ident == 1);  // -1 leaves it empty
            a.Post();
        }
        Table t(dir / "setup", "TEST");
        t.Open();
        for (auto [code, abrv] : std::vector<std::pair<const char*, const char*>>{
                 {"L01", "VOL-1"}, {"L02", "VOL-2"}, {"S01", "Scr 1"}}) {
            t.Append();
            t.SetString("CODE", code);
            t.SetString("TESTABRV", abrv);
            t.SetFloat("WEIGHT", 0.5);
            t.Post();
        }
    }
    // A member of the fixture, which GoogleTest builds anew for each test, so no test sees
    // another's tables.
    TempDir dir;
};
ARDMARK_ON_BOTH_BACKENDS(LocalSqlTest);

TEST_P(LocalSqlTest, JoinsAliasesFullPathsLogicalsAndOrder) {
    Query q(dir.path());
    // Table names and the SETUP directory are written in a different letter case than they were
    // created with, and must still be found.
    q.SetSql("select *\nfrom assetemp a, studtemp s, \"" + (dir / "SETUP" / "TEST.adt").string() +
             "\" t\nwhere (a.ssn=s.ssn) and (a.code=t.code)\nand a.identify = true\n"
             "order by s.lname,s.fname,a.date,t.testabrv");
    q.Open();
    // Of the four records, L01 of student 1 and L02 of student 2 have IDENTIFY true; sorting by
    // last name puts Adams first.
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.AsString("LNAME"), "Adams");
    EXPECT_EQ(q.AsString("TESTABRV"), "VOL-2");
    EXPECT_EQ(q.AsDate("DATE"), Date(2006, 3, 4));
    q.Next();
    EXPECT_EQ(q.AsString("LNAME"), "Young");
    EXPECT_TRUE(q.AsBoolean("IDENTIFY"));
    q.Next();
    EXPECT_TRUE(q.Eof());
}

TEST_P(LocalSqlTest, EmptyValuesSatisfyNoComparisonAndWeightsAreDecimal) {
    Query q(dir.path());
    // The S01 record has no IDENTIFY: neither "= true" nor "<> true" holds for it.
    q.SetSql("select * from AsseTemp where identify <> true");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1);
    // CORRECT values 40, 30, 20 and 5 give about 13.3, 10, 6.7 and 1.7, so two rows remain, with
    // 30 exactly on the limit.
    q.SetSql("SELECT * FROM AsseTemp WHERE (1.0 * CORRECT) / 3 >= 10 ORDER BY CORRECT DESC");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.AsInteger("CORRECT"), 40);
}

TEST_P(LocalSqlTest, MalformedAndWritingStatementsAreRefused) {
    Query q(dir.path());
    for (const char* bad :
         {"select * from", "select * from NoSuchTable", "select nosuch from StudTemp",
          "delete from StudTemp", "select * from StudTemp where (",
          "select * from StudTemp; delete from StudTemp",
          "select * from StudTemp where lname = 'open"}) {
        q.SetSql(bad);
        // SetSql stays outside the check: it must accept the text, and the error is due when the
        // query opens.
        EXPECT_THROW(q.Open(), SqlError) << bad;
    }
    Table s(dir.path(), "StudTemp");
    s.Open();
    // Both students must still be there, which shows that neither the plain delete nor the one
    // after the semicolon ran.
    EXPECT_EQ(s.RecordCount(), 2);
}

}  // namespace
