// "utilization", "usage" and "retest" as the scoring service's scripts run them.

#include <gtest/gtest.h>

#include <filesystem>

#include "model/Paths.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using namespace ardmark::store;
using ardmark::test::RunArdmark;
using ardmark::test::RunShell;
using ardmark::test::TempDir;

namespace {

// Writes master records straight into the tables of period 999, then runs the report commands on
// the same root and compares their printed output and the text of their PDFs. Each test calls
// InitService first and fills the tables in an inner block, so the Table objects are gone before a
// command opens the same data.
TEST(UtilizationCommand, RowsTotalsAndThePdf) {
    TempDir root;
    ASSERT_EQ(InitService(root), 0);
    const auto data = PeriodDataDir(root.path(), 999);
    {
        Table asse(data, "AsseMast");
        asse.Open();
        // Two dates lie in March and one in April: the range 202603 to 202603 must count 2, while
        // the usage count further down, which takes no range, must reach 3.
        for (const char* date : {"03/05/2026", "03/09/2026", "04/01/2026"}) {
            asse.Append();
            asse.SetString("SSN", "123-45-6789");
            asse.SetString("GRPNUMBER", "ZZ01");
            asse.SetString("DATE", date);
            asse.Post();
        }
    }
    auto r = RunArdmark(root,
                        "utilization --from 202603 --to 202603 --pdf " + (root / "u.pdf").string());
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("ZZ01"), std::string::npos) << r.out;
    // The newline after the number is part of the match, so a count such as 20 would not pass for
    // 2.
    EXPECT_NE(r.out.find("202603  Mail-In       2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total Mail-In: 2\nTotal Remote:  0\n"), std::string::npos) << r.out;
    auto text = RunShell("pdftotext -layout " + (root / "u.pdf").string() + " -");
    EXPECT_NE(text.out.find("VOLRA ATB Utilization Report"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Total:"), std::string::npos);

    auto usage = RunArdmark(root, "usage");
    ASSERT_EQ(usage.code, 0);
    EXPECT_NE(usage.out.find("Records in ATBUsage.adt: 3\n"), std::string::npos) << usage.out;
}

TEST(UtilizationCommand, RetestRowsAsCsvAndThePdf) {
    TempDir root;
    ASSERT_EQ(InitService(root), 0);
    const auto data = PeriodDataDir(root.path(), 999);
    {
        Table stud(data, "StudMast");
        stud.Open();
        for (const char* ssn : {"111-11-1111", "222-22-2222"}) {
            stud.Append();
            stud.SetString("SSN", ssn);
            // The first digit of the number picks the name, which ties each SSN to one student in
            // the expected rows.
            stud.SetString("LNAME", ssn[0] == '1' ? "ADAMS" : "BROWN");
            stud.SetString("INSTID", "ZZ01");
            stud.Post();
        }
        // Two batches posted one after the other: each student's tests lie apart.
        Table asse(data, "AsseMast");
        asse.Open();
        // Only the first element spells out std::pair; the element type of the list is deduced
        // from it, and the other braces are converted to that type.
        for (auto [ssn, date] : {std::pair{"111-11-1111", "07/01/2026"},
                                 {"222-22-2222", "07/01/2026"},
                                 {"111-11-1111", "07/10/2026"},
                                 {"222-22-2222", "07/20/2026"}}) {
            asse.Append();
            asse.SetString("SSN", ssn);
            asse.SetString("CODE", "L01");
            asse.SetString("DATE", date);
            asse.SetInteger("CORRECT", 40);
            asse.SetInteger("TRANSF_SCR", 90);
            asse.Post();
        }
    }
    auto r = RunArdmark(root, "retest --pdf " + (root / "r.pdf").string());
    ASSERT_EQ(r.code, 0);
    // The whole output is compared, so column order, row order and CRLF endings count too. Rows
    // come out grouped by student although they were stored interleaved. DAYS runs from the
    // student's earlier test: 07/01 to 07/10 gives 9 and is a violation, 07/01 to 07/20 gives 19
    // and is not. FNAME and BIRTHDATE were never set and stay empty.
    EXPECT_EQ(r.out,
              "SSN,LNAME,FNAME,BIRTHDATE,INSTID,CODE,DATE,CORRECT,TRANSF_SCR,TEST_NO,DAYS,"
              "ALTERNATE,VIOLATION\r\n"
              "111-11-1111,ADAMS,,,ZZ01,L01,07/01/2026,40,90,1,0,T,F\r\n"
              "111-11-1111,ADAMS,,,ZZ01,L01,07/10/2026,40,90,2,9,F,T\r\n"
              "222-22-2222,BROWN,,,ZZ01,L01,07/01/2026,40,90,1,0,T,F\r\n"
              "222-22-2222,BROWN,,,ZZ01,L01,07/20/2026,40,90,2,19,F,F\r\n");
    auto text = RunShell("pdftotext -layout " + (root / "r.pdf").string() + " -");
    EXPECT_NE(text.out.find("VOLRA ATB Retest Report"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("ADAMS"), std::string::npos) << text.out;
}

}  // namespace
