#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ardmark::store {

// The data root holds the system's own tree (SETUP, DATA, TEST, EXPORT, UPLOAD, REMOTE).
// It is --root when given, else $ARDMARK_ROOT, else ~/.local/share/ardmark.
std::filesystem::path ResolveDataRoot(const std::optional<std::string>& option);

std::filesystem::path SetupDir(const std::filesystem::path& root);  // root/SETUP
std::filesystem::path DataDir(const std::filesystem::path& root);   // root/DATA
std::filesystem::path TestDir(const std::filesystem::path& root);   // root/TEST
// "SETUP007", "DATA007": the period's number padded with zeros to three digits.
std::filesystem::path PeriodSetupDir(const std::filesystem::path& root, int period);
std::filesystem::path PeriodDataDir(const std::filesystem::path& root, int period);

}  // namespace ardmark::store
