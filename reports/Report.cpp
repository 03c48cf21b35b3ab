/*
 * Builds report content in memory. The section methods append an item to the body and return a
 * reference to the stored one, so a caller can set its remaining fields in place. The span and
 * line builders prepare what those methods take and leave the other fields at their defaults.
 * Nothing is laid out here: page numbers come in only when ExpandPlaceholders is given them.
 */
#include "reports/Report.h"

#include <fmt/format.h>

namespace ardmark::reports {

// Landscape swaps the sides: 11 inches wide, so with the default margin of 0.5 RightEdge gives
// 10.5.
double PageSetup::Width() const {
    return orientation == Orientation::Portrait ? kLetterShortSide : kLetterLongSide;
}

double PageSetup::Height() const {
    return orientation == Orientation::Portrait ? kLetterLongSide : kLetterShortSide;
}

Line& Section::AddLine(std::vector<Span> spans) {
    return std::get<Line>(body.emplace_back(Line{std::move(spans), {}}));
}

void Section::AddEmptyLines(int count) {
    for (int i = 0; i < count; ++i)
        body.emplace_back(Line{});
}

RichBlock& Section::AddRichText(std::string html, double x, double width) {
    RichBlock block;
    block.html = std::move(html);
    block.x = x;
    block.width = width;
    return std::get<RichBlock>(body.emplace_back(std::move(block)));
}

RunningHeader& Section::AddRunningHeader(std::vector<Line> lines) {
    return std::get<RunningHeader>(body.emplace_back(RunningHeader{std::move(lines), {}}));
}

Chart& Section::AddChart(Chart chart) {
    return std::get<Chart>(body.emplace_back(std::move(chart)));
}

Section& ReportContent::AddSection() {
    return sections.emplace_back();
}

Span RuleSpan(double x, double width) {
    Span s;
    s.x = x;
    s.width = width;
    s.rule = true;
    return s;
}

Line LineOf(std::vector<Span> spans, int minLinesLeft) {
    Line line;
    line.spans = std::move(spans);
    line.rules.minLinesLeft = minLinesLeft;
    return line;
}

Span TextSpan(std::string text, double x, double width, Align align, bool bold) {
    Span s;
    s.text = std::move(text);
    s.x = x;
    s.width = width;
    s.align = align;
    s.bold = bold;
    return s;
}

// Scans once from left to right and never looks again at what it has put in, so braces inside the
// date stay. "Page {page} of {pages}" with 2 and 5 gives "Page 2 of 5".
std::string ExpandPlaceholders(std::string_view text, int page, int pages, std::string_view date) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        auto rest = text.substr(open);
        if (rest.starts_with("{pages}")) {
            out += fmt::format("{}", pages);
            pos = open + 7;
        } else if (rest.starts_with("{page}")) {
            out += fmt::format("{}", page);
            pos = open + 6;
        } else if (rest.starts_with("{date}")) {
            out.append(date);
            pos = open + 6;
        } else {
            // Steps over this one brace only, so a placeholder right behind it is still found:
            // "{{page}" on page 3 gives "{3".
            out += '{';
            pos = open + 1;
        }
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

}  // namespace ardmark::reports
