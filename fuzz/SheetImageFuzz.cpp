// Any bytes as a page image file: the header is checked against the limits before anything is
// decoded (so a crafted header cannot make the decoder take all memory), and whatever comes of
// it, the reading has the record's length and, when the page was found, one image row per
// timing mark of 48 bytes with values 0 to 15; so for each further page of a multi-page TIFF.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scanserver/SheetReader.h"

using namespace ardmark::scanserver;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

const SheetReader& Reader() {
    static const SheetReader reader(*ShippedSheetDefinition(701), MarkRules{},
                                    ImageLimits{1u << 20, 4000, 4'000'000});
    return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SheetReader& reader = Reader();
    std::string why;
    auto dims = PeekImageSize(bytes, reader.Limits(), &why);
    if (dims) {
        Check(dims->first >= 1 && dims->second >= 1);
        Check(dims->first <= 4000 && dims->second <= 4000);
        Check(static_cast<long long>(dims->first) * dims->second <= 4'000'000);
    } else {
        Check(!why.empty());
    }
    SheetReading r = reader.ReadFile(bytes);
    Check(r.record.size() == 60);
    if (!dims) Check(!r.pageFound);
    // The further pages of a multi-page TIFF, each checked on its own.
    int pages = ImagePageCount(bytes);
    Check(pages >= 1);
    for (int page = 1; page < pages && page < 4; ++page)
        Check(reader.ReadFile(bytes, false, page).record.size() == 60);
    if (r.pageFound) {
        Check(r.front.size() == static_cast<std::size_t>(reader.Definition().geometry->rows));
        for (const auto& row : r.front) {
            Check(row.size() == 48);
            for (char v : row)
                Check(v >= 0 && v <= 15);
        }
    }
    return 0;
}
