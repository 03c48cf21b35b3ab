/*
 * Feeds sheets from a text deck that may still be growing. DeckFile::Next passes its buffered
 * lines one by one to DeckParser::Line and goes back to the file only when the buffer is used up.
 * The parser gathers settings and image rows in a pending sheet, which a RECORD line completes and
 * hands up. An empty result from the parser means "go on to the next line", while from Next it
 * means that no sheet is waiting yet.
 */
#include "scanserver/Deck.h"

#include <fmt/format.h>

#include <charconv>
#include <fstream>

#include "zpxlnk32/Records.h"

namespace ardmark::scanserver {

namespace {

// The whole text has to be a number: from_chars stops at the "x" of "12x", so the end check
// refuses it. Empty text, blanks and a leading plus sign are refused too.
std::optional<long> Number(std::string_view s) {
    long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The row starts as zeros, so a short line leaves its remaining positions at 0: "3F" gives 3, 15
// and then zeros. The bytes hold values, not characters.
std::optional<std::string> HexRow(std::string_view s) {
    if (s.size() > zpx::kImageRowBytes) return std::nullopt;
    std::string row(zpx::kImageRowBytes, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (v < 0) return std::nullopt;
        row[i] = static_cast<char>(v);
    }
    return row;
}

}  // namespace

std::variant<std::monostate, DeckSheet, DeckFailure> DeckParser::Line(std::string_view line) {
    // Counted before blank and "#" lines are dropped, so the number in a failure matches the line
    // in the file.
    ++m_lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::monostate{};
    std::size_t space = line.find(' ');
    std::string_view word = line.substr(0, space);
    std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    auto notRecord = [&](std::string_view why) {
        std::string shown(line.substr(0, 60));
        return DeckFailure{
            fmt::format("Deck line {} is not a record ({}): {}", m_lineNumber, why, shown)};
    };
    if (word == "RECORD") {
        if (rest.size() > 65535) return notRecord("longer than 65535 characters");
        m_sheet.record.assign(rest);
        DeckSheet done = std::move(m_sheet);
        // A fresh sheet brings the defaults back, so an EVENT or DIAG meant for one sheet does not
        // carry over to the next.
        m_sheet = DeckSheet();
        return done;
    }
    if (word == "EVENT") {
        auto v = Number(rest);
        if (!v || *v < 0 || *v > 65535) return notRecord("EVENT needs a number from 0 to 65535");
        m_sheet.event = static_cast<std::uint16_t>(*v);
    } else if (word == "STACKER") {
        if (rest == "OUTSTACK")
            m_sheet.stacker = 0;
        else if (rest == "ALTSEL")
            m_sheet.stacker = 1;
        else if (rest == "PRIMSEL")
            m_sheet.stacker = 2;
        else
            return notRecord("unknown stacker");
    } else if (word == "DIAG") {
        auto v = Number(rest);
        if (!v || *v < -32768 || *v > 32767) return notRecord("DIAG needs a 16-bit number");
        m_sheet.diagnosis = static_cast<std::int16_t>(*v);
    } else if (word == "FRONT" || word == "BACK") {
        auto row = HexRow(rest);
        if (!row) return notRecord("an image row is up to 48 hexadecimal digits");
        auto& rows = word == "FRONT" ? m_sheet.front : m_sheet.back;
        if (rows.size() >= 32767) return notRecord("too many image rows");
        rows.push_back(std::move(*row));
    } else if (word == "JAM") {
        return DeckFailure{rest.empty() ? std::string("The scanner jammed.") : std::string(rest)};
    } else {
        return notRecord("unknown line");
    }
    return std::monostate{};
}

std::variant<std::monostate, DeckSheet, DeckFailure> DeckFile::Next() {
    for (;;) {
        while (m_nextLine < m_lines.size()) {
            auto r = m_parser.Line(m_lines[m_nextLine++]);
            if (!std::holds_alternative<std::monostate>(r)) return r;
        }
        m_lines.clear();
        m_nextLine = 0;
        std::ifstream in(m_path, std::ios::binary);
        if (!in)
            return DeckFailure{fmt::format("The deck file {} cannot be opened.", m_path.string())};
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (chunk.empty()) return std::monostate{};
        // The offset moves past the whole chunk even if it ends in mid-line; the tail waits in
        // m_partial for the next read. "EVENT 12\nREC" gives one line and keeps "REC".
        m_offset += chunk.size();
        m_partial += chunk;
        std::size_t start = 0, nl;
        while ((nl = m_partial.find('\n', start)) != std::string::npos) {
            m_lines.emplace_back(m_partial, start, nl - start);
            start = nl + 1;
        }
        m_partial.erase(0, start);
        if (m_lines.empty()) return std::monostate{};
    }
}

}  // namespace ardmark::scanserver
