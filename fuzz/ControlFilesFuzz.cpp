// Any bytes as a batch-mode control file, cut into list-input fields. Besides not crashing,
// fields come in line order, each on a line the text has, and an unquoted field holds no
// separator and no blank at either end; BatchNumberFromEntry gives 0 to 99.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/ControlFiles.h"

using namespace ardmark::frontend;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto fields = ReadListFields(text);
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
                      static_cast<int>(std::count(text.begin(), text.end(), '\r'));
    int last = 1;
    for (const ListField& f : fields) {
        Check(f.line >= last && f.line <= lines);
        last = f.line;
        Check(f.text.size() <= text.size());
    }
    for (const ListField& f : fields) {
        if (f.text.empty() || text.find('"') != std::string::npos) continue;
        Check(f.text.find_first_of(",\r\n") == std::string::npos);
        Check(f.text.front() != ' ' && f.text.back() != ' ');
    }
    int n = BatchNumberFromEntry(text);
    Check(n >= 0 && n <= 99);
    return 0;
}
