/*
 * Prints report content as plain text on a grid of characters. TextMetrics gives Paginate its
 * sizes in rows instead of inches, so the positions that come back are row numbers; each page is
 * then drawn into rows of cells, at columns worked out from the inches of the spans. Rich text
 * goes through HtmlToText and WrapText first, and the metrics keep the resulting rows so that
 * paging and drawing work on the same ones. RenderText joins the finished pages into one string.
 */
#include "reports/TextDevice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

namespace ardmark::reports {

namespace {

// A character of UTF-8 text as its own bytes, so that a column is one character and bytes
// that are not valid UTF-8 still pass through unchanged.
using Cells = std::vector<std::string>;

// Reads the length from the high bits of the lead byte. A byte that cannot start a sequence counts
// as 1, so the caller always moves forward.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The bytes C3 A9, one accented letter, become one cell of two bytes, while a lone C3 at the end
// of the text becomes a cell of its own.
Cells ToCells(std::string_view text) {
    Cells cells;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
        bool valid = i + n <= text.size();
        for (std::size_t k = 1; valid && k < n; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // A sequence cut off by the end of the text, or broken by a byte that does not continue
        // it, shrinks to its first byte, and the scan goes on right behind that.
        if (!valid) n = 1;
        std::string cell(text.substr(i, n));
        // Tabs and other control characters would break the columns.
        if (n == 1 && static_cast<unsigned char>(cell[0]) < 0x20 && cell[0] != '\n') cell = " ";
        cells.push_back(std::move(cell));
        i += n;
    }
    return cells;
}

std::string Join(Cells::const_iterator begin, Cells::const_iterator end) {
    std::string out;
    for (auto it = begin; it != end; ++it)
        out += *it;
    return out;
}

// Spreads a code point over one to four bytes, six bits to each byte after the first. Code 233
// (0xE9) takes the second branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9. The caller keeps the code
// at or below 0x10FFFF.
void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Takes the text between the ampersand and the semicolon. An empty result means it is not a known
// entity, and the caller then prints the ampersand as it stands. Names are matched with their
// case.
std::string DecodeEntity(std::string_view name) {
    static const std::map<std::string_view, std::string_view> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    if (auto it = named.find(name); it != named.end()) return std::string(it->second);
    if (name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        auto digits = name.substr(hex ? 2 : 1);
        // Six digits keep the sum far from overflow: it is at most 0xFFFFFF, and the range check
        // below does the rest.
        if (!digits.empty() && digits.size() <= 6) {
            unsigned long code = 0;
            for (char c : digits) {
                int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                            : hex && std::isxdigit(static_cast<unsigned char>(c))
                                ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                : -1;
                if (value < 0) return {};
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(value);
            }
            if (code > 0 && code <= 0x10FFFF) {
                std::string out;
                // The no-break space becomes a plain blank, as its named form does, so a line can
                // wrap at it.
                AppendUtf8(out, code == 0xA0 ? ' ' : code);
                return out;
            }
        }
    }
    return {};
}

bool IsBlockTag(std::string_view name) {
    static const char* const blocks[] = {"p",  "div", "h1",         "h2",  "h3",   "h4",
                                         "h5", "h6",  "li",         "ul",  "ol",   "table",
                                         "tr", "hr",  "blockquote", "pre", "body", "html"};
    return std::any_of(std::begin(blocks), std::end(blocks),
                       [&](const char* b) { return name == b; });
}

// Gathers text in m_line and pushes it when a tag or the end of the input closes the line. White
// space of the source is only remembered, so a run of it shrinks to one blank. An object serves a
// single Parse, which moves its lines out.
class HtmlText {
public:
    std::vector<std::string> Parse(std::string_view html) {
        std::size_t i = 0;
        while (i < html.size()) {
            char c = html[i];
            if (c == '<') {
                if (html.substr(i).starts_with("<!--")) {
                    auto end = html.find("-->", i + 4);
                    i = end == std::string_view::npos ? html.size() : end + 3;
                    continue;
                }
                auto end = html.find('>', i);
                // A tag that never ends drops the rest of the input; text gathered before it is
                // still written after the loop.
                if (end == std::string_view::npos) break;
                Tag(html.substr(i + 1, end - i - 1));
                i = end + 1;
            } else if (m_skip > 0) {
                ++i;
            } else if (c == '&') {
                auto end = html.find(';', i);
                std::string decoded;
                // At most nine characters may stand between the two signs, so a semicolon far
                // behind does not turn ordinary text into an entity.
                if (end != std::string_view::npos && end - i <= 10)
                    decoded = DecodeEntity(html.substr(i + 1, end - i - 1));
                if (decoded.empty()) {
                    // Only the ampersand is written; what follows it is read again as ordinary
                    // text.
                    Text("&");
                    ++i;
                } else {
                    // An entity's blank (&nbsp;) is kept, unlike white space in the source.
                    Text(decoded);
                    i = end + 1;
                }
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                m_pendingSpace = !m_line.empty();
                ++i;
            } else {
                Text(std::string_view(&html[i], 1));
                ++i;
            }
        }
        EndLine(false);
        return std::move(m_lines);
    }

private:
    void Text(std::string_view text) {
        // The remembered blank is written only when more text follows, so white space at the end
        // of a line never gets into it.
        if (m_pendingSpace && !m_line.empty()) m_line += ' ';
        m_pendingSpace = false;
        m_line.append(text);
        m_blockHasText = true;
    }

    void EndLine(bool keepEmpty) {
        if (!m_line.empty() || keepEmpty) m_lines.push_back(m_line);
        m_line.clear();
        m_pendingSpace = false;
    }

    void Tag(std::string_view tag) {
        bool closing = !tag.empty() && tag[0] == '/';
        if (closing) tag.remove_prefix(1);
        // The name ends at the first character that is not a letter or digit, so attributes and a
        // closing slash fall away. A doctype gives an empty name, which changes nothing.
        std::string name;
        for (char c : tag) {
            if (!std::isalnum(static_cast<unsigned char>(c))) break;
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name == "style" || name == "script" || name == "head" || name == "title") {
            // A count and not a flag, because these elements nest: a title inside a head takes it
            // through 1, 2, 1 and 0, and text returns only after the outer end tag. A stray end
            // tag cannot take it below 0.
            m_skip = closing ? std::max(0, m_skip - 1) : m_skip + 1;
        } else if (m_skip > 0) {
            return;
        } else if (name == "br") {
            EndLine(true);
            // Counts the break as content, so a paragraph holding only a break gives one empty
            // line and not a second at its end tag.
            m_blockHasText = true;
        } else if (name == "td" || name == "th") {
            // Neighbouring cells of a table row stay on one line with a blank between them.
            m_pendingSpace = !m_line.empty();
        } else if (IsBlockTag(name)) {
            // A block closed without content gives an empty line. Once an inner block has closed,
            // m_inBlock is false, so the end tag of a div around a paragraph adds no further line.
            bool emptyBlock = closing && m_inBlock && !m_blockHasText;
            EndLine(emptyBlock);
            m_inBlock = !closing;
            m_blockHasText = false;
        }
    }

    std::vector<std::string> m_lines;
    std::string m_line;
    bool m_pendingSpace = false;
    bool m_inBlock = false;
    bool m_blockHasText = false;
    int m_skip = 0;
};

// Fills rows word by word, each word taken with the blanks before it. At width 10, "the quick
// brown" gives "the quick" (3 + 1 + 5 = 9) and "brown", as 9 + 1 + 5 would be 15. The width must
// be above 0, which WrapText sees to.
std::vector<std::string> WrapParagraph(const Cells& cells, int width) {
    std::vector<std::string> rows;
    auto size = static_cast<std::size_t>(width);
    Cells row;
    std::size_t i = 0;
    bool first = true;
    while (i < cells.size()) {
        std::size_t spaces = 0;
        while (i + spaces < cells.size() && cells[i + spaces] == " ")
            ++spaces;
        std::size_t wordEnd = i + spaces;
        while (wordEnd < cells.size() && cells[wordEnd] != " ")
            ++wordEnd;
        std::size_t wordLength = wordEnd - i - spaces;
        if (wordLength == 0 && !first) break;  // trailing blanks
        // Blanks at the start of a paragraph indent it; elsewhere a break swallows them.
        std::size_t lead = row.empty() && !first ? 0 : spaces;
        if (!row.empty() && row.size() + lead + wordLength > size) {
            rows.push_back(Join(row.begin(), row.end()));
            row.clear();
            lead = 0;
        }
        first = false;
        row.insert(row.end(), lead, " ");
        // A word longer than a row is split where the row is full: twelve letters at width 5 give
        // rows of 5, 5 and 2.
        for (std::size_t k = i + spaces; k < wordEnd; ++k) {
            if (row.size() >= size) {
                rows.push_back(Join(row.begin(), row.end()));
                row.clear();
            }
            row.push_back(cells[k]);
        }
        i = wordEnd;
    }
    while (!row.empty() && row.back() == " ")
        row.pop_back();
    // An empty paragraph arrives here without cells and still gives one empty row, which keeps the
    // blank lines of a text.
    rows.push_back(Join(row.begin(), row.end()));
    return rows;
}

// Tells Paginate sizes in rows, so a height of 1 is one printed line. It holds references to the
// page and the options and finds rich blocks by their address, so the content must outlive it and
// stay where it is.
class TextMetrics final : public Metrics {
public:
    TextMetrics(const PageSetup& page, const TextOptions& options)
        : m_page(page), m_options(options) {
        // Without a given number of lines the page holds 6 to the inch: portrait with margins of
        // 0.5 gives 10 inches and 60 lines, landscape 7.5 inches and 45.
        m_lines =
            options.linesPerPage > 0
                ? options.linesPerPage
                : std::max(1, static_cast<int>(std::lround(
                                  (page.Height() - page.margins.top - page.margins.bottom) * 6)));
    }

    // Columns count from the left margin, and an x to the left of it lands in column 0. At 10
    // characters an inch and a margin of 0.5, x = 1.5 is column 10.
    int Column(double x) const {
        return std::max(
            0, static_cast<int>(std::lround((x - m_page.margins.left) * m_options.charsPerInch)));
    }
    // The difference of two rounded columns, not a rounded width: spans that meet in inches then
    // meet in columns too, without a gap or an overlap.
    int Chars(double x, double width) const { return Column(x + width) - Column(x); }

    double UsableHeight() const override { return m_lines; }
    double DefaultRowHeight() const override { return 1; }
    double RowHeight(const Line&) const override { return 1; }
    // A chart shows as its title on one row.
    double ChartHeight(const Chart&) const override { return 1; }

    std::vector<std::string> SpanRows(const Span& span, double width) const override {
        int chars = Chars(span.x, width);
        if (span.overflow == Overflow::Wrap) return WrapText(span.text, chars);
        // A cut span shows only its first line. The cut counts cells, so it never splits a
        // character.
        Cells cells = ToCells(span.text.substr(0, span.text.find('\n')));
        if (chars >= 0 && cells.size() > static_cast<std::size_t>(chars))
            cells.resize(static_cast<std::size_t>(chars));
        return {Join(cells.begin(), cells.end())};
    }

    // Converts and wraps a block once and keeps the rows, as both paging and drawing ask for them.
    // The width is not part of the key, so each block must be asked for with one width. References
    // into the map stay valid when further blocks are added.
    const std::vector<std::string>& RichLines(const RichBlock& block, double width) const {
        auto it = m_rich.find(&block);
        if (it != m_rich.end()) return it->second;
        std::vector<std::string> lines;
        for (const auto& paragraph : HtmlToText(block.html))
            for (auto& row : WrapText(paragraph, Chars(block.x, width)))
                lines.push_back(std::move(row));
        return m_rich.emplace(&block, std::move(lines)).first->second;
    }

    std::vector<double> RichLineBottoms(const RichBlock& block, double width) const override {
        std::vector<double> bottoms;
        for (std::size_t i = 1; i <= RichLines(block, width).size(); ++i)
            bottoms.push_back(static_cast<double>(i));
        return bottoms;
    }

private:
    const PageSetup& m_page;
    const TextOptions& m_options;
    int m_lines = 0;
    mutable std::map<const RichBlock*, std::vector<std::string>> m_rich;
};

// Writes text into a row at a column; later spans overwrite earlier ones where they meet.
void Put(Cells& row, int column, const std::string& text, Align align, int width) {
    // Alignment moves the text only when it is shorter than the width. An odd blank of centred
    // text goes to the right: 5 characters in 10 start 2 columns further on. Longer text is not
    // cut here.
    Cells cells = ToCells(text);
    auto length = static_cast<int>(cells.size());
    if (width > length) {
        if (align == Align::Right) column += width - length;
        if (align == Align::Center) column += (width - length) / 2;
    }
    auto end = static_cast<std::size_t>(column) + static_cast<std::size_t>(length);
    // The copy below writes into cells that must already exist, so the row grows first, with
    // blanks in the gap.
    if (row.size() < end) row.resize(end, " ");
    std::copy(cells.begin(), cells.end(), row.begin() + column);
}

void PutRow(std::vector<Cells>& rows, const PlacedRow& placed, const TextMetrics& metrics,
            const PageSetup& page) {
    auto index = static_cast<std::size_t>(std::lround(placed.y));
    if (rows.size() <= index) rows.resize(index + 1);
    // Text i belongs to span i of the line, so both lists must keep the same order.
    for (std::size_t i = 0; i < placed.texts.size(); ++i) {
        const Span& span = placed.line->spans[i];
        // Also the number of dashes of a rule; the floor of 0 below keeps a negative count from
        // becoming a huge unsigned length.
        int chars = metrics.Chars(span.x, SpanWidth(span, page));
        Put(rows[index], metrics.Column(span.x),
            span.rule ? std::string(static_cast<std::size_t>(std::max(chars, 0)), '-')
                      : placed.texts[i],
            span.align, chars);
    }
}

std::string TrimRight(const Cells& row) {
    auto end = row.end();
    while (end != row.begin() && *(end - 1) == " ")
        --end;
    return Join(row.begin(), end);
}

}  // namespace

std::vector<std::string> HtmlToText(std::string_view html) {
    return HtmlText().Parse(html);
}

// Each newline ends a paragraph, so one at the end of the text leaves an empty last row. A width
// of 0 or less turns wrapping off.
std::vector<std::string> WrapText(std::string_view text, int width) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        auto paragraph = ToCells(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (width <= 0) {
            rows.push_back(Join(paragraph.begin(), paragraph.end()));
        } else {
            for (auto& row : WrapParagraph(paragraph, width))
                rows.push_back(std::move(row));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return rows;
}

std::vector<std::vector<std::string>> RenderTextPages(const ReportContent& content,
                                                      const TextOptions& options) {
    TextMetrics metrics(content.page, options);
    std::vector<std::vector<std::string>> result;
    for (const auto& page : Paginate(content, metrics)) {
        // Starts at the full height of the page, so a short page still has all its rows.
        std::vector<Cells> rows(static_cast<std::size_t>(metrics.UsableHeight()));
        for (const auto& row : page.header)
            PutRow(rows, row, metrics, content.page);
        for (const auto& row : page.footer)
            PutRow(rows, row, metrics, content.page);
        for (const auto& item : page.body) {
            if (const auto* row = std::get_if<PlacedRow>(&item)) {
                PutRow(rows, *row, metrics, content.page);
                continue;
            }
            if (const auto* chart = std::get_if<PlacedChart>(&item)) {
                auto y = static_cast<std::size_t>(std::lround(chart->y));
                if (rows.size() <= y) rows.resize(y + 1);
                Put(rows[y], metrics.Column(chart->chart->x), "[" + chart->chart->title + "]",
                    Align::Left, 0);
                continue;
            }
            const auto& rich = std::get<PlacedRich>(item);
            const auto& lines =
                metrics.RichLines(*rich.block, RichWidth(*rich.block, content.page));
            auto y = static_cast<std::size_t>(std::lround(rich.y));
            for (auto i = static_cast<std::size_t>(std::lround(rich.from));
                 i < static_cast<std::size_t>(std::lround(rich.to)); ++i, ++y) {
                if (rows.size() <= y) rows.resize(y + 1);
                Put(rows[y], metrics.Column(rich.block->x), lines[i], Align::Left, 0);
            }
        }
        std::vector<std::string> text;
        text.reserve(rows.size());
        for (const auto& row : rows)
            text.push_back(TrimRight(row));
        // With form feeds the empty rows at the foot are dropped. Without them they stay, since
        // only the number of rows then separates one page from the next.
        if (options.formFeed) {
            while (!text.empty() && text.back().empty())
                text.pop_back();
        }
        result.push_back(std::move(text));
    }
    return result;
}

std::string RenderText(const ReportContent& content, const TextOptions& options) {
    std::string out;
    bool first = true;
    for (const auto& page : RenderTextPages(content, options)) {
        // Stands between pages only, so the text neither starts nor ends with a form feed of its
        // own.
        if (!first && options.formFeed) out += '\f';
        first = false;
        for (const auto& row : page)
            out += row + options.lineEnd;
    }
    return out;
}

}  // namespace ardmark::reports
