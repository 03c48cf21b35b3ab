/*
 * Shapes text for display and fixed-width output. Widths and positions count UTF-8 characters
 * rather than bytes, so accented names line up. The control-character functions share one scanner
 * and differ only in what they write for each hit, and the SSN functions are built from one
 * slicing helper. Nothing here keeps state.
 */
#include "store/TextHelpers.h"

#include <fmt/format.h>

#include "store/ValueConvert.h"

namespace ardmark::store {

namespace {

std::string Part(std::string_view s, size_t from, size_t count) {
    // Character positions of UTF-8 text; missing characters become blanks.
    std::string out;
    // Skips `from` characters: each step takes one byte and then its continuation bytes
    // (10xxxxxx).
    size_t chars = 0, i = 0;
    while (i < s.size() && chars < from) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    out = Utf8Left(s.substr(std::min(i, s.size())), count);
    size_t have = Utf8Length(out);
    if (have < count) out.append(count - have, ' ');
    return out;
}

}  // namespace

namespace {

// Each control character of UTF-8 text (C0, DEL, or C1 as its two-byte form) handed to `put`
// with its bytes; other text passes through as it is.
template <typename Put>
std::string MapControls(std::string_view text, Put put) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            put(out, text.substr(i, 1));
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            put(out, text.substr(i, 2));
            // The second byte was handed over with the first and must not be seen again.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    return MapControls(text, [](std::string& out, std::string_view bytes) {
        for (char b : bytes)
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(b));
    });
}

std::string ReplaceControls(std::string_view text) {
    return MapControls(text, [](std::string& out, std::string_view) { out += "\xEF\xBF\xBD"; });
}

std::string TrimSpaces(std::string_view text) {
    size_t b = text.find_first_not_of(' ');
    // Past this test a non-blank exists, so the search from the end cannot fail.
    if (b == std::string_view::npos) return {};
    size_t e = text.find_last_not_of(' ');
    return std::string(text.substr(b, e - b + 1));
}

std::string PadLeft(std::string_view text, int n) {
    // Also keeps a negative n from turning into a huge size_t below.
    if (n <= 0) return {};
    size_t len = Utf8Length(text);
    auto un = static_cast<size_t>(n);
    if (len >= un) return Utf8Left(text, un);
    return std::string(un - len, ' ') + std::string(text);
}

std::string PadRight(std::string_view text, int n) {
    if (n <= 0) return {};
    size_t len = Utf8Length(text);
    auto un = static_cast<size_t>(n);
    if (len >= un) return Utf8Left(text, un);
    return std::string(text) + std::string(un - len, ' ');
}

std::string RepeatChar(char c, int n) {
    return n > 0 ? std::string(static_cast<size_t>(n), c) : "";
}

std::string AddBackslash(std::string_view path) {
    if (!path.empty() && path.back() == '\\') return std::string(path);
    return std::string(path) + "\\";
}

std::string AddSlash(std::string_view path) {
    if (!path.empty() && path.back() == '/') return std::string(path);
    return std::string(path) + "/";
}

std::string PadLeftZeros(long long number, int n) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    // The sign is added after padding and does not count towards n: (-7, 3) gives "-007".
    if (static_cast<int>(digits.size()) < n)
        digits.insert(0, static_cast<size_t>(n) - digits.size(), '0');
    return number < 0 ? "-" + digits : digits;
}

// Short input keeps the layout: "12345" gives "123-45-" followed by four blanks.
std::string FormatSSN(std::string_view s) {
    return Part(s, 0, 3) + "-" + Part(s, 3, 2) + "-" + Part(s, 5, 4);
}

std::string UnformatSSN(std::string_view s) {
    // Positions 3 and 6, where FormatSSN puts its hyphens, are skipped whatever they hold.
    return Part(s, 0, 3) + Part(s, 4, 2) + Part(s, 7, 4);
}

}  // namespace ardmark::store
