/*
 * Lays out the scanning server's directory inside the front end's and reads and writes the
 * settings file kept there. LayOutServerDirectory makes the folders first, because the later steps
 * write into them, then adds the config file, the sheet definitions, the settings and the link to
 * the server. It returns early with a reason when one of these cannot be made. Settings start from
 * DefaultServerSettings, both for a new file and for whatever ReadServerSettings does not find.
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
    // The process id keeps two processes off each other's part file, as in "config.zpx.4711.part".
    // The part file sits in the same directory because a hard link cannot cross file systems.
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
    // link() refuses a name that is taken, where a rename would overwrite it. EEXIST means another
    // layout got there first and counts as success. errno is saved at once, before the remove
    // below can change it.
    int failure = ::link(part.c_str(), file.c_str()) == 0 ? 0 : errno;
    bool linked = failure == 0 || failure == EEXIST;
    fs::remove(part, ec);
    if (!linked) error = fmt::format("cannot write {}: {}", file.string(), std::strerror(failure));
    return linked;
}

std::string Trim(std::string s) {
    // The carriage return counts as blank because WriteServerSettings ends its lines with CR LF
    // and getline strips only the LF.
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
        // A file that does not load gives nullopt and stays as it is. Only a definition that
        // parses and lacks geometry is moved away.
        auto installed = fs::exists(file, ec) ? LoadSheetDefinition(file, &why) : std::nullopt;
        if (installed && !installed->geometry) {
            fs::path old = file;
            old += ".old";
            // The rename must come before WriteNew, which leaves a file alone as long as its name
            // is taken.
            fs::rename(file, old, ec);
        }
        if (!WriteNew(file, WriteSheetDefinition(def), r.error)) return r;
    }
    if (!fs::exists(r.serverDir / "zpx.ini", ec) &&
        !WriteServerSettings(r.serverDir, DefaultServerSettings())) {
        r.error = "cannot write " + (r.serverDir / "zpx.ini").string();
        return r;
    }
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is kept.
    if (!serverExecutable.empty() && !fs::exists(fs::symlink_status(r.serverDir / "zpx", ec))) {
        // The target is made absolute because a relative one would be resolved from the server
        // directory, not from the current one.
        fs::create_symlink(fs::absolute(serverExecutable, ec), r.serverDir / "zpx", ec);
        if (ec && ec != std::errc::file_exists) {
            r.error =
                fmt::format("cannot link {}: {}", (r.serverDir / "zpx").string(), ec.message());
            return r;
        }
    }
    r.ok = true;
    return r;
}

ServerSettings DefaultServerSettings() {
    ServerSettings s;
    s.deck = "deck.txt";
    s.hotFolder = "Incoming";
    s.doneFolder = "Done";
    return s;
}

ServerSettings HeadlessDeckSettings() {
    ServerSettings s = DefaultServerSettings();
    s.headless = true;
    return s;
}

// A missing file yields no lines, so the defaults come back, with their paths placed in the server
// directory.
ServerSettings ReadServerSettings(const fs::path& serverDir) {
    ServerSettings s = DefaultServerSettings();
    std::ifstream in(serverDir / "zpx.ini");
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // Section headings have no "=" and are skipped here, so a key works under whichever
        // heading it stands. The first "=" splits the line; later ones belong to the value.
        if (eq == std::string::npos) continue;
        std::string key = Lower(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        // A repeated key overrides the earlier one. An unknown source falls back to the deck, and
        // an empty ScanImage keeps the default program. For the resolution, atoi turns text
        // without a number into 0, which clamp raises to 75; 1200 becomes 600.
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
        else if (key == "endwhenempty")
            s.endWhenEmpty = value == "1" || Lower(value) == "yes" || Lower(value) == "true";
        else if (key == "resolution")
            s.resolution = std::clamp(std::atoi(value.c_str()), 75, 600);
    }
    // Empty paths stay empty, as joining them would turn "not set" into the server directory
    // itself.
    for (fs::path* p : {&s.deck, &s.hotFolder, &s.doneFolder, &s.fileList})
        if (!p->empty() && p->is_relative()) *p = serverDir / *p;
    return s;
}

bool WriteServerSettings(const fs::path& serverDir, const ServerSettings& s) {
    std::ofstream out(serverDir / "zpx.ini", std::ios::binary | std::ios::trunc);
    // Indexed by the enum's value: the order must follow SheetSourceKind, and the words must be
    // those ReadServerSettings compares with.
    static const char* const kSources[] = {"deck", "folder", "files", "scanner"};
    out << "[Source]\r\nSource=" << kSources[static_cast<int>(s.source)]
        << "\r\nDeck=" << s.deck.string() << "\r\nHotFolder=" << s.hotFolder.string()
        << "\r\nDoneFolder=" << s.doneFolder.string() << "\r\nFileList=" << s.fileList.string()
        << "\r\nScanner=" << s.scanner << "\r\nScanImage=" << s.scanimage
        << "\r\nResolution=" << s.resolution << "\r\nEndWhenEmpty=" << (s.endWhenEmpty ? "1" : "0")
        << "\r\n[Server]\r\nHeadless=" << (s.headless ? "1" : "0") << "\r\n";
    return static_cast<bool>(out);
}

}  // namespace ardmark::scanserver
