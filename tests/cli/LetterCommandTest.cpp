// The letters, roster and atbfiles commands as a user runs them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "model/Paths.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/AtbPeriod.h"
#include "tests/cli/CliRun.h"

namespace {

using ardmark::test::InOrder;
using ardmark::test::RunArdmark;
using ardmark::test::RunShell;
using ardmark::test::TempDir;
namespace fs = std::filesystem;

// Each test gets a fixture object of its own, so a root one test fills is never seen by the next.
// The tests lean on what SetUp adds under period 999: three students, among them GARCIA
// (111111111) and NGUYEN (222222222).
class LetterCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The service is set up before the students are added. A fatal failure here makes gtest
        // skip the test body, so no command runs on a half-made root.
        ASSERT_EQ(InitService(root), 0);
        ardmark::test::AddAtbStudents(root.path());
    }

    // Turns the PDF into text on standard output (the "-"), laid out as on the page. The exit code
    // is not looked at here, so a PDF that can't be read shows up as missing text in the caller's
    // checks.
    std::string PdfText(const fs::path& pdf) {
        return RunShell("pdftotext -layout '" + pdf.string() + "' -").out;
    }

    TempDir root;
};

TEST_F(LetterCommands, LettersInTheOrderGivenOnePageEach) {
    auto pdf = root / "letters.pdf";
    // The larger SSN comes first, so sorted output would put GARCIA before NGUYEN and fail the
    // order check below. One SSN is plain and one has hyphens, since both forms must find their
    // student.
    auto r = RunArdmark(
        root, "letters --period 999 --master --ssn 222222222 111-11-1111 --pdf " + pdf.string());
    ASSERT_EQ(r.code, 0) << r.out;
    std::string text = PdfText(pdf);
    // pdftotext ends each page with a form feed, so two letters of one page each give two.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\f'), 2) << text;
    EXPECT_TRUE(InOrder(text, {"NGUYEN", "GARCIA"})) << text;
    EXPECT_NE(text.find("Passed"), std::string::npos);

    EXPECT_EQ(RunArdmark(root, "letters --period 999 --master --ssn 999999999 --pdf " +
                                   (root / "x.pdf").string())
                  .code,
              1)
        << "a student who is not there";
    EXPECT_EQ(RunArdmark(
                  root, "letters --period 999 --temporary --all --pdf " + (root / "x.pdf").string())
                  .code,
              1)
        << "No records are available.";
    // Neither a set of records nor any students are named: a usage error, exit code 2, unlike the
    // 1 of a well-formed request that finds nobody.
    EXPECT_EQ(RunArdmark(root, "letters --period 999 --pdf " + (root / "x.pdf").string()).code, 2);
    // The three failed runs above share this path, so one check shows that none of them left a
    // file.
    EXPECT_FALSE(fs::exists(root / "x.pdf"));
}

TEST_F(LetterCommands, AtbRosterOfEveryone) {
    auto pdf = root / "roster.pdf";
    ASSERT_EQ(RunArdmark(root, "roster --period 999 --master --all --pdf " + pdf.string()).code, 0);
    std::string text = PdfText(pdf);
    EXPECT_NE(text.find("Volra ATB Roster"), std::string::npos);
    for (const char* name : {"GARCIA", "NGUYEN", "SMITH"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
}

// On a full disk the letters and the roster fail, and the file they would replace stays.
TEST_F(LetterCommands, AFullDiskFailsTheCommandAndKeepsTheOlderFile) {
    // A file system of the test's own, full once the older file is there, mounted where only its
    // shell sees it.
    if (RunShell("unshare -rm true").code != 0) GTEST_SKIP() << "no mount namespaces here";
    // Only the PDF goes to the small disk. The data root stays on its ordinary file system, so a
    // write that fails can be put down to the output file.
    TempDir disk;
    for (const char* command : {"letters", "roster"}) {
        SCOPED_TRACE(command);
        auto script = disk / "full.sh";
        // The script prints the command's exit code, then the old file's content, then the folder,
        // so a single string can be checked for all three. The command's errors are sent to
        // standard output to be captured with them.
        ardmark::test::WriteFile(
            script,
            fmt::format("mount -t tmpfs -o size=4k none '{0}' || exit 99\n"
                        "printf older > '{0}/l.pdf'\n"
                        "'{1}' --root '{2}' {3} --period 999 --master --all --pdf "
                        "'{0}/l.pdf' 2>&1\n"
                        "echo \"rc=$?\"; cat '{0}/l.pdf'; echo; ls '{0}'\n",
                        (disk / "mnt").string(), ARDMARK_EXE, root.path().string(), command));
        // The mount point has to exist before the script runs. On the second pass it is there
        // already, which is no error, and it is empty again because the first mount went away with
        // its shell's namespace.
        fs::create_directories(disk / "mnt");
        auto r = RunShell("unshare -rm sh '" + script.string() + "'");
        // 99 is the script's own mark for a mount that failed, which would otherwise look like a
        // fault of the command.
        ASSERT_NE(r.code, 99) << r.out;
        EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("rc=1\nolder\nl.pdf\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("written to"), std::string::npos) << r.out;
    }
}

// What the commands say: the count in the singular for one student, the roster's progress up
// to its total, and a missing folder named before any work with the file asked for.
TEST_F(LetterCommands, TellTheirCountProgressAndAMissingFolder) {
    auto one = RunArdmark(
        root, "letters --period 999 --master --ssn 111111111 --pdf " + (root / "one.pdf").string());
    ASSERT_EQ(one.code, 0);
    EXPECT_EQ(one.out, "Letters for 1 student written to " + (root / "one.pdf").string() + "\n");

    auto roster = RunArdmark(
        root, "roster --period 999 --master --all --pdf " + (root / "r.pdf").string(), true);
    ASSERT_EQ(roster.code, 0) << roster.out;
    // The last progress line counts, as earlier ones may show less than the total. The closing
    // "Roster for" message has no colon, so it can't match.
    auto last = roster.out.rfind("Roster: ");
    ASSERT_NE(last, std::string::npos) << roster.out;
    const std::string line = roster.out.substr(last, roster.out.find('\n', last) - last);
    auto of = line.find(" of ");
    ASSERT_NE(of, std::string::npos) << line;
    // The 8 is the length of "Roster: " and the 4 that of " of ". In "Roster: 3 of 3", of is 9, so
    // the parts compared are substr(8, 1) and substr(13), both "3".
    EXPECT_EQ(line.substr(8, of - 8), line.substr(of + 4)) << roster.out;
    EXPECT_NE(roster.out.find("Roster for 3 students written"), std::string::npos);

    auto missing =
        RunArdmark(root, "letters --period 999 --master --all --pdf /missing/dir/x.pdf", true);
    EXPECT_EQ(missing.code, 1);
    // The whole output is compared, so a progress line printed before the error would fail the
    // test.
    EXPECT_EQ(missing.out,
              "ardmark: cannot write /missing/dir/x.pdf: the folder /missing/dir does not exist\n");
}

TEST_F(LetterCommands, AtbFilesStopAtAnotherInstitution) {
    auto ok = RunArdmark(root, "atbfiles --period 999 --inst ABCD --ssn 111111111 222222222");
    ASSERT_EQ(ok.code, 0);
    EXPECT_NE(ok.out.find("The tests results, for 2 students, are: "), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("Note: A minimum scaled score of 97 is required for passing."),
              std::string::npos);
    EXPECT_NE(ardmark::test::ReadFile(root / "ATBFile.txt").find("\"222222222\",\"NGUYEN\""),
              std::string::npos);

    // The student who stops the run is listed first, so 111111111, good in the run above, must not
    // be written either. The run above left records in ATBFile.txt, and the empty text expected
    // below shows they did not survive.
    auto stop = RunArdmark(root, "atbfiles --period 999 --inst ABCD --ssn 333333333 111111111");
    EXPECT_EQ(stop.code, 1);
    EXPECT_EQ(ardmark::test::ReadFile(root / "ATBFile.txt"), "") << "stopped before any student";
    EXPECT_TRUE(fs::exists(root / "atblettr.txt"));
}

}  // namespace
