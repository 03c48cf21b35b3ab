// What commands print and leave behind: their own words only, files outside the data root with
// the user's own umask, and mistakes told in terms of what to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/Office.h"

namespace {

using ardmark::test::RunArdmark;
using ardmark::test::TempDir;
namespace fs = std::filesystem;

class CommandWords : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ardmark::test::InitService(root), 0); }

    // The command under umask 022, with a temporary folder of its own and without a login
    // session's runtime directory; its standard output and error together.
    ardmark::test::CommandOutput Run(const std::string& args) {
        return ardmark::test::RunShell(
            "umask 022; env -u XDG_RUNTIME_DIR TMPDIR=" + tmp.path().string() + " " +
                std::string(ARDMARK_EXE) + " --root " + root.path().string() + " " + args,
            true);
    }

    static fs::perms Mode(const fs::path& p) {
        return fs::status(p).permissions() & fs::perms::all;
    }

    TempDir root, elsewhere, tmp;
};

TEST_F(CommandWords, FilesOutsideTheRootTakeTheUsersUmaskInsideStayPrivate) {
    ASSERT_EQ(Run("periods add 1 Fall 08/01/2026 12/31/2026").code, 0);
    const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read;
    const auto own = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        std::string args;
        fs::path file;
        fs::perms mode;
    };
    const Case cases[] = {
        {"questionnaire print --pdf " + (elsewhere / "q.pdf").string(), elsewhere / "q.pdf",
         shared},
        {"sheets print --app 101 --pdf " + (elsewhere / "s.pdf").string(), elsewhere / "s.pdf",
         shared},
        {"rules save --period 1 " + (elsewhere / "r.json").string(), elsewhere / "r.json", shared},
        {"questionnaire print --pdf " + (root / "q.pdf").string(), root / "q.pdf", own},
    };
    for (const auto& c : cases) {
        auto r = Run(c.args);
        ASSERT_EQ(r.code, 0) << c.args << '\n' << r.out;
        // Commands print only their own words: no Qt note of the missing runtime directory.
        EXPECT_EQ(r.out.find("QStandardPaths"), std::string::npos) << c.args << '\n' << r.out;
        EXPECT_EQ(Mode(c.file), c.mode) << c.args;
        // Nor is anything left behind in the temporary folder (Qt's stand-in runtime
        // directory included).
        EXPECT_TRUE(fs::is_empty(tmp.path())) << c.args << '\n'
                                              << fs::directory_iterator(tmp.path())->path();
    }
    EXPECT_EQ(Mode(root / "ardmark-install.ini"), own);
}

TEST_F(CommandWords, MistakesSayWhatToDo) {
    auto scan =
        Run("scan --period 1 --date 09/15/2026 --form 5 --images " + elsewhere.path().string());
    EXPECT_EQ(scan.code, 2);
    EXPECT_NE(scan.out.find("--form: Value 5 not in range 1 to 4"), std::string::npos) << scan.out;

    // The settings are written together: on a new root the institution's code comes first.
    auto college = Run("settings set COLLEGE \"Lakeside College\"");
    EXPECT_EQ(college.code, 1);
    EXPECT_NE(college.out.find("CODE, the four-digit Institution Code, is set first"),
              std::string::npos)
        << college.out;
    auto badCode = Run("settings set CODE 12");
    EXPECT_EQ(badCode.code, 1);
    EXPECT_NE(badCode.out.find("The Institution Code must be four digits."), std::string::npos)
        << badCode.out;
    ASSERT_EQ(Run("settings set CODE 1234").code, 0);
    EXPECT_EQ(Run("settings set COLLEGE \"Lakeside College\"").code, 0);
}

TEST_F(CommandWords, ScoreLabelsItsNumbersAsFormsShowDoes) {
    auto r = Run("score --form 1 ABCDABCDABCD");
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> names;
    for (std::size_t at = 0; at < r.out.size();) {
        auto end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        ASSERT_NE(line.find('='), std::string::npos) << line;
        names.push_back(line.substr(0, line.find('=')));
        at = end + 1;
    }
    ASSERT_EQ(names.size(), 17U) << r.out;
    EXPECT_EQ(names.front(), "correct");
    EXPECT_EQ(names[5], "transformed");
    EXPECT_EQ(names[15], "subskill_10");
    EXPECT_EQ(names.back(), "accuracy");
}

// A recalculation's count is told once, in its result line.
TEST(RecalcWords, CountToldOnce) {
    ardmark::test::Office office;
    office.Must("read --period 1 --file " + office.Sheets(20, 3, "09/15/2026"));
    office.Must("post --period 1");
    auto r = office.Run("recalc --period 1 --master");
    ASSERT_EQ(r.code, 0) << r.out;
    // Progress lines only at each 10,000 passed: a short run prints its result line alone.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Recalculated the master placements of testing "
                                                   "period 1: [1-9][0-9]* records evaluated\n")))
        << r.out;
}

}  // namespace
