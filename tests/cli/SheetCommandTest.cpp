// "ardmark sheets print": the printable sheet of each application, drawn from its definition.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/cli/CliRun.h"

namespace ardmark::test {
namespace {

// Prints the sheets of three applications to PDF and reads each file back with pdftotext and
// pdfinfo, so the checks rest on visible text and page size. Two refusals follow: an application
// without a sheet, and a definition file that names another application than the one asked for.
TEST(SheetsPrint, WritesEachApplicationsSheetAndRefusesWhatHasNone) {
    TempDir root;
    const std::pair<int, std::vector<const char*>> sheets[] = {
        {101, {"VOLRA", "LAST NAME", "SOCIAL SECURITY NO.", "QUESTIONS A-I", "75"}},
        {500, {"PLOV", "RESPONSES", "80"}},
        {701, {"Sample", "ALL RIGHT", "QUARTER RIGHT", "ID NUMBER"}}};
    for (const auto& [app, texts] : sheets) {
        auto pdf = root.path() / (std::to_string(app) + ".pdf");
        auto r = RunArdmark(root,
                            "sheets print --app " + std::to_string(app) + " --pdf " + pdf.string());
        ASSERT_EQ(r.code, 0) << app;
        std::string text = RunShell("pdftotext -layout " + pdf.string() + " -").out;
        for (const char* t : texts)
            EXPECT_NE(text.find(t), std::string::npos) << app << ": " << t;
        std::string info = RunShell("pdfinfo " + pdf.string()).out;
        // 612 by 792 points at 72 points to the inch is 8.5 by 11 inches, US Letter.
        EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
    }
    EXPECT_NE(
        RunArdmark(root, "sheets print --app 414 --pdf " + (root.path() / "x.pdf").string()).code,
        0);
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the command reads it.
    std::ofstream(root.path() / "Z101.sds") << R"({"application": 500, "recordLength": 1,
        "fields": []})";
    EXPECT_NE(RunArdmark(root, "sheets print --app 101 --definition " +
                                   (root.path() / "Z101.sds").string() + " --pdf " +
                                   (root.path() / "y.pdf").string())
                  .code,
              0)
        << "a definition of another application";
    // A refusal has to leave no output file behind, besides the nonzero exit code.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "y.pdf"));
}

}  // namespace
}  // namespace ardmark::test
