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
// "zpx.ini", and, when `serverExecutable` is given, "zpx" linked to it so the link library
// can start it. Files that exist are kept, so running it again repairs without losing edits.
LayoutResult LayOutServerDirectory(const std::filesystem::path& frontEndDir,
                                   const std::filesystem::path& serverExecutable = {});

struct ServerSettings {
    std::filesystem::path deck;  // the deck file (relative names: to the server directory)
    bool headless = false;
};
ServerSettings ReadServerSettings(const std::filesystem::path& serverDir);
bool WriteServerSettings(const std::filesystem::path& serverDir, const ServerSettings& settings);

}  // namespace ardmark::scanserver
