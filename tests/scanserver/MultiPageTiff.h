#pragma once

// Grey pages saved as one uncompressed multi-page TIFF, the way a scanner saves a stack.

#include <cstdint>
#include <string>
#include <vector>

namespace ardmark::test {

struct TiffPage {
    int width = 0, height = 0;
    // 8-bit grey, rows `width` bytes apart; fewer bytes than that make a page whose header
    // claims more than its data holds.
    std::vector<std::uint8_t> pixels;
};

inline std::string MultiPageTiff(const std::vector<TiffPage>& pages) {
    std::string out("II*\0\0\0\0\0", 8);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    auto append16 = [&](std::uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto append32 = [&](std::uint32_t v) {
        append16(v & 0xFFFF);
        append16(v >> 16);
    };
    std::size_t link = 4;  // where the offset of the next page's directory goes
    for (const auto& page : pages) {
        auto data = static_cast<std::uint32_t>(out.size());
        out.append(page.pixels.begin(), page.pixels.end());
        if (out.size() % 2 != 0) out += '\0';
        put32(link, static_cast<std::uint32_t>(out.size()));
        const std::uint32_t kShort = 3, kLong = 4;
        const std::uint32_t entries[][3] = {
            {256, kLong, static_cast<std::uint32_t>(page.width)},
            {257, kLong, static_cast<std::uint32_t>(page.height)},
            {258, kShort, 8},  // bits per sample
            {259, kShort, 1},  // no compression
            {262, kShort, 1},  // black is zero
            {273, kLong, data},
            {277, kShort, 1},  // samples per pixel
            {278, kLong, static_cast<std::uint32_t>(page.height)},
            {279, kLong, static_cast<std::uint32_t>(page.pixels.size())},
        };
        append16(std::size(entries));
        for (const auto& e : entries) {
            append16(e[0]);
            append16(e[1]);
            append32(1);
            append32(e[2]);
        }
        link = out.size();
        append32(0);
    }
    return out;
}

}  // namespace ardmark::test
