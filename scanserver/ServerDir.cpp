/*
 * Prepares the directory a scanning server works in, and reads and writes its "zpx.ini". The
 * layout makes the directories first, then the files inside them, then the folders the settings
 * name, and last the link to the program, so each step finds what it builds on. Settings start
 * from built-in defaults that the lines of the file override key by key; relative paths are joined
 * to the server directory on reading, not in the defaults.
 */
#include "scanserver/ServerDir.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "scanserver/SheetDefinition.h"
#include "zpxlnk32/Records.h"

namespace fs = std::filesystem;

namespace ardmark::scanserver {

namespace {

// Writes a file that does not exist yet. The content goes to a file of its own first and is
// linked into place, so two layouts at once never see a half-written file and neither fails.
bool WriteNew(const fs::path& file, const std::string& content, std::string& error) {
    std::error_code ec;
    if (fs::exists(file, ec)) return true;
    // The process id keeps two programs from writing the same part file, which lies beside its
    // target because a hard link cannot cross file systems.
    fs::path part = file;
    part += fmt::format(".{}.part", ::getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << content;
        out.flush();
        if (!out) {
            fs::remove(part, ec);
            error = "cannot write " + file.string();
            return false;
        }
    }
    // link() refuses to replace an existing name, as a rename would. EEXIST therefore means
    // another layout put its file there first, and that file stands. errno is saved at once, since
    // the remove below may change it.
    int failure = ::link(part.c_str(), file.c_str()) == 0 ? 0 : errno;
    bool linked = failure == 0 || failure == EEXIST;
    fs::remove(part, ec);
    if (!linked) error = fmt::format("cannot write {}: {}", file.string(), std::strerror(failure));
    return linked;
}

// The carriage return counts as blank because the settings file has CRLF line ends and getline
// strips only the line feed.
std::string Trim(std::string s) {
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

// Every early return leaves `ok` false with the reason in `error`. What was made before a failure
// stays, ready for the next run.
LayoutResult LayOutServerDirectory(const fs::path& frontEndDir, const fs::path& serverExecutable) {
    LayoutResult r;
    r.serverDir = frontEndDir / "zpx";
    std::error_code ec;
    for (const char* sub : {"Apps", "Profiles", "Data"}) {
        fs::create_directories(r.serverDir / sub, ec);
        if (ec) {
            r.error = fmt::format("cannot make {}: {}", (r.serverDir / sub).string(), ec.message());
            return r;
        }
    }
    zpx::ConfigFileContent config;
    config.dataDir = "0";  // Data, Apps and Profiles of the server directory
    if (!WriteNew(r.serverDir / "config.zpx", zpx::BuildConfigFile(config), r.error)) return r;
    for (const auto& def : ShippedSheetDefinitions()) {
        fs::path file = r.serverDir / "Apps" / SheetDefinitionName(def.application);
        // A definition laid out before sheets were read from images has no page geometry:
        // the shipped one takes its place and the old one is kept beside it.
        std::string why;
        // A definition that fails to load gives nothing here, just like a missing one, so it is
        // not moved aside; WriteNew then finds the file and leaves it as it is.
        auto installed = fs::exists(file, ec) ? LoadSheetDefinition(file, &why) : std::nullopt;
        if (installed && !installed->geometry) {
            fs::path old = file;
            old += ".old";
            // Moving the old file away frees the name; otherwise WriteNew would keep the old
            // definition. The rename replaces an earlier ".old" file.
            fs::rename(file, old, ec);
        }
        if (!WriteNew(file, WriteSheetDefinition(def), r.error)) return r;
    }
    if (!fs::exists(r.serverDir / "zpx.ini", ec) &&
        !WriteServerSettings(r.serverDir, DefaultServerSettings())) {
        r.error = "cannot write " + (r.serverDir / "zpx.ini").string();
        return r;
    }
    // The folders of the hot folder, so an office sees where to put its images before the
    // first run.
    ServerSettings settings = ReadServerSettings(r.serverDir);
    // The settings were read back from the file, not taken from the defaults, so an edited
    // "zpx.ini" gets the folders it names.
    if (settings.source == SheetSourceKind::HotFolder)
        for (const fs::path& folder : {settings.hotFolder, settings.doneFolder}) {
            if (folder.empty()) continue;
            fs::create_directories(folder, ec);
            if (ec) {
                r.error = fmt::format("cannot make {}: {}", folder.string(), ec.message());
                return r;
            }
        }
    if (!serverExecutable.empty() && !LinkProgram(r.serverDir / "zpx", serverExecutable, r.error))
        return r;
    r.ok = true;
    return r;
}

bool LinkProgram(const fs::path& link, const fs::path& program, std::string& error) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link with a missing target counts as present
    // here, while fs::exists(link) below follows it and tells the two cases apart.
    auto status = fs::symlink_status(link, ec);
    if (fs::exists(status)) {
        if (!fs::is_symlink(status) || fs::exists(link, ec)) return true;
        fs::remove(link, ec);  // a link to a program that is gone
    }
    // The target is made absolute because a relative one would be looked up from the link's own
    // directory. A link that another process made in the meantime is accepted.
    fs::create_symlink(fs::absolute(program, ec), link, ec);
    if (ec && ec != std::errc::file_exists) {
        error = fmt::format("cannot link {}: {}", link.string(), ec.message());
        return false;
    }
    return true;
}

ServerSettings DefaultServerSettings() {
    ServerSettings s;
    s.source = SheetSourceKind::HotFolder;
    s.deck = "deck.txt";
    s.hotFolder = "Incoming";
    s.doneFolder = "Done";
    return s;
}

ServerSettings HeadlessDeckSettings() {
    ServerSettings s = DefaultServerSettings();
    s.source = SheetSourceKind::Deck;
    s.headless = true;
    return s;
}

// There is no error result: without a file the loop does not run and the defaults stand, with the
// deck as the source. Unknown keys are passed over.
ServerSettings ReadServerSettings(const fs::path& serverDir) {
    ServerSettings s = DefaultServerSettings();
    // A file without "Source=" was written when the deck file was the only source.
    s.source = SheetSourceKind::Deck;
    std::ifstream in(serverDir / "zpx.ini");
    std::string line;
    while (std::getline(in, line)) {
        // Only the first "=" splits the line, so a value may hold more of them, as in
        // "ScanOptions=--mode=Gray". Section lines such as "[Source]" have none and are skipped,
        // so a key counts in any section.
        auto eq = line.find('=');
        std::string trimmed = Trim(line);
        bool note = !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
        if (eq == std::string::npos || note) continue;
        std::string key = Lower(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        // An unknown source falls back to the deck, and an empty ScanImage keeps the program set
        // before. Resolution is held to 75 to 600: "1200" gives 600, and text without a number
        // gives 0 and so 75.
        if (key == "deck")
            s.deck = value;
        else if (key == "headless")
            s.headless = value == "1" || Lower(value) == "yes" || Lower(value) == "true";
        else if (key == "source")
            s.source = Lower(value) == "folder"    ? SheetSourceKind::HotFolder
                       : Lower(value) == "files"   ? SheetSourceKind::FileList
                       : Lower(value) == "scanner" ? SheetSourceKind::Scanner
                                                   : SheetSourceKind::Deck;
        else if (key == "hotfolder")
            s.hotFolder = value;
        else if (key == "donefolder")
            s.doneFolder = value;
        else if (key == "filelist")
            s.fileList = value;
        else if (key == "scanner")
            s.scanner = value;
        else if (key == "scanimage" && !value.empty())
            s.scanimage = value;
        else if (key == "scanmode")
            s.scanMode = value;
        else if (key == "scansource")
            s.scanSource = value;
        else if (key == "scanoptions")
            s.scanOptions = value;
        else if (key == "endwhenempty")
            s.endWhenEmpty = value == "1" || Lower(value) == "yes" || Lower(value) == "true";
        else if (key == "resolution")
            s.resolution = std::clamp(std::atoi(value.c_str()), 75, 600);
    }
    // An empty path stays empty; joined, it would name the server directory itself. `scanimage` is
    // not in this list, so a bare program name stays bare.
    for (fs::path* p : {&s.deck, &s.hotFolder, &s.doneFolder, &s.fileList})
        if (!p->empty() && p->is_relative()) *p = serverDir / *p;
    return s;
}

bool WriteServerSettings(const fs::path& serverDir, const ServerSettings& s) {
    // Indexed by the enum's value, so the names must stand in the order of SheetSourceKind:
    // HotFolder is 1 and gives "folder".
    static const char* const kSources[] = {"deck", "folder", "files", "scanner"};
    // The notes say what each key does, for an office that opens the file by hand.
    std::string text = fmt::format(
        "; The scanning server's settings. Lines beginning with \";\" are notes.\n"
        "[Source]\n"
        "; Where the sheets come from:\n"
        ";   folder   page images put into the hot folder (by a scanner's own software,\n"
        ";            a network scanner or by hand)\n"
        ";   scanner  a scanner the server drives through SANE's scanimage\n"
        ";   files    the images named in a file list, one a line\n"
        ";   deck     a deck file of prepared records (trials and training)\n"
        "Source={}\n"
        "; folder: the hot folder, and the folder each image is moved to once it is read.\n"
        "; Names without a directory are inside this server directory.\n"
        "HotFolder={}\n"
        "DoneFolder={}\n"
        "; scanner: the device name \"scanimage -L\" lists; empty: the first scanner SANE\n"
        "; finds. ScanImage is the program that drives it.\n"
        "Scanner={}\n"
        "ScanImage={}\n"
        "; The scanner's mode and source as \"scanimage -A\" lists them; empty: its grey mode\n"
        "; and its document feeder (one-sided), chosen from what it offers.\n"
        "ScanMode={}\n"
        "ScanSource={}\n"
        "; Further options for the scanner, given after the server's own (a part in double\n"
        "; quotes is one word).\n"
        "ScanOptions={}\n"
        "; files: the file list.\n"
        "FileList={}\n"
        "; deck: the deck file.\n"
        "Deck={}\n"
        "; Dots per inch of the scans and of the pages of PDF files.\n"
        "Resolution={}\n"
        "; 1: a run ends by itself when a sheet is wanted and none is left (the feeder or\n"
        "; the hot folder is empty). 0: the run waits for more sheets until the operator\n"
        "; ends it.\n"
        "EndWhenEmpty={}\n"
        "[Server]\n"
        "; 1: no windows (unattended runs).\n"
        "Headless={}\n",
        kSources[static_cast<int>(s.source)], s.hotFolder.string(), s.doneFolder.string(),
        s.scanner, s.scanimage, s.scanMode, s.scanSource, s.scanOptions, s.fileList.string(),
        s.deck.string(), s.resolution, s.endWhenEmpty ? 1 : 0, s.headless ? 1 : 0);
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Replaces the whole file, so notes added by hand are lost. Paths go out as they stand in `s`:
    // settings that came from ReadServerSettings carry the joined paths.
    std::ofstream out(serverDir / "zpx.ini", std::ios::binary | std::ios::trunc);
    out << crlf;
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace ardmark::scanserver
