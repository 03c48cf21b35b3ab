// "ardmark scan": a batch from page images or a deck file through the real scanning server,
// converted, given its batch values and read into the temporary tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;

class ScanCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitService(root), 0);
        ASSERT_EQ(RunArdmark(root, "periods add 5 'Fall 2026' 08/01/2026 12/31/2026").code, 0);
    }
    std::string Scan(const std::string& source, int expectCode,
                     const std::string& date = "09/15/2026") {
        auto r = RunArdmark(
            root, "scan --period 5 --date " + date + " --form 1 --inst ABCD " + source, true);
        EXPECT_EQ(r.code, expectCode) << r.out;
        return r.out;
    }
    std::size_t Students() {
        auto r = RunArdmark(root, "dump StudTemp --period 5");
        return static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')) - 1;
    }
    TempDir root;
};

// Generated page images read back through the server: every sheet scanned, converted and read,
// the images kept for a later look.
TEST_F(ScanCommand, PageImagesBecomeTemporaryRecords) {
    fs::path images = root.path() / "pages";
    ASSERT_EQ(RunShell(std::string(ARDMARK_SIM_EXE) +
                       " images --app 101 --count 5 --seed 4 "
                       "--condition clean --out " +
                       images.string())
                  .code,
              0);
    std::string out = Scan("--images " + images.string(), 0);
    EXPECT_NE(out.find("Sheets scanned: 5"), std::string::npos) << out;
    EXPECT_NE(out.find("Lines read: 5 of 5"), std::string::npos) << out;
    EXPECT_NE(out.find("Reading completed"), std::string::npos) << out;
    // Every line of the scan file carried the batch values the reading took.
    std::istringstream kept(ReadFile(root.path() / "VolTemp.asc"));
    std::string line;
    int lines = 0;
    while (std::getline(kept, line)) {
        ++lines;
        EXPECT_EQ(line.size(), 149u) << "148 characters and CR: " << line;
    }
    EXPECT_EQ(lines, 5);
    EXPECT_FALSE(fs::exists(root.path() / "ardmark.asc"));  // read and deleted
    int pictures = 0;
    for (const auto& e : fs::recursive_directory_iterator(root.path() / "Scans"))
        pictures += e.path().extension() == ".jpg";
    EXPECT_EQ(pictures, 5);
    EXPECT_GE(Students(), 1u);
}

// A deck file: each RECORD line is one sheet, with its doubtful marks made "?".
// A page whose name holds a line feed (or a CR LF) is one sheet like any other; a link in the
// directory is named and not scanned, and the batch goes on without it.
TEST_F(ScanCommand, EachPageImageIsOneSheetWhateverItsName) {
    fs::path images = root.path() / "pages";
    ASSERT_EQ(
        RunShell(std::string(ARDMARK_SIM_EXE) +
                 " images --app 101 --count 4 --seed 4 --condition clean --out " + images.string())
            .code,
        0);
    fs::rename(images / "0002.png", images / "0002\nline feed.png");
    fs::rename(images / "0003.png", images / "0003\r\ncr lf.png");
    fs::rename(images / "0004.png", root.path() / "elsewhere.png");
    fs::create_symlink(root.path() / "elsewhere.png", images / "0004.png");
    std::string out = Scan("--images " + images.string(), 0);
    EXPECT_NE(out.find("0004.png is a link; it is not scanned"), std::string::npos) << out;
    EXPECT_NE(out.find("Sheets scanned: 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Lines read: 3 of 3"), std::string::npos) << out;
    std::istringstream kept(ReadFile(root.path() / "VolTemp.asc"));
    int lines = 0;
    for (std::string line; std::getline(kept, line);)
        ++lines;
    EXPECT_EQ(lines, 3);
}

TEST_F(ScanCommand, ADeckFileIsScannedSheetBySheet) {
    std::string deck;
    const char* names[] = {"ALPHA", "BRAVO", "CHARLIE"};
    for (int i = 0; i < 3; ++i) {
        std::string rec(148, ' ');
        rec.replace(0, 5, names[i]);
        rec.replace(13, 4, "ANNA");
        rec.replace(23, 9, "12345678" + std::to_string(i));
        rec.replace(32, 6, "031585");
        rec.replace(42, 1, "1");
        deck += "RECORD " + rec + "\n";
    }
    WriteFile(root.path() / "deck.txt", deck);
    std::string out = Scan("--deck " + (root.path() / "deck.txt").string(), 0);
    EXPECT_NE(out.find("Sheets scanned: 3"), std::string::npos) << out;
    EXPECT_NE(out.find("Lines read: 3 of 3"), std::string::npos) << out;
    EXPECT_EQ(Students(), 3u);
}

TEST_F(ScanCommand, BadBatchesAreRefusedBeforeAnythingIsScanned) {
    WriteFile(root.path() / "deck.txt", "");
    fs::create_directories(root.path() / "empty");
    const std::string deck = "--deck " + (root.path() / "deck.txt").string();
    EXPECT_NE(Scan(deck, 2, "01/01/2027")
                  .find("is NOT within the current testing period date "
                        "range: 08/01/2026 - 12/31/2026"),
              std::string::npos);
    EXPECT_NE(Scan(deck, 2, "13/45/2026").find("You entered an invalid Date"), std::string::npos);
    EXPECT_NE(Scan("--images " + (root.path() / "empty").string(), 1).find("no page images"),
              std::string::npos);
    EXPECT_NE(Scan("--deck " + (root.path() / "none.txt").string(), 1).find("does not exist"),
              std::string::npos);
    // Sheets of an earlier batch not read yet would take this batch's values.
    WriteFile(root.path() / "ARDMARK.ASC", "an unread sheet\r\n");
    EXPECT_NE(Scan(deck, 1).find("not read yet"), std::string::npos);
    EXPECT_EQ(ReadFile(root.path() / "ARDMARK.ASC"), "an unread sheet\r\n");
    EXPECT_FALSE(fs::exists(root.path() / "Scans"));
}

}  // namespace
}  // namespace ardmark::test
