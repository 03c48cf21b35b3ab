// The link library and the real server reading page images: sheets from the corpus generator
// put in the hot folder come back as records, advise events and image rows; a page that is no
// sheet gives the no-timing-marks diagnosis and the scanning goes on.

#include <fmt/format.h>
#include <sys/stat.h>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "scanserver/SheetDefinition.h"
#include "tests/scanserver/MultiPageTiff.h"
#include "tests/scanserver/PrivateSane.h"
#include "tests/zpxlnk32/ZpxFixture.h"
#include "zpxlnk32/Records.h"

using namespace ardmark;
using namespace ardmark::test;

namespace {

class ZpxImages : public ServerDirTest {
protected:
    void SetUp() override {
        ServerDirTest::SetUp();
        scanserver::ServerSettings s = scanserver::DefaultServerSettings();
        s.headless = true;
        s.source = scanserver::SheetSourceKind::HotFolder;
        ASSERT_TRUE(scanserver::WriteServerSettings(m_dir, s));
        fs::create_directories(m_dir / "Incoming");
    }
    // Generated sheets of application 101 and their true records.
    std::vector<std::string> Generate(int count, const fs::path& out) {
        std::string command = fmt::format(
            "{} images --app 101 --count {} --seed 7 "
            "--condition mixed --out {} 2>/dev/null",
            ARDMARK_SIM_EXE, count, out.string());
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::istringstream truth(ReadFile(out / "truth.asc"));
        std::vector<std::string> records;
        for (std::string line; std::getline(truth, line);)
            records.push_back(line.substr(0, line.find('\r')));
        return records;
    }
    // The hot folder's or a file list's settings for a batch that ends when no page is left.
    void Source(scanserver::SheetSourceKind kind, const fs::path& done, const fs::path& list) {
        scanserver::ServerSettings s = scanserver::DefaultServerSettings();
        s.headless = true;
        s.endWhenEmpty = true;
        s.source = kind;
        if (!done.empty()) s.doneFolder = done;
        s.fileList = list;
        ASSERT_TRUE(scanserver::WriteServerSettings(m_dir, s));
    }
    // Puts a file in the hot folder as a scanner finished writing it a while ago.
    void Drop(const fs::path& from, const std::string& name) {
        fs::path to = m_dir / "Incoming" / name;
        fs::copy_file(from, to);
        fs::last_write_time(to, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // The records of every sheet until the batch ends.
    std::vector<std::string> ScanAll() {
        LoadAndSetUp();
        std::vector<std::string> records;
        std::array<char, ZPX_MAX_RECORD + 1> record{};
        std::vector<char> front(std::size_t{140} * 48);
        int32_t frontRows = 0, backRows = 0;
        std::array<char, ZPX_PRINT_STRING_SIZE> print{};
        std::array<char, ZPX_STACKER_SIZE> stacker{};
        for (const char* command = "START";
             records.size() < 20 &&
             ScanImageZPX(command, record.data(), front.data(), &frontRows, nullptr, &backRows,
                          print.data(), stacker.data()) == 1;
             command = "CONTINUE")
            records.emplace_back(record.data());
        CloseZPX();
        return records;
    }
    struct Scan {
        std::array<char, ZPX_MAX_RECORD + 1> record{};
        std::vector<char> front = std::vector<char>(std::size_t{140} * 48);
        int32_t frontRows = 0, backRows = 0;
        std::array<char, ZPX_PRINT_STRING_SIZE> print{};
        std::array<char, ZPX_STACKER_SIZE> stacker{};
        int Run(const char* command) {
            return ScanImageZPX(command, record.data(), front.data(), &frontRows, nullptr,
                                &backRows, print.data(), stacker.data());
        }
        int Level(int row, int column) const {
            return front[(static_cast<std::size_t>(row) * 48) + static_cast<std::size_t>(column)];
        }
    };
};

TEST_F(ZpxImages, HotFolderSheetsGiveRecordsImageRowsAndKeptImages) {
    TempDir corpus;
    auto truth = Generate(3, corpus.path());
    ASSERT_EQ(truth.size(), 3u);
    for (const char* f : {"0001.png", "0002.png", "0003.png"})
        fs::copy_file(corpus.path() / f, m_dir / "Incoming" / f);
    LoadAndSetUp();
    auto def = *scanserver::ShippedSheetDefinition(101);
    auto groups = scanserver::SheetGroups(def);
    for (int i = 0; i < 3; ++i) {
        Scan s;
        ASSERT_EQ(s.Run(i == 0 ? "START" : "CONTINUE"), 1) << "sheet " << i;
        EXPECT_EQ(std::string(s.record.data()), truth[static_cast<std::size_t>(i)]);
        EXPECT_EQ(zpx::GetU16(zpx::StatusRecord().data(), zpx::status::kDiagnosis), 1);
        ASSERT_EQ(s.frontRows, def.geometry->rows);
        EXPECT_EQ(s.backRows, 0);
        // The image rows carry the marks read: each single mark of the truth is dark there.
        const std::string& t = truth[static_cast<std::size_t>(i)];
        for (const auto& g : groups) {
            for (const auto& c : g.cells) {
                if (g.width == 1 && t[static_cast<std::size_t>(g.offset)] == c.text[0]) {
                    EXPECT_GE(s.Level(c.gridRow, c.gridColumn), 5)
                        << "position " << g.offset + 1 << " " << c.text;
                }
            }
        }
        EXPECT_STREQ(s.stacker.data(), t.find('*') == std::string::npos ? "OUTSTACK" : "ALTSEL");
    }
    Scan s;
    EXPECT_EQ(s.Run("DONE"), 0);
    EXPECT_EQ(CloseZPX(), 0);

    std::istringstream data(DataFile());
    int lines = 0;
    for (std::string line; std::getline(data, line); ++lines) {
        ASSERT_LT(lines, 3);
        EXPECT_EQ(line.substr(40, 148), truth[static_cast<std::size_t>(lines)]);
        EXPECT_TRUE(fs::exists(m_dir / "Data" / "Images" / ("101-" + line.substr(0, 18) + ".jpg")))
            << "the kept image beside record " << lines + 1;
    }
    EXPECT_EQ(lines, 3);
    for (const char* f : {"0001.png", "0002.png", "0003.png"}) {
        EXPECT_FALSE(fs::exists(m_dir / "Incoming" / f)) << f << " is read only once";
        EXPECT_TRUE(fs::exists(m_dir / "Done" / f)) << f << " is kept in the done folder";
    }
}

TEST_F(ZpxImages, APageWithoutTimingMarksIsDiagnosedAndScanningGoesOn) {
    QImage blank(1700, 2200, QImage::Format_Grayscale8);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(QString::fromStdString((m_dir / "Incoming" / "0001.png").string())));
    // This file begins with the PNG signature but has no image data after it, so it fails at
    // decoding, while the blank page is a valid image without marks. Both must give the same
    // outcome.
    WriteFile(m_dir / "Incoming" / "0002.png", "\x89PNG\r\n\x1a\n truncated");
    LoadAndSetUp();
    for (const char* command : {"START", "CONTINUE"}) {
        Scan s;
        ASSERT_EQ(s.Run(command), 1) << command;
        EXPECT_EQ(std::string(s.record.data()), std::string(148, ' '));
        // The signed cast lets a negative code show as such in a failure message, not as a number
        // near 65535.
        EXPECT_EQ(static_cast<std::int16_t>(
                      zpx::GetU16(zpx::StatusRecord().data(), zpx::status::kDiagnosis)),
                  0);
        EXPECT_EQ(s.frontRows, 0);
        EXPECT_STREQ(s.stacker.data(), "ALTSEL");
    }
    // A good sheet after them is still read.
    TempDir corpus;
    auto truth = Generate(1, corpus.path());
    // The sheet arrives while the server is already running, under a name that sorts after the two
    // bad pages.
    fs::copy_file(corpus.path() / "0001.png", m_dir / "Incoming" / "0003.png");
    Scan s;
    ASSERT_EQ(s.Run("CONTINUE"), 1);
    EXPECT_EQ(std::string(s.record.data()), truth.at(0));
    EXPECT_EQ(s.Run("DONE"), 0);
}

// A stand-in for scanimage: a document scanner whose options it lists; its first run, asked for
// its grey mode and its feeder, scans the pages of SRC and finds the feeder empty; the next run
// finds the scanner gone.
TEST_F(ZpxImages, ScannerPagesAreReadAndAScannerGoneIsAScannerError) {
    TempDir corpus;
    auto truth = Generate(2, corpus.path());
    fs::path script = corpus.path() / "scanimage";
    WriteFile(script, fmt::format(R"SH(#!/bin/bash
if [ "$1" = -A ]; then
  printf '    --mode Lineart|Gray|Color [Lineart]\n    --resolution 100|200|300dpi [100]\n'
  printf '    --source Flatbed|ADF|ADF Duplex [Flatbed]\n'
  exit 0
fi
case "$*" in *"--mode Gray --source ADF --resolution 200"*) ;; *) echo "scanimage: asked $*" >&2; exit 1;; esac
for a in "$@"; do case "$a" in --batch=*) pattern="${{a#--batch=}}";; esac; done
n=$(cat "{0}/runs" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "{0}/runs"
if [ $n -eq 1 ]; then
  i=1; for f in "{0}"/*.png; do cp "$f" "$(printf "$pattern" $i)"; i=$((i+1)); done
  echo "scanimage: sane_start: Document feeder out of documents" >&2
  echo "Batch terminated, 2 pages scanned" >&2; exit 0
fi
echo "scanimage: open of device fake:0 failed: Invalid argument" >&2
echo "Batch terminated, 0 pages scanned" >&2; exit 1
)SH",
                                  corpus.path().string()));
    fs::permissions(script, fs::perms::owner_all);
    scanserver::ServerSettings s = scanserver::DefaultServerSettings();
    s.headless = true;
    s.source = scanserver::SheetSourceKind::Scanner;
    s.scanimage = script.string();
    ASSERT_TRUE(scanserver::WriteServerSettings(m_dir, s));
    LoadAndSetUp();
    Scan scan;
    ASSERT_EQ(scan.Run("START"), 1);
    EXPECT_EQ(std::string(scan.record.data()), truth.at(0));
    ASSERT_EQ(scan.Run("CONTINUE"), 1);
    EXPECT_EQ(std::string(scan.record.data()), truth.at(1));
    EXPECT_EQ(scan.Run("CONTINUE"), 401) << "the scanner is gone: the server's error event";
    std::istringstream data(DataFile());
    int lines = 0;
    for (std::string line; std::getline(data, line);)
        ++lines;
    EXPECT_EQ(lines, 2) << "both sheets read before the failure stay in the data file";
}

// A done folder on another file system: each image is copied there whole before it leaves the
// hot folder, beside (not over) an image of the same name already there.
TEST_F(ZpxImages, ADoneFolderOnAnotherFileSystemKeepsEveryImage) {
    struct stat here {};
    ASSERT_EQ(::stat(m_dir.c_str(), &here), 0);
    fs::path done;
    for (const char* base : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
        struct stat st {};
        std::string templ = std::string(base) + "/ardmark-done-XXXXXX";
        if (::stat(base, &st) != 0 || st.st_dev == here.st_dev || !::mkdtemp(templ.data()))
            continue;
        done = templ;
        break;
    }
    if (done.empty()) GTEST_SKIP() << "no second file system with a temporary folder here";
    struct Removed {
        fs::path dir;
        ~Removed() { fs::remove_all(dir); }
    } removed{done};
    TempDir corpus;
    auto truth = Generate(3, corpus.path());
    WriteFile(done / "0001.png", "an earlier batch's image");
    for (const char* f : {"0001.png", "0002.png", "0003.png"})
        Drop(corpus.path() / f, f);
    Source(scanserver::SheetSourceKind::HotFolder, done, {});
    EXPECT_EQ(ScanAll(), truth);
    EXPECT_EQ(ReadFile(done / "0001.png"), "an earlier batch's image");
    for (auto [kept, from] : {std::pair{"0001-1.png", "0001.png"},
                              {"0002.png", "0002.png"},
                              {"0003.png", "0003.png"}}) {
        EXPECT_FALSE(fs::exists(m_dir / "Incoming" / from)) << from << " is read only once";
        EXPECT_TRUE(ReadFile(done / kept) == ReadFile(corpus.path() / from))
            << from << " is kept whole as " << kept;
    }
}

// A scanner's stack saved as one TIFF: every page is a sheet, in order, and the file moves to
// the done folder once, after its last page.
TEST_F(ZpxImages, EveryPageOfAMultiPageTiffIsASheet) {
    TempDir corpus;
    auto truth = Generate(3, corpus.path());
    std::vector<TiffPage> pages;
    for (const char* f : {"0001.png", "0002.png", "0003.png"}) {
        QImage img = QImage(QString::fromStdString((corpus.path() / f).string()))
                         .convertToFormat(QImage::Format_Grayscale8);
        TiffPage page{img.width(), img.height(), {}};
        for (int y = 0; y < img.height(); ++y)
            page.pixels.insert(page.pixels.end(), img.constScanLine(y),
                               img.constScanLine(y) + img.width());
        pages.push_back(std::move(page));
    }
    WriteFile(corpus.path() / "stack.tif", MultiPageTiff(pages));
    Drop(corpus.path() / "stack.tif", "stack.tif");
    Source(scanserver::SheetSourceKind::HotFolder, {}, {});
    EXPECT_EQ(ScanAll(), truth);
    EXPECT_FALSE(fs::exists(m_dir / "Incoming" / "stack.tif"));
    EXPECT_TRUE(fs::exists(m_dir / "Done" / "stack.tif"));
}

// A file list names one image a line (relative names beside the list, CR LF or LF), or, when it
// holds NUL bytes, ends each name with NUL, so that a name may hold a line feed.
TEST_F(ZpxImages, AFileListIsReadAsALineListOrANulList) {
    TempDir corpus;
    auto truth = Generate(2, corpus.path());
    fs::create_directories(corpus.path() / "sub");
    fs::rename(corpus.path() / "0002.png", corpus.path() / "sub" / "two\nlines.png");
    fs::path second = corpus.path() / "sub" / "two\nlines.png";
    const std::pair<const char*, std::string> lists[] = {
        {"lines", "0001.png\r\n\r\n" + fs::path("sub/0002.png").string() + "\n"},
        {"NUL-ended", (corpus.path() / "0001.png").string() + std::string(1, '\0') +
                          second.string() + std::string(1, '\0')},
    };
    for (const auto& [name, text] : lists) {
        SCOPED_TRACE(name);
        if (std::string(name) == "lines") fs::copy_file(second, corpus.path() / "sub" / "0002.png");
        fs::path list = corpus.path() / (std::string(name) + ".lst");
        WriteFile(list, text);
        Source(scanserver::SheetSourceKind::FileList, {}, list);
        EXPECT_EQ(ScanAll(), truth);
        EXPECT_TRUE(NoProcessIn(m_dir)) << "the batch's server ended";
    }
}

}  // namespace

// Through SANE itself: its pnm device serves the file its --filename names as one page a run,
// as an operator would lay each sheet on the glass; every printed, filled sheet is read exactly.
TEST_F(ZpxImages, SheetsScannedThroughSanesPnmDeviceAreReadExactly) {
    if (!PrivateSane::Installed()) GTEST_SKIP() << "SANE's scanimage is not installed";
    PrivateSane sane;
    TempDir corpus;
    auto truth = Generate(3, corpus.path());
    ASSERT_EQ(truth.size(), 3u);
    fs::path glass = corpus.path() / "glass.pgm";
    scanserver::ServerSettings s = scanserver::DefaultServerSettings();
    s.headless = true;
    s.source = scanserver::SheetSourceKind::Scanner;
    s.scanner = "pnm:0";
    s.scanOptions = fmt::format("--filename \"{}\"", glass.string());
    ASSERT_TRUE(scanserver::WriteServerSettings(m_dir, s));
    LoadAndSetUp();
    for (int i = 0; i < 3; ++i) {
        // The next sheet goes on the glass before it is asked for (in one step, so no run reads
        // half a file).
        QImage page = QImage(QString::fromStdString(
                                 (corpus.path() / fmt::format("{:04d}.png", i + 1)).string()))
                          .convertToFormat(QImage::Format_Grayscale8);
        fs::path part = corpus.path() / "glass.part";
        ASSERT_TRUE(page.save(QString::fromStdString(part.string()), "PGM"));
        fs::rename(part, glass);
        Scan scan;
        ASSERT_EQ(scan.Run(i == 0 ? "START" : "CONTINUE"), 1) << "sheet " << i + 1;
        EXPECT_EQ(std::string(scan.record.data()), truth[static_cast<std::size_t>(i)])
            << "sheet " << i + 1;
    }
    Scan done;
    EXPECT_EQ(done.Run("DONE"), 0);
    EXPECT_EQ(CloseZPX(), 0);
    std::istringstream data(DataFile());
    std::vector<std::string> records;
    for (std::string line; std::getline(data, line);)
        records.push_back(line.substr(40, 148));
    EXPECT_EQ(records, truth);
}

// SANE's test device with its feeder chosen holds 10 sheets; in a headless batch the empty
// feeder ends the conversation, and not before the sheets still being scanned have come.
TEST_F(ZpxImages, TheEndOfASaneFeederEndsAHeadlessBatch) {
    if (!PrivateSane::Installed()) GTEST_SKIP() << "SANE's scanimage is not installed";
    PrivateSane sane;
    scanserver::ServerSettings s = scanserver::DefaultServerSettings();
    s.headless = true;
    s.endWhenEmpty = true;
    s.source = scanserver::SheetSourceKind::Scanner;
    s.scanner = "test:0";
    ASSERT_TRUE(scanserver::WriteServerSettings(m_dir, s));
    LoadAndSetUp();
    int sheets = 0, last = 0;
    for (const char* command = "START"; sheets <= 12; command = "CONTINUE") {
        Scan scan;
        last = scan.Run(command);
        if (last != 1) break;
        ++sheets;
    }
    EXPECT_EQ(sheets, 10);
    EXPECT_EQ(last, 102);
    EXPECT_EQ(EndReasonZPX(), ZPX_END_NO_SHEET_LEFT);
}
