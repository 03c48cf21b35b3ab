// The page-image sources: every page of a multi-page TIFF is a sheet, only regular files are
// pages, and a hot-folder image that cannot be moved to the done folder stays, read once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "scanserver/ImageSource.h"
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
