/*
 * Works out where the data root and the directories of its tree lie, and prepares the environment
 * that hands the same root to a child program.
 */
#include "model/Paths.h"

#include <cstdlib>
#include <string_view>

#include "store/Files.h"
#include "store/TextHelpers.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace ardmark::store {

namespace fs = std::filesystem;

fs::path ResolveDataRoot(const std::optional<std::string>& option) {
    if (option && !option->empty()) return fs::absolute(*option);
    // A variable that is set but empty counts as unset, as an empty option does. With no usable
    // HOME either, the root falls under the current directory.
    if (const char* env = std::getenv(kDataRootVariable); env && *env) return fs::absolute(env);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "share" / "ardmark";
}

ChildEnvironment::ChildEnvironment(const fs::path& root) {
    const std::string prefix = std::string(kDataRootVariable) + "=";
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with(prefix)) m_entries.emplace_back(*e);
    m_entries.push_back(prefix + fs::absolute(root).lexically_normal().string());
    m_pointers.reserve(m_entries.size() + 1);
    // Pointers are taken only once m_entries is complete: adding another entry could move the
    // strings and leave the pointers already taken dangling.
    for (auto& entry : m_entries)
        m_pointers.push_back(entry.data());
    m_pointers.push_back(nullptr);
}

fs::path SetupDir(const fs::path& root) {
    return ResolveNoCase(root / "SETUP");
}
fs::path DataDir(const fs::path& root) {
    return ResolveNoCase(root / "DATA");
}
fs::path TestDir(const fs::path& root) {
    return ResolveNoCase(root / "TEST");
}

fs::path PeriodSetupDir(const fs::path& root, int period) {
    return ResolveNoCase(root / "SETUP" / ("SETUP" + PadLeftZeros(period, 3)));
}

fs::path PeriodDataDir(const fs::path& root, int period) {
    return ResolveNoCase(root / "DATA" / ("DATA" + PadLeftZeros(period, 3)));
}

}  // namespace ardmark::store
