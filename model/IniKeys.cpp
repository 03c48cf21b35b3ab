/*
 * Builds backup key names and expands the shared key list into one constant array, which
 * AllIniKeys hands out as a view.
 */
#include "model/IniKeys.h"

#include <fmt/format.h>

#include <array>

#include "store/Errors.h"

namespace ardmark::store {

namespace inikeys {

std::string BackupKey(int number) {
    if (number < 0)
        throw StoreError(fmt::format("Invalid backup testing period number {}", number));
    // Three digits are the least, not the limit: 1234 gives TP1234.
    return fmt::format("TP{:03}", number);
}

}  // namespace inikeys

namespace {

#define ARDMARK_INI_KEY_ENTRY(name, file, section, key, kind, defaultValue) inikeys::name,
constexpr std::array kAllKeys{ARDMARK_INI_KEYS(ARDMARK_INI_KEY_ENTRY)};
#undef ARDMARK_INI_KEY_ENTRY

}  // namespace

std::span<const IniKey> AllIniKeys() {
    return kAllKeys;
}

}  // namespace ardmark::store
