// Any bytes as "config.zpx": the configuration record is always 50 bytes ending in a zero
// byte with "ZPX" first, a known scanner code and only "0"/"1" equipment characters.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "zpxlnk32/Records.h"

using namespace ardmark::zpx;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto c = ParseConfigFile(bytes, "/srv/zpx");
    Check(c.has_value() == (size >= kConfigFileSize));
    if (!c) return 0;
    const auto& r = c->record;
    Check(std::memcmp(r.data(), "ZPX", 3) == 0);
    Check(r[49] == '\0');
    bool known = std::string_view(r.data() + 23, 4) == "0000";
    for (const char* code : kScannerCodes)
        known = known || std::string_view(r.data() + 23, 4) == code;
    Check(known);
    for (int i = 27; i < 32; ++i)
        Check(r[i] == '0' || r[i] == '1');
    Check(r[32] == 'R' || r[32] == 'T');
    Check(c->appDir.size() <= 64 || c->appDir == "/srv/zpx/Apps");
    // What we write ourselves reads back the same.
    if (auto content = ParseConfigFileContent(bytes)) {
        auto again = ParseConfigFileContent(BuildConfigFile(*content));
        Check(again && again->appDir == content->appDir.substr(0, 63) &&
              again->equipment == content->equipment);
    }
    return 0;
}
