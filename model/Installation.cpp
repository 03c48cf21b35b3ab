/*
 * Maps one INI file under the data root to an Installation and back, and answers from it where the
 * database, drives, front end and scan server are. A setting left empty falls back to a place
 * below the root or to a search near the running program. Readers and the writer find the file
 * through the same path function, and the key names are shared between them. Nothing is cached
 * here: each call that needs the file reads it again.
 */
#include "model/Installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "store/Database.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/IniFile.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {
constexpr const char* kSection = "Installation";

std::string DriveKey(std::size_t i) {
    return i == 0 ? "Drive A" : "Drive B";
}

std::string OrganisationKey(std::size_t i) {
    return fmt::format("Organisation Line {}", i + 1);
}
}  // namespace

// A file already there is found whatever the case of its name; otherwise the standard spelling is
// returned, which is the name WriteInstallation then creates.
fs::path InstallationPath(const fs::path& root) {
    if (auto p = FindNoCase(root, kInstallationFile)) return *p;
    return root / kInstallationFile;
}

// nullopt means there is no file; a file with missing keys still gives an Installation.
std::optional<Installation> ReadInstallation(const fs::path& root) {
    fs::path path = InstallationPath(root);
    if (!fs::exists(path)) return std::nullopt;
    IniFile ini(path);
    Installation s;
    s.serviceUserHash = ini.ReadString(kSection, "Service User", "");
    s.serviceCodeHash = ini.ReadString(kSection, "Service Code", "");
    s.masterPasswordHash = ini.ReadString(kSection, "Master Password", "");
    s.volraPasswordHash = ini.ReadString(kSection, "VOLRA Password", "");
    // The field's present value is passed as the default, so a key missing from the file keeps the
    // initial text.
    for (std::size_t i = 0; i < s.organisation.size(); ++i)
        s.organisation[i] = ini.ReadString(kSection, OrganisationKey(i), s.organisation[i]);
    s.contactEmail = ini.ReadString(kSection, "Contact Email", s.contactEmail);
    for (std::size_t i = 0; i < s.drives.size(); ++i)
        s.drives[i] = ini.ReadString(kSection, DriveKey(i), "");
    s.frontEndDir = ini.ReadString(kSection, "Front End Path", "");
    s.scanServer = ini.ReadString(kSection, "Scanning Server", "");
    s.driveRoot = ini.ReadString(kSection, "Drive Root", "");
    return s;
}

// Without a file the defaults of DatabaseSettings apply, with only the root set.
void UseDatabaseOf(const fs::path& root) {
    DatabaseSettings settings;
    settings.root = root;
    fs::path path = InstallationPath(root);
    if (fs::exists(path)) {
        IniFile ini(path);
        settings.backend = ParseBackendKind(ini.ReadString("Database", "Backend", "sqlite"));
        settings.connection = ini.ReadString("Database", "Connection", "");
    }
    UseDatabase(settings);
}

fs::path ProgramDirectory() {
    std::error_code ec;
    // On Linux this link names the running executable, so the result doesn't depend on the working
    // directory; that is used only when the link can't be read.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

fs::path InstalledHelperDirectory() {
    return ARDMARK_INSTALLED_HELPER_DIR;
}

fs::path InstalledDataDirectory() {
    return ARDMARK_INSTALLED_DATA_DIR;
}

// The first match wins, so a copy beside the program comes before the installed one. The
// regular-file test is needed because directories can pass X_OK too. An empty path means not
// found.
fs::path HelperProgram(const std::string& name) {
    const fs::path dir = ProgramDirectory();
    for (const fs::path& place : {dir, dir / ".." / "frontend", dir / ".." / "serial",
                                  dir / ".." / "scanserver", InstalledHelperDirectory()}) {
        std::error_code ec;
        fs::path candidate = place / name;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal();
    }
    return {};
}

fs::path DataFile(const std::string& name) {
    for (const fs::path& place : {ProgramDirectory(), InstalledDataDirectory()}) {
        std::error_code ec;
        if (fs::is_regular_file(place / name, ec)) return place / name;
    }
    return {};
}

fs::path FrontEndDirectory(const fs::path& root, const Installation& install) {
    return install.frontEndDir.empty() ? root / "frontend" : fs::path(install.frontEndDir);
}

// A configured server is returned without checking that it exists; the search can return an empty
// path.
fs::path ScanServerProgram(const Installation& install) {
    if (!install.scanServer.empty()) return install.scanServer;
    return HelperProgram("zpx");
}

void RestrictNewFiles(const fs::path& root) {
    std::string group;
    if (fs::exists(InstallationPath(root)))
        group = IniFile(InstallationPath(root)).ReadString(kSection, "Staff Group", "");
    // Read as a umask, 077 leaves access to the owner alone, while 007 lets the group in as well:
    // 0666 becomes 0600 or 0660.
    RestrictNewFilesUnder(root, group.empty() ? 077 : 007);
}

// The mode given to open counts only for a new file, so fchmod narrows an existing one as well.
// Without O_TRUNC the old contents remain for IniFile to read. The mode is set again after Save.
void WriteInstallation(const fs::path& root, const Installation& s) {
    fs::path path = InstallationPath(root);
    // Create the file owner-only before anything is written into it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreError(fmt::format("Cannot write {}: {}", path.string(), std::strerror(errno)));
    ::fchmod(fd, 0600);
    ::close(fd);
    IniFile ini(path);
    ini.WriteString(kSection, "Service User", s.serviceUserHash);
    ini.WriteString(kSection, "Service Code", s.serviceCodeHash);
    ini.WriteString(kSection, "Master Password", s.masterPasswordHash);
    ini.WriteString(kSection, "VOLRA Password", s.volraPasswordHash);
    for (std::size_t i = 0; i < s.organisation.size(); ++i)
        ini.WriteString(kSection, OrganisationKey(i), s.organisation[i]);
    ini.WriteString(kSection, "Contact Email", s.contactEmail);
    for (std::size_t i = 0; i < s.drives.size(); ++i)
        ini.WriteString(kSection, DriveKey(i), s.drives[i]);
    ini.WriteString(kSection, "Front End Path", s.frontEndDir);
    ini.WriteString(kSection, "Scanning Server", s.scanServer);
    ini.WriteString(kSection, "Drive Root", s.driveRoot);
    ini.Save();
    ::chmod(path.c_str(), 0600);
}

fs::path DrivePath(const fs::path& root, const Installation& settings, int drive) {
    // Any drive number other than 0 means the second drive, which keeps the index in range. With
    // no setting, drive 1 gives media/B under the root.
    const std::size_t i = drive == 0 ? 0 : 1;
    if (!settings.drives[i].empty()) return settings.drives[i];
    return root / "media" / (i == 0 ? "A" : "B");
}

// Only drives without a configured path get a directory; configured paths are left alone. Existing
// directories are no error.
void CreateDefaultDriveDirectories(const fs::path& root) {
    const Installation settings = ReadInstallation(root).value_or(Installation{});
    for (int drive : {0, 1})
        if (settings.drives[static_cast<std::size_t>(drive)].empty())
            fs::create_directories(DrivePath(root, settings, drive));
}

}  // namespace ardmark::store
