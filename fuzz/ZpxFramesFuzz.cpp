// Any bytes from a peer as conversation frames, split at a point the input chooses: the reader
// never reads outside what it was given, every frame it hands out encodes back to the bytes it
// came from, and once broken it stays broken.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zpxlnk32/Frames.h"

using namespace ardmark::zpx;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t split = data[0] % size;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    split = split < bytes.size() ? split : bytes.size();
    FrameReader reader;
    std::string seen;
    reader.Append(bytes.substr(0, split));
    for (int pass = 0; pass < 2; ++pass) {
        while (auto f = reader.Next()) {
            Check(f->item.size() <= kMaxItem);
            seen += EncodeFrame(*f);
        }
        if (pass == 0) reader.Append(bytes.substr(split));
    }
    // Frames come out exactly as they went in, in order.
    Check(bytes.substr(0, seen.size()) == seen);
    if (reader.Broken()) {
        reader.Append(std::string(64, '\0'));
        Check(!reader.Next());
    }
    return 0;
}
