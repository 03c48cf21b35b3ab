#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace ardmark::store {

// The installation settings of one data root, kept in "ardmark-install.ini" beside the tree,
// readable by its owner only (mode 0600). Credentials are kept as salted hashes, never in
// clear, and are never printed.
struct Installation {
    std::string serviceUserHash;     // the service user name (upper case), hashed
    std::string serviceCodeHash;     // the service code, hashed
    std::string masterPasswordHash;  // initial password of MASTERPASSWORD, hashed
    std::string volraPasswordHash;   // initial password of VOLRA, hashed
    // The scoring organisation as the plain-text ATB letters head it (name, street, city
    // line), and the address results e-mails give for questions. Not secret.
    std::array<std::string, 3> organisation = {"Scoring Service", "Street Address",
                                               "City, State  99999"};
    std::string contactEmail = "scoring@example.org";
    // The directories that stand for the diskette drives "A:" and "B:" (a mounted removable
    // medium); empty means <root>/media/A and <root>/media/B.
    std::array<std::string, 2> drives;
    // The front-end directory (where the scanner front ends and the scanning server's
    // directory "zpx" live); empty means "frontend" in the data root.
    std::string frontEndDir;
    // The scanning server program; empty means it is looked for among the helper programs
    // (see HelperProgram).
    std::string scanServer;
    // The directory that stands for the root of the current drive, where the front ends keep
    // "plov.asc" and the batch control files in "tolk"; empty means the front end's current
    // directory (the data root the main program starts it in).
    std::string driveRoot;

    bool Complete() const {
        return !serviceUserHash.empty() && !serviceCodeHash.empty() &&
               !masterPasswordHash.empty() && !volraPasswordHash.empty();
    }
};

inline constexpr const char* kInstallationFile = "ardmark-install.ini";

// The directory of the running program.
std::filesystem::path ProgramDirectory();
// Where an installed program keeps its helper programs (the front ends, the scanning server,
// the closer, vaxread) and its shipped data; compiled in from the install prefix.
std::filesystem::path InstalledHelperDirectory();
std::filesystem::path InstalledDataDirectory();
// A helper program by name: beside the program, in the build tree beside it
// (../frontend, ../serial, ../scanserver), else in the installed helper directory; empty
// when none of these holds an executable of that name.
std::filesystem::path HelperProgram(const std::string& name);
// A shipped data file by name: beside the program (a build tree), else in the installed data
// directory; empty when neither holds it.
std::filesystem::path DataFile(const std::string& name);
// The front-end directory the installation names, else "frontend" in the data root, so that
// nothing is ever written beside an installed program.
std::filesystem::path FrontEndDirectory(const std::filesystem::path& root,
                                        const Installation& install);
// The scanning server program: the installation's setting, else the helper "zpx"; empty
// when there is none.
std::filesystem::path ScanServerProgram(const Installation& install);

// Sets the mask for files and directories the program creates: owner only (0600 / 0700), or
// owner and group (0660 / 0770) when the installation names a "Staff Group" under which
// several staff accounts share the data root (the root then belongs to that group, with its
// directories set-group-ID, so new files take the group).
void RestrictNewFiles(const std::filesystem::path& root);

std::filesystem::path InstallationPath(const std::filesystem::path& root);
// The directory of drive "A:" (0) or "B:" (1).
std::filesystem::path DrivePath(const std::filesystem::path& root, const Installation& settings,
                                int drive);
// Creates <root>/media/A and <root>/media/B for the drives the installation does not name,
// so that a backup to "A:" works on a fresh data root. A drive named in the settings is a
// mount point of its own and is left alone.
void CreateDefaultDriveDirectories(const std::filesystem::path& root);
// Chooses where the root's native tables live from the installation's [Database] section:
// "Backend" sqlite (the default: files in the directories) or postgresql, and "Connection", a
// libpq connection string (its password, if any, there or in ~/.pgpass; never shown).
void UseDatabaseOf(const std::filesystem::path& root);
// nullopt when the file is missing.
std::optional<Installation> ReadInstallation(const std::filesystem::path& root);
// Writes the file with mode 0600 (created so; never readable by others in between).
void WriteInstallation(const std::filesystem::path& root, const Installation& settings);

}  // namespace ardmark::store
