// Any bytes as an FTP server's directory listing: every entry has a name that is neither
// empty nor "." or "..", holds no line break, and its list line starts with the name's first
// twelve characters in upper case followed by a tab.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imports/FtpListing.h"

using namespace ardmark::imports;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& e : ParseListing(text, 2026)) {
        Check(!e.name.empty() && e.name != "." && e.name != "..");
        Check(e.name.find('\n') == std::string::npos);
        Check(e.date.size() == 8);
        std::string line = ListingLine(e);
        Check(line.size() > 12 && line[12] == '\t');
        for (std::size_t i = 0; i < 12 && i < e.name.size(); ++i)
            Check(line[i] ==
                  static_cast<char>(std::toupper(static_cast<unsigned char>(e.name[i]))));
        if (SafeArchiveName(e.name)) Check(e.name.find('/') == std::string::npos);
    }
    return 0;
}
