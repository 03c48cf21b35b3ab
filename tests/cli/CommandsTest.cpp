/*
 * Runs the built program through a shell on temporary data roots and checks exit codes, printed
 * text and the files left behind. Ardmark builds the command line and RunShell runs it with
 * standard error dropped, so the text checks see standard output alone. Each test starts from a
 * new root and runs init before the commands that need an installation. Where a command's input or
 * effect lies in the tables, the test opens them itself, in a block that ends before the next
 * command runs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "model/Paths.h"
#include "model/QuestionnaireTemplate.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using namespace ardmark::store;
using ardmark::test::TempDir;

namespace {

using ardmark::test::RunShell;

// The parts are joined without quoting, so an argument with a space carries its own quotes inside
// args, as \"Fall 2026\" does below.
std::string Ardmark(const TempDir& root, const std::string& args) {
    return std::string(ARDMARK_EXE) + " --root " + root.path().string() + " " + args;
}

const char* kInit = ardmark::test::kInitService;

TEST(Commands, InitIsIdempotentAndKeepsSecretsHashed) {
    TempDir root;
    EXPECT_NE(RunShell(Ardmark(root, "periods list")).code, 0);  // not set up yet
    auto first = RunShell(Ardmark(root, kInit));
    ASSERT_EQ(first.code, 0);
    std::string settings = ardmark::test::ReadFile(root / "ardmark-install.ini");
    // Both values were given on the init command line, so finding either one here would mean that
    // it was stored in plain text.
    EXPECT_EQ(settings.find("MASTR"), std::string::npos);
    EXPECT_EQ(settings.find("12345"), std::string::npos);
    // The mask keeps the mode bits alone, and comparing for equality rather than testing single
    // bits rules out any access for group and others.
    EXPECT_EQ(std::filesystem::status(root / "ardmark-install.ini").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto again = RunShell(Ardmark(root, "init"));  // needs no secrets the second time
    EXPECT_EQ(again.code, 0);
    // The whole text is compared, so a second init may not change, add or reorder a single
    // setting.
    EXPECT_EQ(ardmark::test::ReadFile(root / "ardmark-install.ini"), settings);
    TempDir bad;
    // Only the one-letter service user differs from kInit, so the exit code 2 comes from that
    // argument. A refused duplicate period, by contrast, exits with 1.
    EXPECT_EQ(RunShell(Ardmark(bad,
                               "init --service-user Z --service-code 12345 --master-password "
                               "MASTR --volra-password VOLRA1"))
                  .code,
              2);
}

TEST(Commands, InitLaysOutTheScanningServerDirectory) {
    namespace fs = std::filesystem;
    TempDir root, frontEnd;
    auto first =
        RunShell(Ardmark(root, std::string(kInit) + " --front-end " + frontEnd.path().string()));
    ASSERT_EQ(first.code, 0);
    fs::path server = frontEnd / "zpx";
    EXPECT_NE(first.out.find("Scanning server directory: " + server.string()), std::string::npos)
        << first.out;
    for (const char* name : {"config.zpx", "zpx.ini", "Apps/Z101.sds", "Apps/Z500.sds",
                             "Apps/Z701.sds", "Profiles", "Data"})
        EXPECT_TRUE(fs::exists(server / name)) << name;
    // The server program the link library starts: a link to the built scanning server.
    ASSERT_TRUE(fs::is_symlink(server / "zpx"));
    // is_symlink looks at the link itself while is_regular_file follows it, so the two together
    // rule out a link whose target is gone.
    EXPECT_TRUE(fs::is_regular_file(server / "zpx"));
    EXPECT_EQ(fs::read_symlink(server / "zpx").filename(), "zpx");
    EXPECT_NE(ardmark::test::ReadFile(root / "ardmark-install.ini")
                  .find("Front End Path=" + frontEnd.path().string()),
              std::string::npos);

    // A second init keeps what the office edited, and lays out the recorded directory.
    {
        // Mode "wb" truncates the file, so afterwards it holds "edited" and nothing else, and any
        // rewrite by init would show.
        std::FILE* f = std::fopen((server / "config.zpx").c_str(), "wb");
        std::fputs("edited", f);
        std::fclose(f);
    }
    fs::remove_all(server / "Profiles");
    // No --front-end is given this time, so the directory can only come from the path recorded in
    // ardmark-install.ini.
    EXPECT_EQ(RunShell(Ardmark(root, "init")).code, 0);
    EXPECT_EQ(ardmark::test::ReadFile(server / "config.zpx"), "edited");
    EXPECT_TRUE(fs::is_directory(server / "Profiles"));

    // A front-end directory that cannot hold the server directory leaves the data root set up.
    TempDir other;
    // A regular file stands where the directory should be, so no zpx folder can be created below
    // it, whatever rights the user has.
    fs::path blocked = other / "not-a-directory";
    {
        std::FILE* f = std::fopen(blocked.c_str(), "wb");
        std::fclose(f);
    }
    auto warned = RunShell(Ardmark(other, std::string(kInit) + " --front-end " + blocked.string()));
    EXPECT_EQ(warned.code, 0);
    EXPECT_EQ(warned.out.find("Scanning server directory"), std::string::npos);
    // The same command fails on a root that was never set up, so exit code 0 shows that init
    // completed the data root.
    EXPECT_EQ(RunShell(Ardmark(other, "periods list")).code, 0);
}

TEST(Commands, WithoutAFrontEndDirectoryInitKeepsTheFrontEndsInTheDataRoot) {
    namespace fs = std::filesystem;
    TempDir root;
    auto init = RunShell(Ardmark(root, kInit));
    ASSERT_EQ(init.code, 0) << init.out;
    const fs::path frontEnd = root / "frontend";
    EXPECT_NE(init.out.find("Scanning server directory: " + (frontEnd / "zpx").string()),
              std::string::npos)
        << init.out;
    EXPECT_NE(init.out.find("Linked into " + frontEnd.string() + ": "), std::string::npos)
        << init.out;
    EXPECT_EQ(init.out.find("warning"), std::string::npos) << init.out;
    // Links to the built programs, each of which runs from there.
    for (const char* name : {"zpx/zpx", "sheetdesk6", "sheetdesk6s", "zpxcloser", "vaxread"}) {
        EXPECT_TRUE(fs::is_symlink(frontEnd / name)) << name;
        EXPECT_TRUE(fs::is_regular_file(frontEnd / name)) << name;
    }
}

TEST(Commands, PeriodsAndQuestionnairePrint) {
    TempDir root;
    ASSERT_EQ(RunShell(Ardmark(root, kInit)).code, 0);
    EXPECT_EQ(RunShell(Ardmark(root, "periods add 7 \"Fall 2026\" 09/01/2026 12/20/2026")).code, 0);
    // Number 7 is already taken; a different name does not make the period a new one.
    EXPECT_EQ(RunShell(Ardmark(root, "periods add 7 Again 09/01/2026 12/20/2026")).code, 1);
    auto list = RunShell(Ardmark(root, "periods list"));
    // The number is padded to three places, so "  7" lines up with "999", a period this test never
    // adds.
    EXPECT_NE(list.out.find("  7  Fall 2026"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("999  Ability to Benefit"), std::string::npos);

    // Turning printing of L01 off follows into the result records.
    {
        // Both records share one SSN and start with IDENTIFY true, so after the command only the
        // test code can explain a difference between them.
        Table a(PeriodDataDir(root.path(), 7), "AsseTemp");
        a.Open();
        for (const char* code : {"L01", "L02"}) {
            a.Append();
            a.SetString("SSN", "123-45-6789");
            a.SetString("CODE", code);
            a.SetBoolean("IDENTIFY", true);
            a.Post();
        }
    }
    auto set = RunShell(Ardmark(root, "tests set --period 7 L01 --print no"));
    EXPECT_EQ(set.code, 0);
    // The expected text includes the column spacing, so a change to the table's layout fails here
    // as well as a wrong value.
    EXPECT_NE(RunShell(Ardmark(root, "tests show --period 7"))
                  .out.find("L01  VOLRA                1    VOLRA-1 yes   no"),
              std::string::npos);
    {
        // A new Table is opened after the command has ended, so the values read are those it left
        // on disk. The records come back in the order appended, L01 and then L02.
        Table a(PeriodDataDir(root.path(), 7), "AsseTemp");
        a.Open();
        EXPECT_FALSE(a.AsBoolean("IDENTIFY"));  // L01
        a.Next();
        EXPECT_TRUE(a.AsBoolean("IDENTIFY"));  // L02 untouched
    }
    EXPECT_NE(RunShell(Ardmark(root, "tests set --period 7 L01 --print maybe")).code, 0);

    // A question that is not asked is left out of the printed questionnaire.
    {
        Table t(TestDir(root.path()), "TOLKQUES");
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            if (t.AsString("Q_ID") == "Q6") {
                t.Edit();
                t.SetBoolean("ASK", false);
                t.Post();
            }
    }
    auto pdf = root / "q.pdf";
    ASSERT_EQ(RunShell(Ardmark(root, "questionnaire print --pdf " + pdf.string())).code, 0);
    auto text = RunShell("pdftotext -layout " + pdf.string() + " -").out;
    EXPECT_NE(text.find("Questionnaire"), std::string::npos);
    EXPECT_NE(text.find("Page 1"), std::string::npos);
    // Q5 still being printed shows that the missing Q6 below is due to its ASK flag and not to an
    // empty or cut-off document.
    EXPECT_NE(text.find("Question Code: Q5"), std::string::npos);
    EXPECT_NE(text.find("Ethnicity:"), std::string::npos);
    EXPECT_NE(text.find("Native Hawaiian or Pacific Islander"), std::string::npos);
    EXPECT_EQ(text.find("Question Code: Q6"), std::string::npos);
    EXPECT_EQ(text.find("Mark your sex."), std::string::npos);
    // The statement, then the question lines, then the responses.
    size_t statement = text.find("Years of school:"), line2 = text.find("in your home country"),
           response = text.find("More than 12 years");
    // find gives offsets into the extracted text, so a smaller offset means that the words are
    // printed earlier.
    EXPECT_LT(statement, line2);
    EXPECT_LT(line2, response);
}

}  // namespace
