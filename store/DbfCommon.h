#pragma once

// Byte and text helpers shared by the dBase reader and writer. Internal to the store.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/FieldDef.h"

namespace ardmark::store::dbfdetail {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Bytes and text

// The unsigned number in `count` bytes at `at`, the low byte first unless `bigEndian`.
inline std::uint32_t Uint(std::string_view b, std::size_t at, int count, bool bigEndian = false) {
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v << 8 | static_cast<unsigned char>(
                         b[at + static_cast<std::size_t>(bigEndian ? i : count - 1 - i)]);
    return v;
}

inline void PutUint(std::string& b, std::size_t at, std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

inline std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// One Latin-1 byte for each character, so that field lengths count characters; a character
// outside Latin-1, and each byte that is not UTF-8, becomes '?'.
inline std::string Utf8ToLatin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t u = Uint(s, i, 1);
        // The length of the UTF-8 sequence starting here, 0 when there is none.
        std::size_t n = u < 0x80                 ? 1
                        : u >= 0xC2 && u <= 0xDF ? 2
                        : u >= 0xE0 && u <= 0xEF ? 3
                        : u >= 0xF0 && u <= 0xF4 ? 4
                                                 : 0;
        for (std::size_t k = 1; k < n; ++k)
            if (i + k >= s.size() || (Uint(s, i + k, 1) & 0xC0) != 0x80) n = 0;
        if (n == 1 || (n == 2 && u <= 0xC3))
            out += static_cast<char>(n == 1 ? u : (u & 0x1F) << 6 | (Uint(s, i + 1, 1) & 0x3F));
        else
            out += '?';
        i += std::max<std::size_t>(n, 1);
    }
    return out;
}

// Old writers pad with NULs as well as blanks.
inline bool IsPad(char c) {
    return c == ' ' || c == '\0';
}

inline std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsPad(s.back()))
        s.remove_suffix(1);
    return s;
}

inline std::string_view Trim(std::string_view s) {
    s = TrimRight(s);
    while (!s.empty() && IsPad(s.front()))
        s.remove_prefix(1);
    return s;
}

inline bool AllDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// A raw field value for an error message.
inline std::string Quoted(std::string_view raw) {
    std::string out = "\"";
    for (char c : Latin1ToUtf8(raw)) {
        auto u = static_cast<unsigned char>(c);
        out += u < 0x20 ? fmt::format("\\x{:02X}", u) : std::string(1, c);
    }
    return out + "\"";
}

// The file next to `table` with its stem and the extension `ext`, in any case.
inline std::optional<fs::path> FindSibling(const fs::path& table, std::string_view ext) {
    std::error_code ec;
    for (const auto& e : {ToUpper(ext), std::string(ext)}) {
        fs::path candidate = fs::path(table).replace_extension(e);
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    std::string wanted = table.stem().string() + std::string(ext);
    fs::path dir = table.has_parent_path() ? table.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (NamesEqual(it->path().filename().string(), wanted) && it->is_regular_file(ec))
            return it->path();
    return std::nullopt;
}

}  // namespace ardmark::store::dbfdetail
