// "utilization" and "usage" as the scoring service's scripts run them.

#include <gtest/gtest.h>

#include <filesystem>

#include "store/Paths.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using namespace ardmark::store;
using ardmark::test::RunArdmark;
using ardmark::test::RunShell;
using ardmark::test::TempDir;

namespace {

TEST(UtilizationCommand, RowsTotalsAndThePdf) {
    TempDir root;
    ASSERT_EQ(RunArdmark(root,
                         "init --service-user ZZ --service-code 12345 --master-password MASTR "
                         "--volra-password VOLRA1")
                  .code,
              0);
    const auto data = PeriodDataDir(root.path(), 999);
    {
        Table asse(data, "AsseMast");
        asse.Open();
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
    EXPECT_NE(r.out.find("202603  Mail-In       2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total Mail-In: 2\nTotal Remote:  0\n"), std::string::npos) << r.out;
    auto text = RunShell("pdftotext -layout " + (root / "u.pdf").string() + " -");
    EXPECT_NE(text.out.find("VOLRA ATB Utilization Report"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Total:"), std::string::npos);

    auto usage = RunArdmark(root, "usage");
    ASSERT_EQ(usage.code, 0);
    EXPECT_NE(usage.out.find("Records in ATBUsage.adt: 3\n"), std::string::npos) << usage.out;
}

}  // namespace
