// The page-image sources: every page of a multi-page TIFF is a sheet, only regular files are
// pages, and a hot-folder image that cannot be moved to the done folder stays, read once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "scanserver/ImageSource.h"
#include "scanserver/PdfPages.h"
#include "scanserver/SheetReader.h"
#include "sim/SheetImages.h"
#include "tests/TestUtil.h"
#include "tests/scanserver/MultiPageTiff.h"

namespace ardmark::scanserver {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class PageSources : public ::testing::Test {
protected:
    PageSources() : m_maker(m_def, 200, *sim::FindImageCondition("clean"), 11) {}
    // Sheet `i` of the maker, and its bytes as a PNG.
    const sim::ImageSheet& Sheet(int i) {
        while (static_cast<int>(m_sheets.size()) <= i)
            m_sheets.push_back(m_maker.Make(static_cast<int>(m_sheets.size())));
        return m_sheets[static_cast<std::size_t>(i)];
    }
    std::string Png(int i) { return sim::SheetImageMaker::Png(Sheet(i)); }
    test::TiffPage Page(int i) {
        const auto& s = Sheet(i);
        return {s.width, s.height, s.pixels};
    }
    // Every sheet the source gives until it has none (at most 20).
    static std::vector<DeckSheet> ReadAll(PageImageSource& source) {
        std::vector<DeckSheet> sheets;
        for (int i = 0; i < 20; ++i) {
            auto next = source.Next();
            if (std::holds_alternative<std::monostate>(next)) break;
            if (auto* failure = std::get_if<DeckFailure>(&next)) {
                ADD_FAILURE() << failure->message;
                break;
            }
            sheets.push_back(std::get<DeckSheet>(std::move(next)));
        }
        return sheets;
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    SheetDefinition m_def = *ShippedSheetDefinition(101);
    std::shared_ptr<const SheetReader> m_reader = std::make_shared<SheetReader>(m_def, MarkRules{});
    sim::SheetImageMaker m_maker;
    std::vector<sim::ImageSheet> m_sheets;
    TempDir m_dir;
};

// A scanner's stack in one file: its pages in order, each checked for size on its own (one
// claiming more pixels than allowed is refused, the pages after it are still read).
TEST_F(PageSources, EveryPageOfAMultiPageTiffIsASheet) {
    fs::path good = m_dir / "stack.tif", bad = m_dir / "bad.tif";
    test::WriteFile(good, test::MultiPageTiff({Page(0), Page(1), Page(2)}));
    test::WriteFile(bad, test::MultiPageTiff({Page(0), {20000, 20000, {}}, Page(2)}));
    FileListSource source({good, bad}, m_reader, 200, m_dir / "work");
    const int expected[] = {0, 1, 2, 0, -1, 2};
    for (int k = 0; k < 6; ++k) {
        auto next = source.Next();
        auto* sheet = std::get_if<DeckSheet>(&next);
        ASSERT_NE(sheet, nullptr) << "page " << k;
        if (expected[k] < 0) {
            EXPECT_EQ(sheet->diagnosis, 0);
            EXPECT_EQ(source.LastReason(), "bad.tif, page 2 of 3: the image is too large");
        } else {
            EXPECT_EQ(sheet->diagnosis, 1) << "page " << k << ": " << source.LastReason();
            EXPECT_EQ(sheet->record, Sheet(expected[k]).truth) << "page " << k;
        }
    }
    EXPECT_TRUE(std::holds_alternative<std::monostate>(source.Next()));
}

// A link in the hot folder (to a sheet outside it) and a pipe are neither read nor moved, and
// named once; a file list may name the link, its user points at it.
TEST_F(PageSources, TheHotFolderTakesOnlyItsRegularFiles) {
    fs::path hot = m_dir / "hot", done = m_dir / "done", outside = m_dir / "outside.png";
    fs::create_directories(hot);
    test::WriteFile(outside, Png(0));
    fs::create_symlink(outside, hot / "0001.png");
    ASSERT_EQ(::mkfifo((hot / "0002.png").c_str(), 0600), 0);
    test::WriteFile(hot / "0003.png", Png(1));
    HotFolderSource source(hot, done, m_reader, 200, std::chrono::milliseconds(0));
    ::testing::internal::CaptureStderr();
    auto sheets = ReadAll(source);
    EXPECT_TRUE(ReadAll(source).empty());
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].record, Sheet(1).truth);
    EXPECT_TRUE(fs::is_symlink(hot / "0001.png"));
    EXPECT_TRUE(test::ReadFile(outside) == Png(0));
    EXPECT_TRUE(fs::is_fifo(hot / "0002.png"));
    EXPECT_TRUE(fs::exists(done / "0003.png"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(done / "0001.png")));
    EXPECT_EQ(Count(log, "0001.png is a link"), 1u) << log;
    EXPECT_EQ(Count(log, "0002.png is not a regular file"), 1u) << log;

    FileListSource list({hot / "0001.png"}, m_reader, 200, m_dir / "work");
    auto named = ReadAll(list);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].record, Sheet(0).truth);
}

// A done folder that cannot take the image: it is read once, stays in the hot folder as it was,
// and is logged once; a new image written under its name is a new page.
TEST_F(PageSources, AnImageTheDoneFolderCannotTakeStaysInTheHotFolder) {
    struct Case {
        const char* name;
        fs::path done;
        std::string unavailable;  // why this machine cannot show the case
    };
    std::vector<Case> cases;
    test::WriteFile(m_dir / "a-file", "not a folder");
    cases.push_back({"a file", m_dir / "a-file" / "done", ""});
    // A file system that refuses new files to everyone, root too: the rename fails as being
    // across file systems, then the copy fails.
    struct stat sys {
    }, here{};
    bool refuses = ::stat("/sys/kernel", &sys) == 0 && ::stat(m_dir.path().c_str(), &here) == 0 &&
                   sys.st_dev != here.st_dev;
    if (int probe = ::open("/sys/kernel/ardmark-probe", O_WRONLY | O_CREAT | O_EXCL, 0600);
        probe >= 0) {
        ::close(probe);
        ::unlink("/sys/kernel/ardmark-probe");
        refuses = false;
    }
    cases.push_back({"another file system", "/sys/kernel",
                     refuses ? "" : "no read-only file system at /sys/kernel"});
    fs::create_directories(m_dir / "locked");
    fs::permissions(m_dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"not writable", m_dir / "locked",
                     ::geteuid() != 0 ? "" : "root may write into any folder"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.unavailable.empty()) {
            std::cout << "  not shown here (" << c.name << "): " << c.unavailable << '\n';
            continue;
        }
        fs::path hot = m_dir / "hot";
        fs::remove_all(hot);
        fs::create_directories(hot);
        test::WriteFile(hot / "0001.png", Png(0));
        HotFolderSource source(hot, c.done, m_reader, 200, std::chrono::milliseconds(0));
        ::testing::internal::CaptureStderr();
        auto first = ReadAll(source);
        auto again = ReadAll(source);
        std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].record, Sheet(0).truth);
        EXPECT_TRUE(again.empty()) << "read again";
        EXPECT_TRUE(test::ReadFile(hot / "0001.png") == Png(0)) << "the image stays as it was";
        EXPECT_EQ(Count(log, "0001.png stays in the hot folder"), 1u) << log;

        fs::remove(hot / "0001.png");
        test::WriteFile(hot / "0001.png", Png(1));
        ::testing::internal::CaptureStderr();
        auto renewed = ReadAll(source);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(renewed.size(), 1u);
        EXPECT_EQ(renewed[0].record, Sheet(1).truth);
        EXPECT_TRUE(fs::exists(hot / "0001.png"));
    }
    fs::permissions(m_dir / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace ardmark::scanserver

namespace ardmark::scanserver {
namespace {

// A PDF of empty pages of these sizes in points.
std::string EmptyPdf(const std::vector<std::pair<int, int>>& pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += fmt::format("{} 0 R ", i + 3);
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    for (const auto& [w, h] : pages)
        objects.push_back(
            fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] >>", w, h));
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        at.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (std::size_t a : at)
        out += fmt::format("{:010d} 00000 n \n", a);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return out;
}

// Several readers at once: the sheets still come out in page order, each read exactly.
TEST_F(PageSources, ReadersAheadHandSheetsOutInPageOrder) {
    std::vector<fs::path> files;
    for (int i = 0; i < 7; ++i) {
        files.push_back(m_dir / fmt::format("{}.png", i));
        test::WriteFile(files.back(), Png(i));
    }
    FileListSource source(files, m_reader, 200, m_dir / "work", 3);
    auto sheets = ReadAll(source);
    ASSERT_EQ(sheets.size(), files.size());
    for (std::size_t i = 0; i < sheets.size(); ++i)
        EXPECT_EQ(sheets[i].record, Sheet(static_cast<int>(i)).truth) << "sheet " << i;
}

// A PDF of a few hundred bytes with a page 200 inches square: that page is refused from its
// page box before anything is drawn; the pages beside it are still drawn and read.
TEST_F(PageSources, APdfPageTooLargeIsRefusedBeforeItIsDrawn) {
    fs::path pdf = m_dir / "huge.pdf";
    test::WriteFile(pdf, EmptyPdf({{612, 792}, {14400, 14400}, {612, 792}}));
    FileListSource source({pdf}, m_reader, 200, m_dir / "work", 2);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> reasons;
    for (int k = 0; k < 3; ++k) {
        auto next = source.Next();
        ASSERT_TRUE(std::holds_alternative<DeckSheet>(next)) << "page " << k;
        reasons.push_back(source.LastReason());
    }
    EXPECT_TRUE(std::holds_alternative<std::monostate>(source.Next()));
    EXPECT_EQ(reasons[1], "huge.pdf, page 2 of 3: the image is too large");
    // The empty pages were drawn and read: no timing marks on them.
    EXPECT_NE(reasons[0].find("No timing marks"), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[2].find("No timing marks"), std::string::npos) << reasons[2];
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A .pdf that is none is told so, not taken for an image of another kind; a PDF that does not
// open is damaged. Either is read as a sheet without a page, and the source goes on.
TEST_F(PageSources, APdfThatDoesNotOpenSaysWhy) {
    const std::string pdf = EmptyPdf({{612, 792}});
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"text.pdf", "these are minutes of a meeting, not a PDF\n", "text.pdf: not a PDF file"},
        {"cut.pdf", pdf.substr(0, 40), "cut.pdf: the PDF file is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(m_dir / c.name, c.bytes);
        FileListSource source({m_dir / c.name}, m_reader, 200, m_dir / "work", 1);
        ASSERT_TRUE(std::holds_alternative<DeckSheet>(source.Next()));
        EXPECT_EQ(source.LastReason(), c.reason);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(source.Next()));
    }
}

// A helper program is held to its memory and its time: one that takes more memory than
// allowed fails, one that runs too long is killed at its limit.
TEST(ChildLimitsHold, MemoryAndTime) {
    ChildLimits small;
    small.memoryBytes = std::size_t{200} << 20;
    ChildRun fits = RunLimited({"/usr/bin/python3", "-c", "x = bytearray(20 << 20)"}, -1, small);
    EXPECT_TRUE(fits.ok);
    ChildRun greedy = RunLimited({"/usr/bin/python3", "-c", "x = bytearray(400 << 20)"}, -1, small);
    EXPECT_FALSE(greedy.ok);
    ChildLimits brief;
    brief.time = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    ChildRun slow = RunLimited({"sleep", "30"}, -1, brief);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The reason a scanimage run gives is what went wrong, not what it said after: its closing
// words after a failed read, or the broken pipe of a page nobody read any more.
TEST(ScanimageWords, TheReasonIsTheFailureNotWhatFollowsIt) {
    struct Case {
        const char* said;
        const char* words;
        bool feederEmpty;
    };
    const Case cases[] = {
        {"scanimage: sane_read: Document feeder jammed\nscanimage: trying to stop scanner\n",
         "scanimage: sane_read: Document feeder jammed", false},
        {"scanimage: sane_read: Document feeder jammed\nscanimage: received signal 13\n",
         "scanimage: sane_read: Document feeder jammed", false},
        {"scanimage: rounded value of br-x from 215.9 to 215.872\n"
         "scanimage: sane_start: Document feeder out of documents\nBatch terminated, 3 pages\n",
         "scanimage: sane_start: Document feeder out of documents", true},
        {"something else entirely\n", "something else entirely", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::istringstream in(c.said);
        ScanimageEnd end = ScanimageSaid(in);
        EXPECT_EQ(end.words, c.words);
        EXPECT_EQ(end.feederEmpty, c.feederEmpty);
    }
}

}  // namespace
}  // namespace ardmark::scanserver
