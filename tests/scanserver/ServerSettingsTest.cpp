// The server's settings file: a new directory reads the hot folder, every source survives the
// file with its notes, a note naming a key is not taken for it, a file from before the sources
// reads its deck, and a laid-out directory keeps an office's settings.
#include <gtest/gtest.h>

#include "scanserver/ServerDir.h"
#include "tests/TestUtil.h"

namespace ardmark::scanserver {
namespace {

namespace fs = std::filesystem;

TEST(ServerSettings, ANewDirectoryReadsTheHotFolderAndKeepsAnOfficesSettings) {
    test::TempDir dir;
    auto laid = LayOutServerDirectory(dir.path());
    ASSERT_TRUE(laid.ok) << laid.error;
    auto s = ReadServerSettings(laid.serverDir);
    EXPECT_EQ(s.source, SheetSourceKind::HotFolder);
    EXPECT_EQ(s.hotFolder, laid.serverDir / "Incoming");
    EXPECT_EQ(s.doneFolder, laid.serverDir / "Done");
    EXPECT_TRUE(fs::is_directory(s.hotFolder) && fs::is_directory(s.doneFolder));
    EXPECT_FALSE(s.endWhenEmpty);
    EXPECT_FALSE(s.headless);

    // The batch runs without windows keep reading their deck file.
    auto headless = HeadlessDeckSettings();
    EXPECT_EQ(headless.source, SheetSourceKind::Deck);
    EXPECT_EQ(headless.deck, fs::path("deck.txt"));
    EXPECT_TRUE(headless.headless);

    ServerSettings own = DefaultServerSettings();
    own.source = SheetSourceKind::Scanner;
    own.scanner = "epson2:libusb:001:004";
    ASSERT_TRUE(WriteServerSettings(laid.serverDir, own));
    const std::string written = test::ReadFile(laid.serverDir / "zpx.ini");
    ASSERT_TRUE(LayOutServerDirectory(dir.path()).ok);
    EXPECT_EQ(test::ReadFile(laid.serverDir / "zpx.ini"), written);
}

TEST(ServerSettings, EverySourceSurvivesTheFileAndNotesAreNotKeys) {
    test::TempDir dir;
    struct Case {
        SheetSourceKind source;
        bool endWhenEmpty;
        int resolution;
    };
    for (const Case& k :
         {Case{SheetSourceKind::Deck, false, 150}, Case{SheetSourceKind::HotFolder, true, 300},
          Case{SheetSourceKind::FileList, true, 200}, Case{SheetSourceKind::Scanner, false, 600}}) {
        ServerSettings s = DefaultServerSettings();
        s.source = k.source;
        s.endWhenEmpty = k.endWhenEmpty;
        s.resolution = k.resolution;
        s.hotFolder = "/srv/in";
        s.doneFolder = "kept";
        s.fileList = "pages.txt";
        s.scanner = "fujitsu:fi-7160:1234";
        s.scanimage = "/opt/sane/bin/scanimage";
        s.scanMode = "True Gray";
        s.scanSource = "ADF Front";
        s.scanOptions = R"(--filename "/srv/my scans/page.pgm")";
        ASSERT_TRUE(WriteServerSettings(dir.path(), s));
        auto back = ReadServerSettings(dir.path());
        EXPECT_EQ(back.source, k.source);
        EXPECT_EQ(back.endWhenEmpty, k.endWhenEmpty);
        EXPECT_EQ(back.resolution, k.resolution);
        EXPECT_EQ(back.hotFolder, fs::path("/srv/in"));
        EXPECT_EQ(back.doneFolder, dir / "kept");
        EXPECT_EQ(back.fileList, dir / "pages.txt");
        EXPECT_EQ(back.scanner, "fujitsu:fi-7160:1234");
        EXPECT_EQ(back.scanimage, "/opt/sane/bin/scanimage");
        EXPECT_EQ(back.scanMode, "True Gray");
        EXPECT_EQ(back.scanSource, "ADF Front");
        EXPECT_EQ(back.scanOptions, R"(--filename "/srv/my scans/page.pgm")");
    }

    // A note an office wrote (or a key it set aside) is not read as the key.
    test::WriteFile(dir / "zpx.ini",
                    "[Source]\r\n; Source=scanner would drive the flatbed\r\nSource=folder\r\n"
                    "  # EndWhenEmpty=1\r\nHotFolder=In\r\n");
    auto noted = ReadServerSettings(dir.path());
    EXPECT_EQ(noted.source, SheetSourceKind::HotFolder);
    EXPECT_FALSE(noted.endWhenEmpty);
    EXPECT_EQ(noted.hotFolder, dir / "In");

    // A file written when the deck was the only source still reads its deck.
    test::WriteFile(dir / "zpx.ini", "[Source]\r\nDeck=office.txt\r\n[Server]\r\nHeadless=0\r\n");
    auto old = ReadServerSettings(dir.path());
    EXPECT_EQ(old.source, SheetSourceKind::Deck);
    EXPECT_EQ(old.deck, dir / "office.txt");
}

TEST(ServerSettings, AProgramLinkIsMadeWhereNoneIsOrWhereItDangles) {
    test::TempDir dir;
    const fs::path program = dir / "program";
    test::WriteFile(program, "#!/bin/sh\n");
    std::string error;
    ASSERT_TRUE(LinkProgram(dir / "linked", program, error)) << error;
    EXPECT_EQ(fs::read_symlink(dir / "linked"), program);
    test::WriteFile(dir / "own", "the office's own");
    ASSERT_TRUE(LinkProgram(dir / "own", program, error));
    EXPECT_FALSE(fs::is_symlink(dir / "own"));
    EXPECT_EQ(test::ReadFile(dir / "own"), "the office's own");
    fs::create_symlink(dir / "gone", dir / "dangling");
    ASSERT_TRUE(LinkProgram(dir / "dangling", program, error));
    EXPECT_EQ(fs::read_symlink(dir / "dangling"), program);
    EXPECT_FALSE(LinkProgram(dir / "no-such-dir" / "link", program, error));
    EXPECT_NE(error.find("cannot link"), std::string::npos) << error;
}

}  // namespace
}  // namespace ardmark::scanserver
