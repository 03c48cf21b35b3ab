// "items": the item CSV on standard output, the files and the PDF, and a scope without records.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using ardmark::test::RunArdmark;
using ardmark::test::RunShell;
using ardmark::test::TempDir;

namespace {

TEST(ItemCommand, CsvFilesPdfAndAnEmptyScope) {
    TempDir root;
    ASSERT_EQ(ardmark::test::InitService(root), 0);
    ASSERT_EQ(RunArdmark(root, "periods add 1 Fall 08/01/2026 12/31/2026").code, 0);
    const auto scan = (root / "s.asc").string();
    ASSERT_EQ(RunShell(std::string(ARDMARK_SIM_EXE) +
                       " sheets --count 120 --seed 5 --form 1 "
                       "--date 09/15/2026 --inst DEMO --out " +
                       scan)
                  .code,
              0);
    // This fills the period's temporary tables only; nothing is posted, which the empty master
    // scope at the end relies on.
    ASSERT_EQ(RunArdmark(root, "read --period 1 --file " + scan).code, 0);

    auto out = RunArdmark(root, "items --period 1 --form 1 --temporary --inst DEMO");
    ASSERT_EQ(out.code, 0);
    // Searching backwards from position 0 can match only at the very start, so nothing may be
    // printed before the header.
    EXPECT_EQ(out.out.rfind("item,key,p,r,D,", 0), 0u) << out.out;
    // One header line and 75 more, each ended by a newline.
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 76);

    const auto pdf = (root / "items.pdf").string(), summary = (root / "sum.csv").string();
    auto files = RunArdmark(root,
                            "items --period 1 --form 1 --temporary --from 09/01/2026 --to "
                            "09/30/2026 --summary " +
                                summary + " --pdf " + pdf);
    ASSERT_EQ(files.code, 0);
    // With files named for the results, standard output stays empty.
    EXPECT_TRUE(files.out.empty()) << files.out;
    std::stringstream text;
    text << std::ifstream(summary).rdbuf();
    // The match needs a value written as 0 and a decimal point: 0.85 would pass, 1.00 or -0.10
    // would not.
    EXPECT_NE(text.str().find("kr20,0."), std::string::npos) << text.str();
    auto pages = RunShell("pdftotext -layout " + pdf + " -");
    EXPECT_NE(pages.out.find("VOLRA Item Analysis: VOLRA-1"), std::string::npos);
    EXPECT_NE(pages.out.find("Difficulty and discrimination"), std::string::npos);

    const auto none = (root / "none.csv").string();
    // Standard error is read too, since the message is looked for in the combined text.
    auto empty = RunArdmark(root, "items --period 1 --form 1 --master --csv " + none, true);
    EXPECT_EQ(empty.code, 1);
    EXPECT_NE(empty.out.find("No VOLRA-1 records in the scope."), std::string::npos) << empty.out;
    // A scope without records must not leave an empty CSV behind.
    EXPECT_FALSE(std::ifstream(none).good());
    // Neither --temporary nor --master is given, which exits with 2, unlike the 1 of a valid scope
    // that holds nothing.
    EXPECT_EQ(RunArdmark(root, "items --period 1 --form 1").code, 2);
}

}  // namespace
