// "ardmark scan" when the day does not go to plan: another batch scanning on the same data root,
// and a scanning server that dies in the middle of a batch.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "intake/ScanBatch.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;

class ScanRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitService(root), 0);
        ASSERT_EQ(RunArdmark(root, "periods add 5 'Fall 2026' 08/01/2026 12/31/2026").code, 0);
    }
    std::string ScanArgs(const std::string& source, const std::string& date = "09/15/2026") {
        return "scan --period 5 --date " + date + " --form 1 --inst ABCD " + source;
    }
    // A deck of `count` students whose last names begin with `name`.
    fs::path Deck(const std::string& file, const std::string& name, int count) {
        std::string deck;
        for (int i = 0; i < count; ++i) {
            std::string rec(148, ' ');
            rec.replace(0, name.size(), name);
            rec.replace(13, 4, "ANNA");
            rec.replace(23, 9, fmt(name.size(), i));
            rec.replace(32, 6, "031585");
            rec.replace(42, 1, "1");
            deck += "RECORD " + rec + "\n";
        }
        WriteFile(root.path() / file, deck);
        return root.path() / file;
    }
    static std::string fmt(std::size_t seed, int i) {
        std::string ssn = std::to_string(100000000 + static_cast<int>(seed) * 1000000 + i);
        return ssn.substr(0, 9);
    }
    std::string Dump(const std::string& table) {
        return RunArdmark(root, "dump " + table + " --period 5").out;
    }
    TempDir root;
};

// While another batch holds the data root's scanning, a second "ardmark scan" refuses before
// it takes a sheet, and leaves no trace in the temporary tables.
TEST_F(ScanRoad, ASecondBatchOnTheSameRootRefusesBeforeTakingASheet) {
    fs::path deck = Deck("deck.txt", "SECOND", 3);
    {
        auto held = intake::ScanLock::Take(root.path());
        ASSERT_TRUE(held);
        auto r = RunArdmark(root, ScanArgs("--deck " + deck.string()), true);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("another scanning batch is being scanned or read"), std::string::npos)
            << r.out;
        EXPECT_FALSE(fs::exists(root.path() / "Scans"));
        // "read" waits its turn as well: it would delete sheets the batch is still adding.
        WriteFile(root.path() / "ARDMARK.ASC", "");
        auto read = RunArdmark(root, "read --period 5", true);
        EXPECT_NE(read.code, 0);
        EXPECT_TRUE(fs::exists(root.path() / "ARDMARK.ASC"));
        fs::remove(root.path() / "ARDMARK.ASC");
    }
    // Once the other batch is done, the same command scans.
    auto r = RunArdmark(root, ScanArgs("--deck " + deck.string()), true);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Lines read: 3 of 3"), std::string::npos) << r.out;
}

// Two batches started together: each lands whole with its own date, or refuses untouched;
// never one batch's sheets under the other's values.
TEST_F(ScanRoad, TwoBatchesAtOnceEachLandWholeOrRefuse) {
    fs::path a = Deck("a.txt", "ALPHA", 40), b = Deck("b.txt", "BRAVO", 40);
    std::string exe = std::string(ARDMARK_EXE) + " --root " + root.path().string() + " ";
    RunShell("cd " + root.path().string() + " && (" + exe + ScanArgs("--deck " + a.string()) +
                 " > a.out 2>&1; echo $? > a.rc) & (cd " + root.path().string() + " && " + exe +
                 ScanArgs("--deck " + b.string(), "09/16/2026") +
                 " > b.out 2>&1; echo $? > b.rc) & wait",
             true);
    int landed = 0;
    for (const char* run : {"a", "b"}) {
        std::string rc = ReadFile(root.path() / (std::string(run) + ".rc"));
        std::string out = ReadFile(root.path() / (std::string(run) + ".out"));
        if (rc.starts_with("0")) {
            ++landed;
            EXPECT_NE(out.find("Lines read: 40 of 40"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("another scanning batch"), std::string::npos) << out;
        }
    }
    EXPECT_GE(landed, 1);
    // Every assessment carries the date of its own batch: 40 per batch that landed, each
    // student's date the one of the deck it came from.
    std::string assessments = Dump("AsseTemp");
    std::string students = Dump("StudTemp");
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(assessments, "09/15/2026") + count(assessments, "09/16/2026"),
              static_cast<std::size_t>(40 * landed))
        << assessments;
    EXPECT_EQ(count(students, "Alpha") + count(students, "Bravo"),
              static_cast<std::size_t>(40 * landed));
    EXPECT_FALSE(fs::exists(root.path() / "ARDMARK.ASC"));
}

// The server killed in the middle of a batch: the sheets read are kept and read, and the batch
// fails, saying the rest were not read.
TEST_F(ScanRoad, AServerKilledMidBatchIsAFailedBatch) {
    fs::path one = root.path() / "one", images = root.path() / "pages";
    ASSERT_EQ(
        RunShell(std::string(ARDMARK_SIM_EXE) +
                 " images --app 101 --count 1 --seed 4 --condition clean --out " + one.string())
            .code,
        0);
    // A long stack (one page under 300 names, linked hard so it takes no room), so the server
    // is still reading when it is killed however many cores read it.
    constexpr int kPages = 300;
    fs::create_directories(images);
    for (int i = 1; i <= kPages; ++i)
        fs::create_hard_link(one / "0001.png", images / fmt::format("{:04d}.png", i));
    std::string exe = std::string(ARDMARK_EXE) + " --root " + root.path().string() + " ";
    std::string scans = (root.path() / "Scans").string();
    // Once the server has written two sheets, every process working in its directory dies.
    std::string script =
        exe + ScanArgs("--images " + images.string()) +
        " > scan.out 2>&1 & P=$!\n"
        "for i in $(seq 1 6000); do\n"
        "  f=$(ls " +
        scans +
        "/*/zpx/Data/101.dat 2>/dev/null | head -n 1)\n"
        "  if [ -n \"$f\" ] && [ $(grep -c '' \"$f\") -ge 2 ]; then break; fi\n"
        "  sleep 0.01\n"
        "done\n"
        "d=$(cd \"$(dirname \"$f\")/..\" && pwd -P)\n"
        "for p in /proc/[0-9]*; do\n"
        "  [ \"$(readlink $p/cwd 2>/dev/null)\" = \"$d\" ] && kill -9 ${p#/proc/}\n"
        "done\n"
        "wait $P; echo \"exit=$?\"; cat scan.out; rm -f scan.out\n";
    WriteFile(root.path() / "kill.sh", script);
    auto r = RunShell("cd " + root.path().string() + " && sh kill.sh", true);
    if (r.out.find(fmt::format("Sheets scanned: {}", kPages)) != std::string::npos)
        GTEST_SKIP() << "the batch was over before the server could be killed: " << r.out;
    EXPECT_NE(r.out.find("exit=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the scanning server ended before the batch was over"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("were not read"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(fmt::format("Sheets scanned: {}", kPages)), std::string::npos) << r.out;
}

// A page that is not a sheet among the sheets: it is held out of the temporary tables and
// named with its image and why; the sheets are read.
TEST_F(ScanRoad, APageThatIsNotASheetIsHeldOutAndNamed) {
    fs::path images = root.path() / "pages";
    ASSERT_EQ(
        RunShell(std::string(ARDMARK_SIM_EXE) +
                 " images --app 101 --count 3 --seed 5 --condition clean --out " + images.string())
            .code,
        0);
    // A white page (a cover sheet fed with the stack), as a grey PNM.
    std::string white = "P5\n1700 2200\n255\n" + std::string(std::size_t{1700} * 2200, '\xff');
    WriteFile(images / "0002a.pgm", white);
    auto r = RunArdmark(root, ScanArgs("--images " + images.string()), true);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Sheets scanned: 4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sheets held out, not read cleanly: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sheet 3: alternate stacker: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Lines read: 3 of 3"), std::string::npos) << r.out;
    // It waits in the period's review with its batch, number, image and reason.
    std::string review = Dump("REVIEW");
    EXPECT_NE(review.find(",3,"), std::string::npos) << review;
    EXPECT_NE(review.find("Scans"), std::string::npos) << review;
    EXPECT_NE(review.find("No timing marks found"), std::string::npos) << review;
    EXPECT_NE(review.find("open"), std::string::npos) << review;
    EXPECT_EQ(ReadFile(root.path() / "ardmark.held"), "");  // taken, not left to be taken again
    // Its kept image opens for the review: drawn out as PNG at the kept size (the page halved).
    auto shown = RunArdmark(
        root, "review show --period 5 --sheet 1 --png " + (root.path() / "shown.png").string(),
        true);
    ASSERT_EQ(shown.code, 0) << shown.out;
    std::string png = ReadFile(root.path() / "shown.png");
    ASSERT_GE(png.size(), 24u);
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(be32(16), 850u);  // the IHDR's width and height
    EXPECT_EQ(be32(20), 1100u);
    // The kept images and the review are their owner's alone, as the data root is.
    const auto shared = fs::perms::group_all | fs::perms::others_all;
    int kept = 0;
    for (const auto& e : fs::recursive_directory_iterator(root.path() / "Scans")) {
        if (e.path().extension() != ".jpg") continue;
        ++kept;
        EXPECT_EQ(fs::status(e.path()).permissions() & shared, fs::perms::none) << e.path();
    }
    EXPECT_EQ(kept, 4) << "a kept image for each page, the white one too";
    EXPECT_EQ(fs::status(root.path() / "DATA" / "DATA005" / "REVIEW.adt").permissions() & shared,
              fs::perms::none);
}

}  // namespace
}  // namespace ardmark::test
