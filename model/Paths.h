#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardmark::store {

// The environment variable that names the data root.
inline constexpr const char* kDataRootVariable = "ARDMARK_ROOT";

// The data root holds the system's own tree (SETUP, DATA, TEST, EXPORT, UPLOAD, REMOTE).
// It is --root when given, else $ARDMARK_ROOT, else ~/.local/share/ardmark.
std::filesystem::path ResolveDataRoot(const std::optional<std::string>& option);

// The environment of a program this one starts: this process's, with the data root set to
// `root` (made absolute) in place of any it had. Built before a fork, so that the child has
// only to exec with Entries().
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::filesystem::path& root);
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // "NAME=value" texts ended by a null pointer, as execve takes them.
    char** Entries() { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

std::filesystem::path SetupDir(const std::filesystem::path& root);  // root/SETUP
std::filesystem::path DataDir(const std::filesystem::path& root);   // root/DATA
std::filesystem::path TestDir(const std::filesystem::path& root);   // root/TEST
// "SETUP007", "DATA007": the period's number padded with zeros to three digits.
std::filesystem::path PeriodSetupDir(const std::filesystem::path& root, int period);
std::filesystem::path PeriodDataDir(const std::filesystem::path& root, int period);

}  // namespace ardmark::store
