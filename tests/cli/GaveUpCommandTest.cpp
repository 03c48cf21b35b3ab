// A table held by another program: the command line answers the retry question with Cancel,
// and the command stops with exit code 1 after saying so; it does not end abnormally.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/Paths.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using namespace ardmark::store;
using ardmark::test::RunArdmark;
using ardmark::test::TempDir;

namespace {

TEST(GaveUpCommand, ATableGivenUpStopsTheCommand) {
    TempDir root;
    ASSERT_EQ(InitService(root), 0);
    ASSERT_EQ(RunArdmark(root, "periods add 7 Fall 09/01/2026 12/20/2026").code, 0);
    const std::filesystem::path setup = PeriodSetupDir(root.path(), 7);
    const std::filesystem::path data = PeriodDataDir(root.path(), 7);
    // The table to hold, the directory it lies in, and a command that needs it.
    struct Case {
        std::filesystem::path dir;
        const char* table;
        std::string args;
    };
    // The tables come from four directories: the common setup, the period's setup, the period's
    // data and the tests.
    for (const Case& c : {
             Case{SetupDir(root.path()), "TOLKTP", "periods list"},
             Case{setup, "Sequence", "rules save --period 7 " + (root.path() / "r.json").string()},
             Case{setup, "PlacCrit", "rules check --period 7"},
             Case{data, "AsseMast", "recalc --period 7 --master"},
             Case{data, "ScorTemp", "count --period 7"},
             Case{TestDir(root.path()), "TOLKQUES",
                  "questionnaire print --pdf " + (root.path() / "q.pdf").string()},
         }) {
        SCOPED_TRACE(c.args);
        Table held(c.dir, c.table);
        // Set before Open, so that the table is already held exclusively when the command, a
        // process of its own, tries to open it. The hold ends with the loop body, so each case has
        // one table held.
        held.SetExclusive(true);
        held.Open();
        auto r = RunArdmark(root, c.args, true);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("Cancelled.  The program will be terminated."), std::string::npos)
            << r.out;
        // The C++ runtime prints these words when an exception escapes; their absence shows that
        // the command ended by its own exit.
        EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << r.out;
    }
}

}  // namespace
