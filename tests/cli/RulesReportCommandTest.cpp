// "rules report": the "View Placement Sequence" report as a PDF, read back through pdftotext.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model/Paths.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using namespace ardmark::store;
using ardmark::test::RunArdmark;
using ardmark::test::RunShell;
using ardmark::test::TempDir;

namespace {

// The longest name a sequence takes and the longest placement lines beside it (55 - 20).
const char* kRules = R"js({"sequences": [
  {"subject": "English", "sequence": "A", "name": "ENGLISH AS 2ND LANG.", "levels": [
    {"level": "10", "placement": "ENG 100 Composition and Rhetoric II", "comment": "Second line of the statement ended.",
     "message": "Register for ENG 100.\nBring this letter.",
     "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "40", "connect": "END"}]},
    {"level": "05", "placement": "ENG 50", "criteria": [
      {"open": "(", "variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "20", "connect": "OR"},
      {"variable": "Attempted on VOLRA-1 (L01)", "relation": ">", "value1": "30", "close": ")", "connect": "END"}]},
    {"level": "02", "placement": "ENG 20", "criteria": [
      {"variable": "Correct on VOLRA-1 (L01)", "relation": "<", "value1": "9", "connect": "END"}]},
    {"level": "07", "placement": "ENG 70", "criteria": [
      {"variable": "Correct on VOLRA-1 (L01)", "relation": "=", "value1": "77", "connect": "AND"}]}]},
  {"subject": "Math", "sequence": "A", "name": "MATH"}]})js";

std::size_t At(const std::string& text, const std::string& what) {
    auto at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what << " in\n" << text;
    return at;
}

TEST(RulesReportCommand, LevelsInCodeOrderWithNoneAndTheIllogicalWarning) {
    TempDir root;
    ASSERT_EQ(InitService(root), 0);
    ASSERT_EQ(RunArdmark(root, "periods add 7 Fall 09/01/2026 12/20/2026").code, 0);
    const auto file = root.path() / "rules.json";
    std::ofstream(file) << kRules;
    ASSERT_EQ(RunArdmark(root, "rules load --period 7 " + file.string()).code, 0);
    {
        // Level 0.2's only criterion numbered 2: the report looks for the one numbered 1.
        Table crit(PeriodSetupDir(root.path(), 7), "PlacCrit");
        crit.Open();
        for (crit.First(); !crit.Eof(); crit.Next())
            if (crit.AsString("CODE") == "EA02") {
                crit.Edit();
                crit.SetInteger("ORDER", 2);
                crit.Post();
            }
    }
    const auto pdf = root.path() / "ea.pdf";
    auto run = RunArdmark(root, "rules report --period 7 --sequence EA --pdf " + pdf.string());
    ASSERT_EQ(run.code, 0) << run.out;
    auto text = RunShell("pdftotext -layout " + pdf.string() + " -").out;

    At(text, "View Placement Sequence");
    At(text, "ENGLISH AS 2ND LANG.");
    At(text, "English");
    const auto ea02 = At(text, "EA02"), ea05 = At(text, "EA05"), ea07 = At(text, "EA07"),
               ea10 = At(text, "EA10");
    EXPECT_LT(ea02, ea05);
    EXPECT_LT(ea05, ea07);
    EXPECT_LT(ea07, ea10);
    At(text, "0.5");
    // Numbered from 2: "None" and no criteria lines.
    const std::string level02 = text.substr(ea02, ea05 - ea02);
    EXPECT_NE(level02.find("None"), std::string::npos) << level02;
    EXPECT_EQ(level02.find("Correct on"), std::string::npos) << level02;
    // The warning under the level whose last criterion ends in AND, and only there.
    const auto warning = At(text, "(Criteria are illogical)");
    EXPECT_GT(warning, ea07);
    EXPECT_LT(warning, ea10);
    EXPECT_EQ(text.find("(Criteria are illogical)", warning + 1), std::string::npos);
    // Both criteria of 0.5, and the longest lines whole.
    const std::string level05 = text.substr(ea05, ea07 - ea05);
    EXPECT_NE(level05.find("Criteria:"), std::string::npos) << level05;
    EXPECT_NE(level05.find("Attempted on VOLRA-1 (L01)"), std::string::npos) << level05;
    At(text, "ENG 100 Composition and Rhetoric II");
    At(text, "Second line of the statement ended.");
    At(text, "Bring this letter.");

    // A sequence without levels prints nothing; an unknown one is an error.
    const auto empty = root.path() / "ma.pdf";
    EXPECT_EQ(
        RunArdmark(root, "rules report --period 7 --sequence MA --pdf " + empty.string()).code, 1);
    EXPECT_FALSE(std::filesystem::exists(empty));
    EXPECT_EQ(
        RunArdmark(root, "rules report --period 7 --sequence RD --pdf " + empty.string()).code, 1);
}

}  // namespace
