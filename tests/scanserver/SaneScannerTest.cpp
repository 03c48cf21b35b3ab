// Driving SANE scanners: the grey mode, the feeder and the resolution are chosen from what the
// device lists, settings that name what it lacks stop scanning with the reason, and against
// SANE's own test device the end of its feeder ends the run (or waits for the next stack).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "scanserver/ImageSource.h"
#include "scanserver/SaneOptions.h"
#include "scanserver/SheetReader.h"
#include "tests/TestUtil.h"
#include "tests/scanserver/PrivateSane.h"

namespace ardmark::scanserver {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Listings as scanimage -A prints them (SANE's pnm and test devices, and the options of
// document scanners as their backends name them).
constexpr const char* kPnm = R"(All options specific to device `pnm:0':
  Source Selection:
    --filename <string> [/tmp/input.ppm]
        The filename of the image to be loaded.
    --resolution auto||75|90|100|120|135|150|165|180|195|200|210|225|240|255|270|285|300dpi [75]
        Sets the resolution of the scanned image.
  Image Enhancement:
    --grayify[=(yes|no)] [no]
        Load the image as grayscale.
)";
constexpr const char* kTest = R"(All options specific to device `test:0':
  Scan Mode:
    --mode Gray|Color [Gray]
        Selects the scan mode (e.g., lineart, monochrome, or color).
    --three-pass[=(yes|no)] [inactive]
    --resolution 1..1200dpi (in steps of 1) [0.000762939]
        Sets the resolution of the scanned image.
    --source Flatbed|Automatic Document Feeder [Flatbed]
        If Automatic Document Feeder is selected, the feeder will be 'empty'
        after 10 scans.
  Geometry:
    -l 0..200mm (in steps of 1) [0]
)";
constexpr const char* kDocumentScanner = R"(
    --source Flatbed|ADF Front|ADF Back|ADF Duplex [ADF Front]
    --mode Lineart|Halftone|Gray|Color [Lineart]
    --resolution 50..600dpi (in steps of 1) [600]
)";
constexpr const char* kDitheringGrey = R"(
    --mode Black & White|Gray[Error Diffusion]|True Gray|24bit Color|24bit Color[Fast] [24bit Color]
    --resolution 100|150|300|400|600|1200dpi [200]
    --source FlatBed|Automatic Document Feeder(left aligned)|Automatic Document Feeder(centrally aligned) [Automatic Document Feeder(left aligned)]
)";
constexpr const char* kNoGreyFeederInactive = R"(
    --mode Lineart|Color [Color]
    --source Flatbed|ADF [inactive]
        Selects the scan source.
)";

TEST(SaneOptions, ArgumentsAreChosenFromWhatTheDeviceOffers) {
    struct Case {
        const char* listing;
        const char* mode;
        const char* source;
        int dpi;
        Args args;
        std::string error;
    };
    const Case cases[] = {
        // No mode, no source: only what it has (a listed resolution, the nearest).
        {kPnm, "", "", 200, {"--resolution", "200"}, ""},
        {kPnm, "", "", 250, {"--resolution", "255"}, ""},
        {kPnm, "", "", 600, {"--resolution", "300"}, ""},
        {kTest,
         "",
         "",
         200,
         {"--mode", "Gray", "--source", "Automatic Document Feeder", "--resolution", "200"},
         ""},
        // The one-sided feeder, not the duplex one; plain grey, not the dithered.
        {kDocumentScanner,
         "",
         "",
         300,
         {"--mode", "Gray", "--source", "ADF Front", "--resolution", "300"},
         ""},
        {kDitheringGrey,
         "",
         "",
         200,
         {"--mode", "True Gray", "--source", "Automatic Document Feeder(left aligned)",
          "--resolution", "150"},
         ""},
        {kNoGreyFeederInactive, "", "", 200, {}, ""},
        // What the settings name, spelled as the device spells it.
        {kTest,
         "color",
         "FLATBED",
         200,
         {"--mode", "Color", "--source", "Flatbed", "--resolution", "200"},
         ""},
        {kDocumentScanner,
         "",
         "ADF Duplex",
         200,
         {"--mode", "Gray", "--source", "ADF Duplex", "--resolution", "200"},
         ""},
        {kTest, "Lineart", "", 200, {}, "ScanMode=Lineart: the scanner offers \"Gray\", \"Color\""},
        {kPnm, "", "ADF", 200, {}, "ScanSource=ADF: the scanner has no --source option"},
        {kNoGreyFeederInactive,
         "",
         "ADF",
         200,
         {},
         "ScanSource=ADF: the scanner has no --source option"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.listing).substr(0, 60) + " mode=" + k.mode +
                     " source=" + k.source);
        ScanArguments chosen =
            ChooseScanArguments(ParseSaneOptions(k.listing), k.mode, k.source, k.dpi);
        EXPECT_EQ(chosen.error, k.error);
        if (k.error.empty()) {
            EXPECT_EQ(chosen.args, k.args);
        }
    }
}

TEST(SaneOptions, FurtherOptionsKeepAQuotedPartWhole) {
    EXPECT_EQ(SplitScanOptions(R"(--filename "/srv/my scans/page.pgm"   --brightness 5)"),
              (Args{"--filename", "/srv/my scans/page.pgm", "--brightness", "5"}));
    EXPECT_EQ(SplitScanOptions(R"(--x="" -y)"), (Args{"--x=", "-y"}));
    EXPECT_TRUE(SplitScanOptions("  \t ").empty());
}

class SaneScanner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PrivateSane::Installed()) GTEST_SKIP() << "SANE's scanimage is not installed";
        m_sane = std::make_unique<test::PrivateSane>();
    }
    // What the real scanimage lists for `device`.
    static std::string Listing(const std::string& device) {
        std::string command = "scanimage -A -d " + device + " 2>/dev/null";
        std::FILE* in = ::popen(command.c_str(), "r");
        std::string text;
        char buf[4096];
        for (std::size_t n; in && (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            text.append(buf, n);
        if (in) ::pclose(in);
        return text;
    }
    // The source's sheets until it has none and none is coming, it fails, `most` are read or
    // the deadline passes.
    struct Run {
        std::vector<DeckSheet> sheets;
        std::string failure;
        bool coming = true;
    };
    static Run ReadUntilEmpty(ScanimageSource& source, std::size_t most) {
        Run run;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (run.sheets.size() < most && std::chrono::steady_clock::now() < deadline) {
            auto next = source.Next();
            if (auto* sheet = std::get_if<DeckSheet>(&next)) {
                run.sheets.push_back(std::move(*sheet));
            } else if (auto* failure = std::get_if<DeckFailure>(&next)) {
                run.failure = failure->message;
                break;
            } else if (!source.Coming()) {
                run.coming = false;
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return run;
    }
    ScanimageSource Source(ScanimageSettings settings) {
        return ScanimageSource(std::move(settings), m_reader, 200, m_dir / "work");
    }

    std::shared_ptr<const SheetReader> m_reader =
        std::make_shared<SheetReader>(*ShippedSheetDefinition(101), MarkRules{});
    std::unique_ptr<test::PrivateSane> m_sane;
    test::TempDir m_dir;
};

// The listings of the installed SANE's own devices give what the table above expects.
TEST_F(SaneScanner, TheInstalledDevicesListingsGiveTheirArguments) {
    EXPECT_EQ(ChooseScanArguments(ParseSaneOptions(Listing("pnm:0")), "", "", 200).args,
              (Args{"--resolution", "200"}));
    EXPECT_EQ(
        ChooseScanArguments(ParseSaneOptions(Listing("test:0")), "", "", 200).args,
        (Args{"--mode", "Gray", "--source", "Automatic Document Feeder", "--resolution", "200"}));
}

// The test device's feeder holds 10 sheets: with no next stack awaited that is the end; with
// one, the next run brings the next stack (the device fills its feeder again).
TEST_F(SaneScanner, TheEndOfTheFeederEndsTheRunOrWaitsForTheNextStack) {
    for (bool nextStack : {false, true}) {
        SCOPED_TRACE(nextStack ? "next stack awaited" : "the feeder's last sheet ends it");
        ScanimageSettings s;
        s.device = "test:0";
        s.nextStack = nextStack;
        ScanimageSource source = Source(s);
        Run run = ReadUntilEmpty(source, 12);
        EXPECT_EQ(run.failure, "");
        if (nextStack) {
            EXPECT_EQ(run.sheets.size(), 12u) << "the sheets of the second stack come too";
        } else {
            EXPECT_EQ(run.sheets.size(), 10u);
            EXPECT_FALSE(run.coming);
            EXPECT_TRUE(std::holds_alternative<std::monostate>(source.Next()));
        }
        for (const auto& sheet : run.sheets)
            EXPECT_EQ(sheet.diagnosis, 0) << "a solid black page has no timing marks";
    }
}

// A device that is not there, settings naming what the device lacks, or a device that does not
// answer: scanning stops with why.
TEST_F(SaneScanner, ADeviceThatCannotScanAsSetStopsScanningWithTheReason) {
    fs::path hangs = m_dir / "hangs";
    test::WriteFile(hangs, "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(hangs, fs::perms::owner_all);
    // A scanimage that says its batch is over and then does not end.
    fs::path stuck = m_dir / "stuck";
    test::WriteFile(stuck,
                    "#!/bin/sh\n[ \"$1\" = -A ] && exec scanimage \"$@\"\n"
                    "echo 'scanimage: sane_read: Document feeder jammed' >&2\n"
                    "echo 'Batch terminated, 0 pages scanned' >&2\nexec sleep 60\n");
    fs::permissions(stuck, fs::perms::owner_all);
    struct Case {
        std::string program, device, mode;
        Args options;
        std::string failure;
    };
    const Case cases[] = {
        {"scanimage",
         "pnm:0",
         "Gray",
         {},
         "The scanner cannot scan as set: ScanMode=Gray: the scanner has no --mode option"},
        {"scanimage",
         "nosuch:0",
         "",
         {},
         "The scanner failed: scanimage: open of device nosuch:0 failed: Invalid argument"},
        // scanimage's words, not the "Batch terminated" line it closes with.
        {"scanimage",
         "test:0",
         "",
         {"--read-return-value", "SANE_STATUS_JAMMED"},
         "The scanner failed: scanimage: sane_read: Document feeder jammed"},
        {hangs.string(),
         "test:0",
         "",
         {},
         "The scanner did not list its options within 0.3 seconds."},
        {stuck.string(),
         "test:0",
         "",
         {},
         "The scanner failed: scanimage: sane_read: Document feeder jammed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.device);
        ScanimageSettings s;
        s.program = k.program;
        s.device = k.device;
        s.mode = k.mode;
        s.options = k.options;
        // Only the program that hangs meets the short limit; a real scanimage on a busy
        // machine gets the time it needs.
        s.listingLimit = k.program == hangs.string() ? std::chrono::milliseconds(300)
                                                     : std::chrono::milliseconds(30000);
        ScanimageSource source = Source(s);
        Run run = ReadUntilEmpty(source, 1);
        EXPECT_TRUE(run.sheets.empty());
        EXPECT_EQ(run.failure, k.failure);
    }
}

}  // namespace
}  // namespace ardmark::scanserver
