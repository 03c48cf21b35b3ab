/*
 * Runs a table store through its public calls: a table is made from a text of field definitions,
 * filled record by record, then read back by cursor walk, key search or query and compared with
 * literal values. Writing goes Append or Edit, then the Set calls, then Post; a tag has to be
 * created before it is made active, and the active tag decides the order of a walk and what a key
 * search compares. TableTest cases take their backend as a test parameter, while TableFileTest
 * cases look at the files on disk. Several tests open two Table objects on one table, or a child
 * process, to see what one user's changes, transactions and locks mean for another.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>

#include "store/Database.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/LocalSql.h"
#include "store/Table.h"
#include "store/Transaction.h"
#include "tests/StoreBackends.h"
#include "tests/TestUtil.h"

using namespace ardmark::store;
using ardmark::test::TempDir;

namespace {

// Each definition is name, type, width and decimals, closed by a semicolon; long and short type
// names mix freely. The tests lean on these widths: LNAME cuts at 13 characters and SCORE takes no
// more than three digits. The last semicolon matters too, since one test appends a further field
// to this text.
const char* kStudentDefs =
    "SSN,Char,11;LNAME,Char,13;FNAME,Char,10;BIRTHDATE,Date;SCORE,Numeric,3,0;"
    "WEIGHT,N,5,2;DUPLICATE,Logical;NOTE,Memo;";

// Leaves the cursor on the new record, so callers read it or its number straight afterwards. The
// fields not set here stay null. The table must be open, and the score must fit three digits or
// SetInteger throws before Post.
void AddStudent(Table& t, const std::string& ssn, const std::string& last, const std::string& first,
                int score = 0) {
    t.Append();
    t.SetString("SSN", ssn);
    t.SetString("LNAME", last);
    t.SetString("FNAME", first);
    t.SetInteger("SCORE", score);
    t.Post();
}

// Follows the active tag, or record order when none is active, and sees only what the tag's
// condition and the filter let through. It moves the cursor to the end, so a caller that needs a
// position must seek again afterwards.
std::vector<std::string> Walk(Table& t, const std::string& field) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next())
        out.push_back(t.AsString(field));
    return out;
}

// GoogleTest builds a new fixture object for each test and each parameter, so dir belongs to one
// run alone and tests can reuse table names such as "S".
class TableTest : public ardmark::test::OnBackend {
protected:
    TempDir dir;
};
ARDMARK_ON_BOTH_BACKENDS(TableTest);

// What only table files show: their names on disk, a missing or damaged file.
class TableFileTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_P(TableTest, ValuesRoundTripThroughEveryFieldType) {
    Table::Create(dir.path(), "Students", kStudentDefs);
    Table t(dir.path(), "Students");
    t.Open();
    EXPECT_TRUE(t.Eof());
    t.Append();
    // The trailing blanks are not part of the value: it reads back as "123-45-6789".
    t.SetString("SSN", "123-45-6789   ");
    t.SetString("LNAME", "Garcia Fernandez");  // longer than 13: cut
    t.SetString("BIRTHDATE", "03/07/1988");
    t.SetString("SCORE", " 42 ");
    // The double nearest to 1.005 lies slightly below it, so rounding the binary value would give
    // 1.00. The expected "1.01" holds only if rounding goes by the decimal digits.
    t.SetFloat("WEIGHT", 1.005);
    t.SetBoolean("DUPLICATE", true);
    t.SetString("NOTE", "line one\nline two");
    t.Post();
    // Closing and opening again makes the checks read the stored record and not values still held
    // from the writing.
    t.Close();

    t.Open();
    ASSERT_FALSE(t.Eof());
    EXPECT_EQ(t.AsString("SSN"), "123-45-6789");
    // Field names match without regard to case.
    EXPECT_EQ(t.AsString("lname"), "Garcia Fernan");
    EXPECT_EQ(t.AsDate("BIRTHDATE"), Date(1988, 3, 7));
    EXPECT_EQ(t.AsString("BIRTHDATE"), "03/07/1988");
    EXPECT_EQ(t.AsInteger("SCORE"), 42);
    EXPECT_EQ(t.AsString("WEIGHT"), "1.01");
    EXPECT_TRUE(t.AsBoolean("DUPLICATE"));
    EXPECT_EQ(t.AsString("NOTE"), "line one\nline two");
    // Fields never written read as empty values.
    EXPECT_TRUE(t.IsNull("FNAME"));
    EXPECT_EQ(t.AsString("FNAME"), "");
    // A record posted without a single Set is valid. With no tag active it is the last in record
    // order, and its null fields read as 0, false and the empty date instead of throwing.
    t.Append();
    t.Post();
    t.Last();
    EXPECT_EQ(t.AsInteger("SCORE"), 0);
    EXPECT_FALSE(t.AsBoolean("DUPLICATE"));
    EXPECT_TRUE(t.AsDate("BIRTHDATE").IsEmpty());
    EXPECT_EQ(t.RecordCount(), 2);
}

// Negative and large numbers, fractions and logicals come back as written, whether a walk of
// the table or a query reads them, and whether a result holds only numbers and texts or also
// a value of another kind (a decimal quotient).
TEST_P(TableTest, NumbersKeepTheirSignAndSizeInWalksAndQueries) {
    Table::Create(dir.path(), "Numbers", "N,Numeric,12,0;F,N,8,2;I,Integer;L,Logical;T,Char,4;");
    Table t(dir.path(), "Numbers");
    t.Open();
    // The braces hold the tag's name, its key expression and its condition. The two flags left out
    // here are descending order and unique keys; without them the tag ascends and lists equal
    // keys.
    t.CreateTag({"N", "N", ""});
    struct Row {
        std::int64_t n;
        double f;
        std::int64_t i;
        bool l;
    };
    const Row rows[] = {{-5, -2.25, -2147483647, true},
                        {9876543210, 1234.5, 2147483647, false},
                        {-9876543210, 0.01, -32769, true}};
    for (const auto& r : rows) {
        t.Append();
        t.SetInteger("N", r.n);
        t.SetFloat("F", r.f);
        t.SetInteger("I", r.i);
        t.SetBoolean("L", r.l);
        t.SetString("T", "x");
        t.Post();
    }
    // Order by number: -9876543210, -5, 9876543210. Compared as text, "-5" would come before
    // "-9876543210".
    const Row sorted[] = {rows[2], rows[0], rows[1]};
    t.SetActiveTag("N");
    size_t at = 0;
    for (t.First(); !t.Eof(); t.Next(), ++at) {
        // Stops the test before sorted is read past its end if the walk yields too many records;
        // the count after the loop catches too few.
        ASSERT_LT(at, 3u);
        EXPECT_EQ(t.AsInteger("N"), sorted[at].n);
        EXPECT_DOUBLE_EQ(t.AsFloat("F"), sorted[at].f);
        EXPECT_EQ(t.AsInteger("I"), sorted[at].i);
        EXPECT_EQ(t.AsBoolean("L"), sorted[at].l);
    }
    EXPECT_EQ(at, 3u);
    t.Close();

    for (const char* extra : {"", ", N / 4.0 AS Q"}) {
        SCOPED_TRACE(extra);
        Query q(dir.path());
        q.SetSql(
            fmt::format("SELECT N, F, I, L, N < 0 AS NEG, 0 - I AS MINUS{} FROM Numbers "
                        "ORDER BY N",
                        extra));
        q.Open();
        ASSERT_EQ(q.RecordCount(), 3);
        for (const auto& r : sorted) {
            EXPECT_EQ(q.AsInteger("N"), r.n);
            // The text of a whole number carries no blanks, decimals or exponent, whatever the
            // field's width.
            EXPECT_EQ(q.AsString("N"), std::to_string(r.n));
            EXPECT_DOUBLE_EQ(q.AsFloat("F"), r.f);
            EXPECT_EQ(q.AsInteger("MINUS"), -r.i);
            EXPECT_EQ(q.AsString("MINUS"), std::to_string(-r.i));
            EXPECT_EQ(q.AsBoolean("L"), r.l);
            EXPECT_EQ(q.AsBoolean("NEG"), r.n < 0);
            // Column Q exists only in the second pass. For N = -5 it is -1.25, a value that
            // whole-number division would lose.
            if (*extra) {
                EXPECT_DOUBLE_EQ(q.AsFloat("Q"), static_cast<double>(r.n) / 4.0);
            }
            q.Next();
        }
    }
}

// Every empty value is NULL, an empty memo included, so that no local SQL comparison takes it.
TEST_P(TableTest, EmptyValuesOfEveryTypeAreNull) {
    Table::Create(dir.path(), "Students", std::string(kStudentDefs) + "SCANNED,TimeStamp;");
    Table t(dir.path(), "Students");
    t.Open();
    t.Append();
    t.SetString("SSN", "111-11-1111");
    // An empty text is accepted by every field type here; for numbers, dates and logicals it
    // clears the value and raises no conversion error.
    for (const char* field :
         {"LNAME", "BIRTHDATE", "SCORE", "WEIGHT", "DUPLICATE", "NOTE", "SCANNED"})
        t.SetString(field, "");
    t.Post();
    for (const char* field :
         {"LNAME", "BIRTHDATE", "SCORE", "WEIGHT", "DUPLICATE", "NOTE", "SCANNED"})
        EXPECT_TRUE(t.IsNull(field)) << field;
    t.Close();
    Query q(dir.path());
    // NULL = '' is unknown, not true, and three unknowns joined by OR are still not true. A single
    // field stored as an empty text would bring the record into the result.
    q.SetSql("SELECT SSN FROM Students WHERE NOTE = '' OR LNAME = '' OR SCANNED = ''");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0);
}

// Date-time fields: written and read by name as date-times, as text and as dates, kept to the
// millisecond, and ordered by their moments in a tag.
TEST_P(TableTest, DateTimeFieldsKeepTheirMoments) {
    Table::Create(dir.path(), "Scans", "SSN,Char,11;SCANNED,TimeStamp;");
    Table t(dir.path(), "Scans");
    t.Open();
    using namespace std::chrono;
    const DateTime afternoon(Date(2026, 12, 15),
                             hours{14} + minutes{5} + seconds{9} + milliseconds{250});
    struct Row {
        const char* ssn;
        Value value;
    };
    // The same field takes a date-time, a date or a text, and the text may be written month first
    // with slashes or year first with dashes.
    for (const Row& r :
         {Row{"1", Value{afternoon}}, Row{"2", Value{std::string("12/15/2026 09:30")}},
          Row{"3", Value{Date(2026, 12, 15)}},  // the start of the day
          Row{"4", Value{std::string("2025-01-02 23:59:59.999")}}}) {
        t.Append();
        t.SetString("SSN", r.ssn);
        t.Set("SCANNED", r.value);
        t.Post();
    }
    t.Close();
    // Open puts the cursor on the first record, so the checks below need no First.
    t.Open();
    EXPECT_EQ(t.AsDateTime("SCANNED"), afternoon);
    // Milliseconds appear in the text only when there are some: .250 here, but plain "09:30:00"
    // for the next record, whose seconds were never given.
    EXPECT_EQ(t.AsString("SCANNED"), "12/15/2026 14:05:09.250");
    EXPECT_EQ(t.AsDate("SCANNED"), Date(2026, 12, 15));
    t.Next();
    EXPECT_EQ(t.AsString("SCANNED"), "12/15/2026 09:30:00");
    t.CreateTag({"SCANNED", "SCANNED", "", false, false});
    t.SetActiveTag("SCANNED");
    // Earliest first: 4 is from 2025, then on 12/15/2026 come 3 at midnight, 2 at 09:30 and 1 at
    // 14:05:09.250, the reverse of the order of writing.
    EXPECT_EQ(Walk(t, "SSN"), (std::vector<std::string>{"4", "3", "2", "1"}));
    ASSERT_TRUE(t.FindKey({Value{afternoon}}));
    EXPECT_EQ(t.AsString("SSN"), "1");
    t.Edit();
    // A refused value does not end the edit: after both errors the record still takes a new
    // date-time and is posted.
    EXPECT_THROW(t.SetString("SCANNED", "12/15/2026 25:00"), ConversionError);
    EXPECT_THROW(t.SetString("SCANNED", "yesterday"), ConversionError);
    t.SetDateTime("SCANNED", DateTime(Date(2027, 1, 1), milliseconds{0}));
    t.Post();
    // The new moment moves the record to the end of the active tag, and the cursor stays on it.
    EXPECT_EQ(t.AsString("SCANNED"), "01/01/2027 00:00:00");
}

TEST_P(TableTest, ConversionErrorsAreRaisedAndLeaveTheRecordAlone) {
    Table::Create(dir.path(), "Students", kStudentDefs);
    Table t(dir.path(), "Students");
    t.Open();
    AddStudent(t, "111-11-1111", "ABC", "X", 5);
    // Text that is no number or date raises an error on reading; it does not turn into 0 or an
    // empty date.
    EXPECT_THROW(t.AsInteger("LNAME"), ConversionError);
    EXPECT_THROW(t.AsDate("LNAME"), ConversionError);
    EXPECT_THROW(t.SetString("SCORE", "x"), StoreError);  // not in edit mode
    // Each refused Set must leave edit mode on, or the next one would fail for want of an edit and
    // not for its value.
    t.Edit();
    EXPECT_THROW(t.SetString("SCORE", "abc"), ConversionError);
    EXPECT_THROW(t.SetString("BIRTHDATE", "13/45/1990"), ConversionError);
    EXPECT_THROW(t.SetInteger("SCORE", 1000), ConversionError);  // N 3 holds 999 at most
    EXPECT_THROW(t.SetString("DUPLICATE", "maybe"), ConversionError);
    EXPECT_THROW(t.Get("NOSUCH"), StoreError);
    // Drops the edit, so the 5 posted at the start is still there.
    t.Cancel();
    EXPECT_EQ(t.AsInteger("SCORE"), 5);
}

TEST_P(TableTest, ConcatenatedKeyOrdersAsBlankPaddedText) {
    Table::Create(dir.path(), "StudTemp", "FNAME,C,24;LNAME,C,31;SSN,C,11;");
    Table t(dir.path(), "StudTemp");
    t.Open();
    // Each field enters the key padded to its full width, LNAME to 31 characters. "SMITH" plus 26
    // blanks therefore sorts before "SMITHE", and both Smiths precede Adam Smithe. Without the
    // padding "SMITHEADAM" would fall between "SMITHANNA" and "SMITHJOHN". UPPER makes "Smith" and
    // "SMITH" one name, so a search must give capitals.
    t.CreateTag({"NAME", "UPPER(LNAME+FNAME)", "", false, false});
    for (auto [last, first] : std::vector<std::pair<std::string, std::string>>{
             {"SMITHE", "ADAM"}, {"Smith", "John"}, {"SMITH", "Anna"}, {"ADAMS", "Zed"}}) {
        t.Append();
        t.SetString("LNAME", last);
        t.SetString("FNAME", first);
        t.Post();
    }
    t.SetActiveTag("NAME");
    EXPECT_EQ(Walk(t, "FNAME"), (std::vector<std::string>{"Zed", "Anna", "John", "ADAM"}));
    // An expression key takes the whole key as one value, trailing blanks not counting.
    EXPECT_TRUE(t.FindKey({std::string("SMITH") + std::string(26, ' ') + "JOHN   "}));
    EXPECT_EQ(t.AsString("FNAME"), "John");
    // Without the blanks the sixth character is J where the key has a blank, so nothing matches.
    EXPECT_FALSE(t.FindKey({std::string("SMITHJOHN")}));
    EXPECT_EQ(t.AsString("FNAME"), "John");  // a failed search leaves the cursor
}

TEST_P(TableTest, CompoundKeySearchTakesOneValuePerPart) {
    Table::Create(dir.path(), "AsseTemp", "SSN,C,11;CODE,C,3;DATE,D;CORRECT,N,3,0;");
    Table t(dir.path(), "AsseTemp");
    t.Open();
    // Semicolons split the key into parts compared one after the other, each by its own type,
    // unlike the plus sign, which makes one text of them.
    t.CreateTag({"SSNCODE", "SSN;CODE;DATE", "", false, false});
    auto add = [&](const std::string& ssn, const std::string& code, const std::string& date,
                   int correct) {
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("CODE", code);
        t.SetString("DATE", date);
        t.SetInteger("CORRECT", correct);
        t.Post();
    };
    add("222-22-2222", "L01", "02/01/2006", 1);
    add("111-11-1111", "L02", "01/15/2006", 2);
    add("111-11-1111", "L01", "03/01/2006", 3);
    add("111-11-1111", "L01", "01/15/2006", 4);
    t.SetActiveTag("SSNCODE");
    // The CORRECT numbers count down along the expected order: student 111 before 222, L01 before
    // L02, 01/15 before 03/01.
    EXPECT_EQ(Walk(t, "CORRECT"), (std::vector<std::string>{"4", "3", "2", "1"}));
    // The date part can be given as a Date or, as in the next search, as text.
    ASSERT_TRUE(t.FindKey({std::string("111-11-1111"), std::string("L01"), Date(2006, 3, 1)}));
    EXPECT_EQ(t.AsInteger("CORRECT"), 3);
    ASSERT_TRUE(
        t.FindKey({std::string("111-11-1111"), std::string("L02"), std::string("01/15/2006")}));
    EXPECT_EQ(t.AsInteger("CORRECT"), 2);
    // Fewer values match the leading parts: the first record of the student.
    ASSERT_TRUE(t.FindKey({std::string("111-11-1111")}));
    EXPECT_EQ(t.AsInteger("CORRECT"), 4);
    t.Next();
    EXPECT_EQ(t.AsInteger("CORRECT"), 3);
    // A well-formed search that finds nothing returns false, while more values than the key has
    // parts is a misuse and throws.
    EXPECT_FALSE(t.FindKey({std::string("111-11-1111"), std::string("L03")}));
    EXPECT_THROW(
        t.FindKey({std::string("a"), std::string("b"), std::string("c"), std::string("d")}),
        StoreError);
}

TEST_P(TableTest, DescendingTagWithConditionAndDescendExpression) {
    Table::Create(dir.path(), "PlacMast", "SSN,C,11;DATE,D;CODE,C,4;P_STATUS,L;");
    Table p(dir.path(), "PlacMast");
    p.Open();
    for (auto [ssn, code, ok] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"1", "EA02", true}, {"1", "EA05", true}, {"1", "EB01", false}, {"2", "EA01", true}}) {
        p.Append();
        p.SetString("SSN", ssn);
        p.SetString("CODE", code);
        p.SetBoolean("P_STATUS", ok);
        p.Post();
    }
    // Descending turns the whole key round, the SSN included: student 2 comes first, then EA05 and
    // EA02 of student 1. The condition keeps out EB01, whose P_STATUS is false.
    p.CreateTag({"SSNCODED", "SSN;CODE", "P_STATUS", true, false});
    p.SetActiveTag("SSNCODED");
    EXPECT_EQ(Walk(p, "CODE"), (std::vector<std::string>{"EA01", "EA05", "EA02"}));
    // With a conditional tag active the count covers the tag's records, three of the four in the
    // table.
    EXPECT_EQ(p.RecordCount(), 3);

    Table::Create(dir.path(), "TOLKTP", "TPNUMBER,N,3,0;TPLABEL,C,20;TPBEGDATE,D;TPSETUP,C,4;");
    Table tp(dir.path(), "TOLKTP");
    tp.Open();
    for (auto [n, date, setup] :
         std::vector<std::tuple<int, std::string, std::string>>{{999, "01/01/2020", "Aux"},
                                                                {5, "09/01/2021", "Main"},
                                                                {998, "01/01/2019", "Aux"},
                                                                {4, "01/15/2021", "Main"}}) {
        tp.Append();
        tp.SetInteger("TPNUMBER", n);
        tp.SetString("TPBEGDATE", date);
        tp.SetString("TPSETUP", setup);
        tp.Post();
    }
    // DESCEND reverses only the setup text, so Main comes before Aux while dates still rise within
    // each. DTOS writes a date as year, month, day, which makes text order date order: 4
    // (20210115), 5 (20210901), 998 (20190101), 999 (20200101).
    tp.CreateTag({"TPCATEGORY", "DESCEND(TPSETUP)+DTOS(TPBEGDATE)", "", false, false});
    tp.CreateTag({"TPBEGDATE", "TPBEGDATE", "TPSETUP <> 'Aux'", false, false});
    tp.SetActiveTag("TPCATEGORY");
    EXPECT_EQ(Walk(tp, "TPNUMBER"), (std::vector<std::string>{"4", "5", "998", "999"}));
    tp.SetActiveTag("TPBEGDATE");
    EXPECT_EQ(Walk(tp, "TPNUMBER"), (std::vector<std::string>{"4", "5"}));
    // An empty name switches back to record order, here the order of the appends: 999, 5, 998, 4.
    // The filter below then takes out 998.
    tp.SetActiveTag("");
    // The missing blank before "and" is deliberate input: the parser has to accept a word directly
    // after a closing parenthesis.
    tp.SetFilter("(TPNUMBER <> 997)and (TPNUMBER <> 998)");
    EXPECT_EQ(Walk(tp, "TPNUMBER"), (std::vector<std::string>{"999", "5", "4"}));
    // SUBSTR counts characters from 1, so "Main" gives "Ma".
    tp.SetFilter("SUBSTR(TPSETUP,1,2) = 'Ma'");
    EXPECT_EQ(tp.RecordCount(), 2);
    tp.ClearFilter();
    EXPECT_EQ(tp.RecordCount(), 4);
    // A broken expression is reported when the filter is set, not at the first record it would
    // test.
    EXPECT_THROW(tp.SetFilter("TPNUMBER <> "), DefinitionError);
}

TEST_P(TableTest, UniqueDescendingTagListsEachKeyOnce) {
    // The blank after the comma belongs to the test: definitions may have blanks around their
    // parts.
    Table::Create(dir.path(), "DATEIMPT", "DATE, D;");
    Table t(dir.path(), "DATEIMPT");
    t.Open();
    for (const char* d : {"01/02/2020", "03/04/2021", "01/02/2020", "12/31/2019", "03/04/2021"}) {
        t.Append();
        t.SetString("DATE", d);
        t.Post();
    }
    // Descending and unique: five records with three different dates give three entries, latest
    // first.
    t.CreateTag({"DATE", "DATE", "", true, true});
    t.SetActiveTag("DATE");
    EXPECT_EQ(Walk(t, "DATE"),
              (std::vector<std::string>{"03/04/2021", "01/02/2020", "12/31/2019"}));
}

TEST_P(TableTest, WalkStaysCorrectWhileRecordsChangeUnderIt) {
    Table::Create(dir.path(), "S", "SSN,C,11;N,N,6,0;");
    Table t(dir.path(), "S");
    t.Open();
    t.CreateTag({"SSN", "SSN", "", false, false});
    t.BeginTransaction();
    for (int i = 0; i < 1000; ++i) {  // several read-ahead batches
        t.Append();
        // Zero-padded to four digits so that text order equals number order; unpadded, "10" would
        // sort before "9".
        t.SetString("SSN", fmt::format("{:04}", i));
        t.SetInteger("N", i);
        t.Post();
    }
    t.Commit();
    t.SetActiveTag("SSN");
    // Delete every even record and edit every odd one while walking.
    t.First();
    while (!t.Eof()) {
        if (t.AsInteger("N") % 2 == 0) {
            // Delete leaves the cursor on the following record, so the loop must not call Next as
            // well, or it would skip one. Deleting 0 stands on 1, which the next turn edits.
            t.Delete();
            continue;
        }
        // Only N changes, not the active key, so the record keeps its place and Next goes on from
        // there.
        t.Edit();
        t.SetInteger("N", t.AsInteger("N") * 10);
        t.Post();
        t.Next();
    }
    EXPECT_EQ(t.RecordCount(), 500);
    // The survivors hold 10, 30, up to 9990. Counting expect from 1 in steps of 2 over 500 records
    // ends at 1001, so the final check also proves that none is missing.
    int expect = 1;
    for (t.First(); !t.Eof(); t.Next(), expect += 2)
        ASSERT_EQ(t.AsInteger("N"), expect * 10);
    EXPECT_EQ(expect, 1001);

    // A second cursor over the same file sees the first one's changes during its walk.
    Table other(dir.path(), "s");
    other.Open();
    other.SetActiveTag("SSN");
    other.First();
    t.SetActiveTag("SSN");
    // At this moment other stands on 0001 and may already have read 0003 ahead; its next step has
    // to respect the deletion all the same.
    ASSERT_TRUE(t.FindKey({std::string("0003")}));
    t.Delete();
    other.Next();  // from 0001 straight to 0005
    EXPECT_EQ(other.AsString("SSN"), "0005");
}

TEST_P(TableTest, KeyChangeMovesTheRecordInTagOrder) {
    Table::Create(dir.path(), "S", "SSN,C,11;");
    Table t(dir.path(), "S");
    t.Open();
    for (const char* s : {"A", "C", "E"}) {
        t.Append();
        t.SetString("SSN", s);
        t.Post();
    }
    t.CreateTag({"SSN", "SSN", "", false, false});
    t.SetActiveTag("SSN");
    t.First();
    // Changing A to D carries the cursor along: the tag now reads C, D, E, so Next gives E and two
    // steps back give C. One more Prior from the first record sets Bof.
    t.Edit();
    t.SetString("SSN", "D");
    t.Post();
    t.Next();
    EXPECT_EQ(t.AsString("SSN"), "E");
    t.Prior();
    t.Prior();
    EXPECT_EQ(t.AsString("SSN"), "C");
    t.Prior();
    EXPECT_TRUE(t.Bof());
}

TEST_P(TableTest, PackZapCopyAndTransactions) {
    Table::Create(dir.path(), "S", kStudentDefs);
    Table t(dir.path(), "S");
    t.Open();
    for (int i = 0; i < 5; ++i)
        AddStudent(t, std::to_string(i), "L", "F", i);
    // CopyTo creates the target table itself, while CopyInto below fills one that already exists
    // and is open.
    t.CopyTo(dir.path(), "Copy", TableKind::Adt);
    Table c(dir.path(), "COPY");
    c.Open();
    EXPECT_EQ(Walk(c, "SCORE"), (std::vector<std::string>{"0", "1", "2", "3", "4"}));

    // Shares only SCORE with the source; the records are copied even though the other fields
    // differ.
    Table::Create(dir.path(), "Narrow", "SCORE,N,3,0;OTHER,C,2;");
    Table n(dir.path(), "Narrow");
    n.Open();
    t.CopyInto(n);
    EXPECT_EQ(n.RecordCount(), 5);

    // The rollback has to undo both kinds of change, a deleted record and an appended one, and the
    // walk afterwards shows 0 to 4 again.
    t.BeginTransaction();
    t.First();
    t.Delete();
    AddStudent(t, "9", "L", "F", 9);
    t.Rollback();
    EXPECT_EQ(Walk(t, "SCORE"), (std::vector<std::string>{"0", "1", "2", "3", "4"}));

    t.First();
    t.Delete();
    t.Pack();
    EXPECT_EQ(t.RecordCount(), 4);
    t.Zap();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(t.Eof());
}

// Appends in a transaction may wait to be sent together (on a server, by COPY): every value
// comes back as it was written, a record is found the moment it is posted, record numbers rise
// in the order of the appends, and a rollback leaves none of the waiting ones.
TEST_P(TableTest, AppendsInATransactionKeepEveryValueAndTheirOrder) {
    Table::Create(dir.path(), "S", kStudentDefs);
    Table t(dir.path(), "S");
    t.Open();
    t.CreateTag({"SSN", "SSN", "", false, false});
    // These are the characters that mean something in COPY's text format: tab parts columns, a
    // line break ends a row, a backslash escapes and \N stands for NULL. Here \N is a plain
    // two-character text and must not come back as null.
    const std::vector<std::string> texts = {"tab\there", "back\\slash", "line\nbreak",
                                            "cr\rhere",  "\\N",         "plain"};
    // Goes round the six texts: text(1499) is "plain", because 1499 = 6 * 249 + 5.
    const auto text = [&](int i) { return texts[static_cast<size_t>(i) % texts.size()]; };
    const auto ssn = [](int i) { return fmt::format("{:09}", i); };
    constexpr int kCount = 2500;  // more than one batch of waiting appends
    std::vector<std::int64_t> numbers;
    t.BeginTransaction();
    for (int i = 0; i < kCount; ++i) {
        t.Append();
        t.SetString("SSN", ssn(i));
        t.SetString("LNAME", text(i));
        if (i % 2) t.SetString("FNAME", "F");  // else empty: NULL
        // Quarters from 0 to 24.75 are exact both in binary and with two decimals, so they can be
        // compared as doubles.
        t.SetFloat("WEIGHT", (i % 100) / 4.0);
        t.SetBoolean("DUPLICATE", i % 3 == 0);
        // Days run from 1 to 28, so each date is valid.
        t.SetDate("BIRTHDATE", Date(2000, 1, 1 + i % 28));
        t.SetString("NOTE", "first\nsecond");
        t.Post();
        // The record number is already known after Post, before the transaction commits.
        numbers.push_back(t.RecNo());
        // Searches in the middle of the transaction for a record posted just before. The tag stays
        // active and the cursor moves, but the following Append starts a new record wherever the
        // cursor stands.
        if (i == 1500) {
            t.SetActiveTag("SSN");
            ASSERT_TRUE(t.FindKey({Value{ssn(1499)}}));
            EXPECT_EQ(t.AsString("LNAME"), text(1499));
        }
    }
    EXPECT_EQ(t.RecordCount(), kCount);
    t.Commit();
    // Looks for a neighbour pair where the first number is equal or greater; finding none means
    // the numbers rise strictly, with no duplicates.
    EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) ==
                numbers.end());

    Table u(dir.path(), "S");
    u.Open();
    u.SetActiveTag("SSN");
    // Indexes 0 to 5 meet each of the six texts once; the others sample the middle and the very
    // last record.
    for (int i : {0, 1, 2, 3, 4, 5, 999, 1000, 2499}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(u.FindKey({Value{ssn(i)}}));
        EXPECT_EQ(u.AsString("LNAME"), text(i));
        EXPECT_EQ(u.IsNull("FNAME"), i % 2 == 0);
        EXPECT_DOUBLE_EQ(u.AsFloat("WEIGHT"), (i % 100) / 4.0);
        EXPECT_EQ(u.AsBoolean("DUPLICATE"), i % 3 == 0);
        EXPECT_TRUE(u.AsDate("BIRTHDATE") == Date(2000, 1, 1 + i % 28));
        EXPECT_EQ(u.AsString("NOTE"), "first\nsecond");
        EXPECT_EQ(u.RecNo(), numbers[static_cast<size_t>(i)]);
    }

    t.BeginTransaction();
    AddStudent(t, "X1", "L", "F");
    AddStudent(t, "X2", "L", "F");
    t.Rollback();
    EXPECT_EQ(u.RecordCount(), kCount);
    AddStudent(t, "Y", "L", "F");
    // Asks only for a higher number, not the next one, so gaps after a rollback are allowed.
    EXPECT_GT(t.RecNo(), numbers.back());
    EXPECT_EQ(u.RecordCount(), kCount + 1);
}

// On a server a statement that fails ends its whole transaction. An append that waited to be
// sent fails at the latest when the transaction commits: the commit reports it, nothing of
// the transaction is written, and the table goes on.
TEST_P(TableTest, AFailedAppendFailsItsWholeTransaction) {
    if (!OnServer()) GTEST_SKIP() << "SQLite files keep any bytes";
    Table::Create(dir.path(), "S", kStudentDefs);
    Table t(dir.path(), "S");
    t.Open();
    t.BeginTransaction();
    AddStudent(t, "1", "Good", "F");
    // The block spans three steps because the error may come from the bad append, from the one
    // after it or only from the commit. Student 1, posted before the block, must vanish too, which
    // is why the count below is 0.
    EXPECT_THROW(
        {
            AddStudent(t, "2", "Bad\xff", "F");  // not UTF-8: the server refuses it
            AddStudent(t, "3", "Good", "F");
            t.Commit();
        },
        EngineError);
    EXPECT_EQ(t.RecordCount(), 0);
    AddStudent(t, "4", "Good", "F");
    EXPECT_EQ(t.RecordCount(), 1);
}

// The guard keeps what it commits, and an error passing through it (in the work or in the
// commit itself) leaves neither records nor an open transaction behind.
TEST_P(TableTest, TransactionGuardKeepsOnlyWhatItCommits) {
    Table::Create(dir.path(), "S", kStudentDefs);
    Table t(dir.path(), "S");
    t.Open();
    {
        Transaction tx(t);
        AddStudent(t, "1", "Kept", "F");
        tx.Commit();
    }
    // The guard is destroyed while the exception leaves the block, before EXPECT_THROW catches it,
    // so the transaction must already be over when InTransaction is asked.
    EXPECT_THROW(
        {
            Transaction tx(t);
            AddStudent(t, "2", "Lost", "F");
            throw StoreError("stopped in the middle");
        },
        StoreError);
    EXPECT_FALSE(t.InTransaction());
    EXPECT_EQ(Walk(t, "LNAME"), (std::vector<std::string>{"Kept"}));
    if (OnServer()) {
        EXPECT_THROW(
            {
                Transaction tx(t);
                AddStudent(t, "3", "Bad\xff", "F");  // not UTF-8: the server refuses it
                tx.Commit();
            },
            EngineError);
        EXPECT_FALSE(t.InTransaction());
        EXPECT_EQ(Walk(t, "LNAME"), (std::vector<std::string>{"Kept"}));
    }
    // Written without a guard, to show that the table still accepts records after the failed
    // transactions.
    AddStudent(t, "4", "After", "F");
    EXPECT_EQ(t.RecordCount(), 2);
}

// A write transaction behind another writer of the table is told "busy" with nothing begun;
// one that waits its turn begins once the other has committed.
TEST_P(TableTest, AWriterBehindAnotherIsToldBusyOrWaitsItsTurn) {
    Table::Create(dir.path(), "S", kStudentDefs);
    // Two Table objects in one process count as two writers, so no second process is needed here.
    Table holder(dir.path(), "S"), second(dir.path(), "S");
    holder.Open();
    second.Open();
    holder.BeginTransaction();
    AddStudent(holder, "1", "First", "F");
    EXPECT_THROW(second.BeginTransaction(), ardmark::store::TablesBusy);
    EXPECT_FALSE(second.InTransaction());

    int tries = 0;
    // The function is called while the turn has not come. Here it commits the holder's
    // transaction, which frees the table, so the next attempt succeeds and tries stays at 1. The
    // minute is only an upper limit.
    second.BeginTransactionInTurn(std::chrono::minutes(1), [&] {
        ++tries;
        holder.Commit();
    });
    EXPECT_EQ(tries, 1);
    AddStudent(second, "2", "Second", "F");
    second.Commit();
    // The holder's own cursor sees what the second writer committed.
    EXPECT_EQ(Walk(holder, "SSN"), (std::vector<std::string>{"1", "2"}));

    // No turn comes within no time.
    holder.BeginTransaction();
    EXPECT_THROW(second.BeginTransactionInTurn({}), ardmark::store::TablesBusy);
    holder.Rollback();
}

// A directory kept on files holds its tables as files on this workstation whatever the
// backend, apart from a table of that name elsewhere.
TEST_P(TableTest, ADirectoryKeptOnFilesHoldsFiles) {
    TempDir own;
    // Comes before Create, because it decides where the directory's tables are made.
    ardmark::store::KeepOnFiles(own.path());
    Table::Create(own.path(), "W", "Data,C,20;");
    EXPECT_TRUE(std::filesystem::exists(own / "W.adt"));
    Table t(own.path(), "W");
    t.Open();
    t.BeginTransaction();
    t.Append();
    t.SetString("Data", "line");
    t.Post();
    t.Commit();
    EXPECT_EQ(Walk(t, "Data"), std::vector<std::string>{"line"});
    // The rule covers that one directory: the same name in the test's usual directory finds no
    // table.
    EXPECT_EQ(Table::Exists(dir.path(), "W"), false);
}

TEST_F(TableFileTest, NamesMatchWithoutRegardToCase) {
    Table::Create(dir.path(), "StudTemp", "SSN,C,11;");
    EXPECT_TRUE(std::filesystem::exists(dir / "StudTemp.adt"));
    EXPECT_TRUE(Table::Exists(dir.path(), "STUDTEMP"));
    Table t(dir.path(), "studtemp");
    t.Open();
    // The key expression names the field in small letters, so case does not matter there either.
    t.CreateTag({"SSN", "ssn", "", false, false});
    t.Close();
    // Tags live in a file of their own beside the table, with the table's spelling and the
    // extension .adi.
    EXPECT_TRUE(std::filesystem::exists(dir / "StudTemp.adi"));
    // Replacing by another spelling leaves one file, in the new spelling.
    Table::Create(dir.path(), "STUDTEMP", "SSN,C,11;X,C,1;");
    // Both old files must go. A leftover index would describe a table that no longer exists, so
    // the new one starts with two fields and no tags.
    EXPECT_FALSE(std::filesystem::exists(dir / "StudTemp.adt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "StudTemp.adi"));
    t.Open();
    EXPECT_EQ(t.Fields().size(), 2u);
    EXPECT_TRUE(t.Tags().empty());
}

TEST_P(TableTest, ForgottenTagsAreGoneUntilBuiltAgain) {
    Table::Create(dir.path(), "S", "SSN,C,11;");
    Table t(dir.path(), "S");
    // Can be asked while the table is closed; a table that never had a tag answers false.
    EXPECT_FALSE(t.TagsStand());
    t.Open();
    t.CreateTag({"SSN", "SSN", "", false, false});
    t.Close();
    EXPECT_TRUE(t.TagsStand());
    t.ForgetTags();
    EXPECT_FALSE(t.TagsStand());
    t.Open();
    EXPECT_TRUE(t.Tags().empty());
    EXPECT_THROW(t.SetActiveTag("SSN"), StoreError);
    // The same name is used again, now descending. The walk giving 2 before 1 shows that the new
    // definition counts and nothing of the old one is left.
    t.CreateTag({"SSN", "SSN", "", true, false});
    t.Append();
    t.SetString("SSN", "1");
    t.Post();
    t.Append();
    t.SetString("SSN", "2");
    t.Post();
    t.SetActiveTag("SSN");
    EXPECT_EQ(Walk(t, "SSN"), (std::vector<std::string>{"2", "1"}));
}

TEST_F(TableFileTest, MissingIndexFileMeansTheTagsMustBeBuiltAgain) {
    Table::Create(dir.path(), "S", "SSN,C,11;");
    {
        // The inner block ends the table's life before its index file is removed.
        Table t(dir.path(), "S");
        t.Open();
        t.CreateTag({"SSN", "SSN", "", false, false});
        EXPECT_EQ(t.Tags().size(), 1u);
    }
    std::filesystem::remove(dir / "S.adi");
    Table t(dir.path(), "S");
    t.Open();
    EXPECT_TRUE(t.Tags().empty());
    EXPECT_THROW(t.SetActiveTag("SSN"), StoreError);
    t.Close();
    // An index file that is there but unreadable refuses the open, whereas a missing one only
    // means no tags.
    ardmark::test::WriteFile(dir / "S.adi", "garbage\n");
    EXPECT_THROW(t.Open(), EngineError);
}

TEST_F(TableFileTest, DamagedOrForeignFilesAreReportedAndKept) {
    ardmark::test::WriteFile(dir / "Bad.adt", std::string(3000, 'x'));
    Table bad(dir.path(), "Bad");
    // Caught by hand and not with EXPECT_THROW, because the message has to name the damaged file.
    try {
        bad.Open();
        FAIL() << "opened a damaged file";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("Bad.adt"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ardmark::test::ReadFile(dir / "Bad.adt"), std::string(3000, 'x'));
    // An SQLite file that is not one of ours.
    ASSERT_EQ(
        std::system(fmt::format("sqlite3 '{}' 'create table t(a)'", (dir / "Foreign.adt").string())
                        .c_str()),
        0);
    Table foreign(dir.path(), "Foreign");
    EXPECT_THROW(foreign.Open(), EngineError);
    // Opening does not create a table: a missing one is an error.
    Table missing(dir.path(), "Missing");
    EXPECT_THROW(missing.Open(), EngineError);
}

// Opens the table in a child process; returns the child's exit code (0 opened, 1 refused).
int OpenInChild(const std::filesystem::path& dir, bool exclusive) {
    // A lock between processes can only be seen from another process. The child leaves through
    // _exit on every path, so it runs neither the parent's destructors nor its exit handlers,
    // which would otherwise act on the directory and output they share. Code 2 reports any other
    // exception, and 3 a child that did not exit normally.
    pid_t pid = fork();
    if (pid == 0) {
        try {
            Table t(dir, "S");
            t.SetExclusive(exclusive);
            t.Open();
            _exit(0);
        } catch (const EngineError&) {
            _exit(1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST_P(TableTest, ExclusiveOpenLocksOutOtherProcessesAndOpens) {
    Table::Create(dir.path(), "S", "SSN,C,11;");
    Table t(dir.path(), "S");
    t.SetExclusive(true);
    t.Open();
    // An exclusive holder keeps out shared and exclusive opens alike.
    EXPECT_EQ(OpenInChild(dir.path(), false), 1);
    EXPECT_EQ(OpenInChild(dir.path(), true), 1);
    Table second(dir.path(), "S");
    EXPECT_THROW(second.Open(), EngineError);  // also within this process
    t.Close();
    EXPECT_EQ(OpenInChild(dir.path(), true), 0);

    // The mode is changed while the table is closed and takes effect at the next Open. A shared
    // holder admits other shared opens but no exclusive one.
    t.SetExclusive(false);
    t.Open();
    EXPECT_EQ(OpenInChild(dir.path(), false), 0);
    EXPECT_EQ(OpenInChild(dir.path(), true), 1);
    // A table that is open cannot be replaced, not even from the same process.
    EXPECT_THROW(Table::Create(dir.path(), "S", "A,C,1;"), EngineError);
}

TEST_F(TableFileTest, DbfTablesKeepTheirFileAndShowDeletedRecordsUntilPacked) {
    Table::Create(dir.path(), "EXPORT.DBF", "SSN,C,11;AMOUNT,N,8,2;DATE,D;OK,L;", TableKind::Dbf);
    EXPECT_TRUE(std::filesystem::exists(dir / "EXPORT.DBF"));
    {
        Table t(dir.path(), "export", TableKind::Dbf);
        t.Open();
        for (int i = 0; i < 3; ++i) {
            t.Append();
            t.SetString("SSN", fmt::format("00{}", i));
            t.SetFloat("AMOUNT", 1.25 * i);
            t.SetDate("DATE", Date(2020, 1, static_cast<unsigned>(i + 1)));
            t.SetBoolean("OK", i % 2 == 1);
            t.Post();
        }
        t.First();
        t.Delete();
        EXPECT_EQ(t.RecordCount(), 3);  // deleted records are shown
    }
    Table t(dir.path(), "EXPORT", TableKind::Dbf);
    t.Open();
    // The mark was read back from the file: the first record is shown after a new open and still
    // known as deleted.
    EXPECT_TRUE(t.IsDeleted());
    t.CreateTag({"SSN", "SSN", "", true, false});
    t.SetActiveTag("SSN");
    // Descending by SSN gives 002, 001, 000. The deleted 000 is still listed, with its amount
    // 0.00.
    EXPECT_EQ(Walk(t, "AMOUNT"), (std::vector<std::string>{"2.50", "1.25", "0.00"}));
    t.Pack();
    EXPECT_EQ(t.RecordCount(), 2);
    t.Close();
    t.Open();
    // Only records 001 and 002 are left after the pack. No tag is active after the new open, so
    // they come in file order.
    EXPECT_EQ(Walk(t, "DATE"), (std::vector<std::string>{"01/02/2020", "01/03/2020"}));
    EXPECT_TRUE(t.Tags().empty());  // tags of a dBase table live in memory only
}

}  // namespace
