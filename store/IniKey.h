#pragma once

#include <string>
#include <string_view>

namespace ardmark::store {

enum class IniValueKind { Text, Integer, Logical };

// One known setting: where it lives and what it reads as when the file does not have it.
struct IniKey {
    const char* file;     // the INI file's name, e.g. "ARDMARK.ini"
    const char* section;  // exactly as the programs write it
    const char* key;
    IniValueKind kind;
    // The default as the file would hold it: Logical keys "1"/"0", Integer keys decimal.
    // "{AppDir}" stands for the program's directory (see ExpandDefault).
    const char* defaultValue;
};

inline constexpr const char* kAppDirPlaceholder = "{AppDir}";

// The key's default with every "{AppDir}" replaced by appDir; a "/" is added to a non-empty
// appDir that lacks it, so "{AppDir}EXPORT/Export.txt" always forms a path.
std::string ExpandDefault(const IniKey& key, std::string_view appDir);

}  // namespace ardmark::store
