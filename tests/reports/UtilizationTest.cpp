// ATB tests per institution, kind and month from the ATB period's master tables.

#include <gtest/gtest.h>

#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "reports/Utilization.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::reports;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

namespace {

// Each test gets a newly built root with two institutions, three students and five tests, small
// enough to count by hand. SetUp posts them through the same tables the reports read, so a test
// only has to run a report and compare.
class UtilizationTest : public ::testing::Test {
protected:
    TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock{Date(2026, 12, 15)};

    void SetUp() override {
        // A fatal failure here ends SetUp and keeps the test body from running on a half-built
        // root.
        ASSERT_TRUE(test::BuildRoot(root.path(), prompts, clock));
        Table inst(store::SetupDir(root.path()), "INSTID");
        inst.Open();
        // The first std::pair fixes the element type, which lets the second entry be written as
        // plain braces.
        for (auto [code, college] : {std::pair{"AAAA", "Alpha College"}, {"BBBB", "Beta"}}) {
            inst.Append();
            inst.SetString("CODE", code);
            inst.SetString("COLLEGE", college);
            inst.Post();
        }
        const auto data = store::PeriodDataDir(root.path(), 999);
        Table stud(data, "StudMast");
        stud.Open();
        // There is no student 9, so the last test below finds no institution.
        for (auto [ssn, code] : {std::pair{"1", "AAAA"}, {"2", "BBBB"}, {"3", "AAAA"}}) {
            stud.Append();
            stud.SetString("SSN", ssn);
            stud.SetString("INSTID", code);
            stud.Post();
        }
        Table asse(data, "AsseMast");
        asse.Open();
        struct {
            const char *ssn, *group;
            Date date;
            int s04;
        } tests[] = {
            {"1", "AAAA", Date(2026, 3, 5), 0},   // mail-in, Alpha, March
            {"3", "AAAA", Date(2026, 3, 20), 0},  // the same institution, kind and month
            {"2", "", Date(2026, 4, 1), 0},       // mail-in without a batch code: Beta
            {"1", "", Date(2026, 3, 7), 2},       // remote: the student's institution
            {"9", "", Date(2026, 5, 1), 2},       // remote without a student: blank
        };
        for (const auto& t : tests) {
            asse.Append();
            asse.SetString("SSN", t.ssn);
            asse.SetString("CODE", "L01");
            asse.SetString("GRPNUMBER", t.group);
            asse.SetDate("DATE", t.date);
            // Mail-in tests leave S04 unset instead of storing 0, so the reports have to count an
            // empty field as mail-in.
            if (t.s04) asse.SetInteger("S04", t.s04);
            asse.Post();
        }
    }

    // Keeps the rows in the order given, so comparing the lists checks the sorting as well as the
    // counts.
    static std::vector<std::string> Rows(const Utilization& u) {
        std::vector<std::string> out;
        for (const auto& r : u.rows)
            out.push_back(r.instId + "|" + r.college + "|" + r.month + "|" +
                          (r.remote ? "R" : "M") + "|" + std::to_string(r.count));
        return out;
    }
};

using List = std::vector<std::string>;

TEST_F(UtilizationTest, CountsByInstitutionKindAndMonth) {
    // The two flags select mail-in and remote tests, in that order.
    auto u = RunUtilization(root.path(), {"202601", "202612", true, true}, prompts);
    // Rows are ordered by institution, then month, with mail-in before remote, and the blank
    // institution comes first. The two mail-in tests of March share one row with a count of 2.
    EXPECT_EQ(Rows(u), (List{"||202605|R|1", "AAAA|Alpha College|202603|M|2",
                             "AAAA|Alpha College|202603|R|1", "BBBB|Beta|202604|M|1"}));
    EXPECT_EQ(u.mailInTotal, 3);
    EXPECT_EQ(u.remoteTotal, 2);
    Table rept(root.path(), "ATBRept");
    rept.Open();
    // ATBRept holds one record per row of the result, while ATBUsage further down holds one per
    // test, hence 4 against 5.
    EXPECT_EQ(rept.RecordCount(), 4);
    Table users(root.path(), "ATBUsers"), inst(store::SetupDir(root.path()), "INSTID");
    users.Open();
    inst.Open();
    EXPECT_EQ(users.RecordCount(), inst.RecordCount()) << "a copy of the institutions";
    Table usage(root.path(), "ATBUsage");
    usage.Open();
    EXPECT_EQ(usage.RecordCount(), 5);
}

TEST_F(UtilizationTest, KindsAndBounds) {
    auto remoteOnly = RunUtilization(root.path(), {"202601", "202612", false, true}, prompts);
    EXPECT_EQ(Rows(remoteOnly), (List{"||202605|R|1", "AAAA|Alpha College|202603|R|1"}));
    // A kind that is left out is missing from the totals too, not just from the rows.
    EXPECT_EQ(remoteOnly.mailInTotal, 0);
    EXPECT_EQ(remoteOnly.remoteTotal, 2);

    EXPECT_TRUE(RunUtilization(root.path(), {"202612", "202601", true, true}, prompts).rows.empty())
        << "a begin month after the end month";
    // Both bounds are inclusive: the same month at each end still finds the test of April 1.
    auto april = RunUtilization(root.path(), {"202604", "202604", true, true}, prompts);
    EXPECT_EQ(Rows(april), (List{"BBBB|Beta|202604|M|1"}));
    // The empty year entry: a bare month is below every month.
    auto open = RunUtilization(root.path(), {MonthBound("", "12"), "202603", true, true}, prompts);
    // March has one mail-in and one remote row for AAAA. The tests of April and May lie past the
    // end month.
    EXPECT_EQ(open.rows.size(), 2u);
}

TEST_F(UtilizationTest, ReportGroupsAndTotals) {
    UtilizationChoice choice{"202601", "202612", true, true};
    auto u = RunUtilization(root.path(), choice, prompts);
    auto report = BuildUtilizationReport(u, choice, {});
    EXPECT_EQ(report.header.lines[0].spans[0].text, "VOLRA ATB Utilization Report");
    EXPECT_EQ(report.header.lines[1].spans[0].text, "Date Range: (202601 - 202612)");
    EXPECT_EQ(report.footer.lines[2].spans[0].text, "Total Mail-In: 3");
    EXPECT_EQ(report.footer.lines[2].spans[1].text, "Total Remote:  2");
    ASSERT_EQ(report.sections.size(), 1u);
    // One total is expected per institution, in row order: 1 for the blank one, 2 + 1 = 3 for AAAA
    // and 1 for BBBB.
    std::vector<std::string> totals;
    for (const auto& item : report.sections[0].body) {
        // std::get throws if the item is not a Line, so the test also fails if the body holds
        // another kind of item.
        const auto& line = std::get<Line>(item);
        // The empty check has to come first, since a blank line has no span to look at.
        if (!line.spans.empty() && line.spans[0].text == "Total:")
            totals.push_back(line.spans[1].text);
    }
    EXPECT_EQ(totals, (List{"1", "3", "1"}));
}

TEST_F(UtilizationTest, UsageTakesTheStudentsInstitutionAndKind) {
    {
        // The inner scope ends the use of this table before RunUsage reads the students.
        Table stud(store::PeriodDataDir(root.path(), 999), "StudMast");
        stud.Open();
        // FindKey searches by the active tag, so SSN has to be chosen before the lookup.
        stud.SetActiveTag("SSN");
        ASSERT_TRUE(stud.FindKey({store::Value{"1"}}));
        stud.Edit();
        stud.SetInteger("SPECIAL4", 2);
        stud.Post();
    }
    auto usage = RunUsage(root.path(), prompts);
    EXPECT_EQ(usage.tests, 5);
    // The 29 characters reach just past the line break, which is a line feed followed by a
    // carriage return, to the first letter of the next line.
    EXPECT_EQ(UsageMessage(usage).substr(0, 29), "Records in ATBUsage.adt: 5\n\rR");
    Table t(root.path(), "ATBUsage");
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next())
        rows.push_back(t.AsString("SSN") + "|" + t.AsString("INSTID") + "|" +
                       (t.IsNull("REMOTE") ? std::string("-") : t.AsString("REMOTE")));
    // Student 1 is remote for both his tests; 9 has no student and keeps both fields empty.
    EXPECT_EQ(rows, (List{"1|AAAA|2", "3|AAAA|1", "2|BBBB|1", "1|AAAA|2", "9||-"}));
}

}  // namespace
