// The scanning server's directory: laying it out for an installation, and the server's own
// settings file "zpx.ini" (where its sheets come from, whether it shows windows).
#pragma once

#include <filesystem>
#include <string>

namespace ardmark::scanserver {

struct LayoutResult {
    bool ok = false;
    std::filesystem::path serverDir;  // <front-end dir>/zpx
    std::string error;
};

// Lays out "<frontEndDir>/zpx": "config.zpx" (directories inside the server directory),
// Apps/ with the shipped sheet definitions (Z101.sds, Z500.sds, Z701.sds), Profiles/, Data/,
// "zpx.ini" (the hot folder, see DefaultServerSettings) with the hot and done folders it names,
// and, when `serverExecutable` is given, "zpx" linked to it so the link library can start it.
// Files that exist are kept, so running it again repairs without losing edits; only a shipped
// definition without page geometry (laid out before sheets were read from images) is
// replaced, the old file kept as "Z<nnn>.sds.old", and a link whose program is gone is made
// again.
LayoutResult LayOutServerDirectory(const std::filesystem::path& frontEndDir,
                                   const std::filesystem::path& serverExecutable = {});

// Links `link` to `program` unless something of that name is there already; a link whose
// target is gone (a moved build tree) is made again. False with `error` when it cannot be.
bool LinkProgram(const std::filesystem::path& link, const std::filesystem::path& program,
                 std::string& error);

// Where the server's sheets come from ("zpx.ini", section [Source]; relative names are inside
// the server directory).
enum class SheetSourceKind { Deck, HotFolder, FileList, Scanner };

struct ServerSettings {
    std::filesystem::path deck;  // the deck file (relative names: to the server directory)
    bool headless = false;
    SheetSourceKind source = SheetSourceKind::Deck;  // Source=deck|folder|files|scanner
    std::filesystem::path hotFolder;                 // HotFolder=, default "Incoming"
    std::filesystem::path doneFolder;                // DoneFolder=, default "Done"
    std::filesystem::path fileList;       // FileList=: a text file naming one image a line
    std::string scanner;                  // Scanner=: the SANE device name; empty: the default
    std::string scanimage = "scanimage";  // ScanImage=: the program that drives it
    // ScanMode=, ScanSource=: the scanner's mode and source as "scanimage -A" lists them;
    // empty: its grey mode and its document feeder, chosen from what it offers.
    std::string scanMode, scanSource;
    std::string scanOptions;  // ScanOptions=: further device options ("--filename page.pgm")
    int resolution = 200;     // Resolution=: dots per inch of scans and PDF pages
    // EndWhenEmpty=1: when a sheet is wanted and the source has none left, the server ends the
    // conversation as an emptied hopper would end a batch (headless batch runs).
    bool endWhenEmpty = false;
};
// The settings of a new installation: sheets from the hot folder "Incoming" (where an office's
// scanner or its scanning software puts page images), read ones moved to "Done", 200 dpi, and
// the run goes on until the operator ends it. The deck file is "deck.txt" when one is chosen.
ServerSettings DefaultServerSettings();
// Without windows, sheets from the deck file "deck.txt" (tests, benchmarks, the demo,
// "ardmark scan").
ServerSettings HeadlessDeckSettings();
ServerSettings ReadServerSettings(const std::filesystem::path& serverDir);
bool WriteServerSettings(const std::filesystem::path& serverDir, const ServerSettings& settings);

}  // namespace ardmark::scanserver
