// The institutions table: reading in order, writing fields, test units and the list.

#include <gtest/gtest.h>

#include "admin/Institutions.h"
#include "model/DatabaseBuild.h"
#include "model/Helpers.h"
#include "model/Paths.h"
#include "store/Errors.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::admin;
using ardmark::store::Value;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

namespace {

// Each test gets a freshly built data root whose INSTID table holds just the two rows that SetUp
// appends, so expected positions and counts can be written out.
class Institutions : public ::testing::Test {
protected:
    TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};
    std::filesystem::path setup;

    void SetUp() override {
        ASSERT_TRUE(test::BuildRoot(root.path(), prompts, clock));
        setup = store::SetupDir(root.path());
        store::Table t(setup, "INSTID");
        t.Open();
        // There is no Next in this loop: Delete itself has to bring the cursor to another row or
        // to the end.
        for (t.First(); !t.Eof();)
            t.Delete();
        // The rows are chosen so that the two orders disagree: by code AA02 comes before ZZ01, by
        // college Alpha (ZZ01) comes before Zeta (AA02). They are also appended against code
        // order, so reading in stored order would not pass as sorting by code.
        for (auto [code, college] : {std::pair{"ZZ01", "Alpha"}, {"AA02", "Zeta"}}) {
            t.Append();
            t.SetString("CODE", code);
            t.SetString("COLLEGE", college);
            t.SetInteger("No_Ordered", 100);
            t.SetInteger("No_Used", 40);
            t.Post();
        }
    }
    std::vector<std::string> Codes(InstitutionOrder order) {
        std::vector<std::string> out;
        for (const auto& r : ReadInstitutions(setup, order, prompts))
            out.push_back(r.Text("CODE"));
        return out;
    }
};

TEST_F(Institutions, OrdersByCodeOrByInstitution) {
    EXPECT_EQ(Codes(InstitutionOrder::Code), (std::vector<std::string>{"AA02", "ZZ01"}));
    EXPECT_EQ(Codes(InstitutionOrder::Institution), (std::vector<std::string>{"ZZ01", "AA02"}));
}

TEST_F(Institutions, AddUnitsAddsToOrderedOnly) {
    auto rows = ReadInstitutions(setup, InstitutionOrder::Code, prompts);
    // In code order index 1 is ZZ01. AddUnits updates this row in memory as well as the table: 100
    // + 25 = 125, then 125 - 30 = 95.
    InstitutionRow& row = rows[1];
    AddUnits(setup, row, 25, prompts);
    EXPECT_EQ(row.Text("No_Ordered"), "125");
    AddUnits(setup, row, -30, prompts);
    EXPECT_EQ(row.Text("No_Ordered"), "95");
    EXPECT_EQ(row.Text("No_Used"), "40");
    // Read afresh, because the checks above saw only the row in memory.
    auto again = ReadInstitutions(setup, InstitutionOrder::Code, prompts);
    EXPECT_EQ(again[1].Text("No_Ordered"), "95") << "stored";

    // A sign and surrounding blanks are accepted. Empty text, a fraction, words and trailing
    // letters give nullopt, not a partly read number such as 5 for "5x".
    struct {
        const char* text;
        std::optional<std::int64_t> units;
    } cases[] = {{"25", 25},
                 {"-5", -5},
                 {" +7 ", 7},
                 {"", std::nullopt},
                 {"2.5", std::nullopt},
                 {"ten", std::nullopt},
                 {"5x", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseUnits(c.text), c.units) << c.text;
    EXPECT_EQ(UnitsError("ten"), "'ten' is not a valid integer value");
}

TEST_F(Institutions, FieldsWrittenAndRowsAppendedAndDeleted) {
    auto rows = ReadInstitutions(setup, InstitutionOrder::Code, prompts);
    WriteInstitutionField(setup, rows[0], "TESTADMIN", Value{std::string("Pat Lee")}, prompts);
    // A row that has no record yet: writing its first field appends one, and recNo stops being 0.
    InstitutionRow fresh;
    WriteInstitutionField(setup, fresh, "CODE", Value{std::string("MM03")}, prompts);
    EXPECT_NE(fresh.recNo, 0);
    EXPECT_THROW(
        WriteInstitutionField(setup, rows[0], "No_Ordered", Value{std::string("lots")}, prompts),
        store::StoreError);
    auto again = ReadInstitutions(setup, InstitutionOrder::Code, prompts);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].Text("TESTADMIN"), "Pat Lee");
    EXPECT_EQ(again[0].Text("No_Ordered"), "100") << "a refused value leaves the field";
    // MM03 sorts between AA02 and ZZ01, so the appended row is again[1]. The vector itself keeps
    // all three rows after the delete.
    DeleteInstitution(setup, again[1], prompts);
    EXPECT_EQ(Codes(InstitutionOrder::Code), (std::vector<std::string>{"AA02", "ZZ01"}));

    // A table held by another program is retried, then asked about; giving up ends the work.
    store::Table holder(setup, "INSTID");
    holder.SetExclusive(true);
    holder.Open();
    // Cancel answers the retry question and OK the closing message, whose text is then the last
    // one shown.
    prompts.answers = {Button::Cancel, Button::OK};
    EXPECT_THROW(AddUnits(setup, again[0], 1, prompts), store::GaveUpOpening);
    EXPECT_EQ(prompts.shown.back().text, "Cancelled.  The program will be terminated.");

    // The list is built from the rows already in memory, since the holder still has the table open
    // exclusively.
    auto list = BuildInstitutionList(again);
    EXPECT_EQ(list.title, "List of ARDMARK Users");
    ASSERT_EQ(list.sections.size(), 1u);
    const auto& first = std::get<reports::Line>(list.sections[0].body[0]);
    EXPECT_EQ(first.spans[0].text, "AA02");
    EXPECT_EQ(first.spans[2].text, "Pat Lee");
}

}  // namespace
