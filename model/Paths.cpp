/*
 * Chooses the data root and derives its set-up, data and test directories from it, each of those
 * paths passing through ResolveNoCase.
 */
#include "model/Paths.h"

#include <cstdlib>

#include "store/Files.h"
#include "store/TextHelpers.h"

namespace ardmark::store {

namespace fs = std::filesystem;

// The option wins over ARDMARK_ROOT, which wins over the home directory; an empty value counts as
// absent at each step.
fs::path ResolveDataRoot(const std::optional<std::string>& option) {
    if (option && !option->empty()) return fs::absolute(*option);
    if (const char* env = std::getenv("ARDMARK_ROOT"); env && *env) return fs::absolute(env);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "share" / "ardmark";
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
    // Period 7 gives SETUP/SETUP007 below the root.
    return ResolveNoCase(root / "SETUP" / ("SETUP" + PadLeftZeros(period, 3)));
}

fs::path PeriodDataDir(const fs::path& root, int period) {
    return ResolveNoCase(root / "DATA" / ("DATA" + PadLeftZeros(period, 3)));
}

}  // namespace ardmark::store
