/*
 * Turns a finished ItemAnalysis into a printable report; the only figures worked out here are
 * histogram bins, axis limits and label positions. BuildItemReport sets the page, header and
 * footer, then fills one section, and the order of its calls is the order on paper: scope lines,
 * summary, two histograms, the scatter chart, the item table. AddSummary appends to the section
 * itself, while the chart and heading helpers return pieces for the caller to add. Table heads and
 * item rows both go through Cell with the same Column constants, which keeps them aligned.
 */
#include "intake/ItemReport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "reports/Letters.h"

namespace ardmark::intake {

namespace {

using reports::Align;
using reports::Chart;
using reports::ChartBar;
using reports::ChartPoint;
using reports::Line;
using reports::LineOf;
using reports::Section;
using reports::Span;
using reports::TextSpan;

constexpr double kLeft = 0.5;

// A missing value becomes an empty string, so an undefined r or standard deviation prints as a
// blank and not as 0.00. Plain doubles convert to the optional implicitly and always print.
std::string Figure(std::optional<double> v, int decimals = 2) {
    return v ? fmt::format("{:.{}f}", *v, decimals) : std::string();
}

// The columns of the item table: x and width in inches.
struct Column {
    const char* head;
    double x, width;
    Align align;
};
// Each column's x plus width must not pass the next column's x: Item ends at 0.95 and Key starts
// at 1.05. The last column, Flags, ends at 8.0, where the rule under the heads also ends.
constexpr Column kItem{"Item", 0.5, 0.45, Align::Right};
constexpr Column kKey{"Key", 1.05, 0.35, Align::Center};
constexpr Column kP{"p", 1.4, 0.55, Align::Right};
constexpr Column kR{"r", 2.0, 0.6, Align::Right};
constexpr Column kD{"D", 2.65, 0.6, Align::Right};
// Indexed by choice number, so the order must match kChoiceA to kChoiceOmit; the item rows use one
// index for the column, the share and the mean.
constexpr Column kShares[kChoices] = {
    {"A", 3.3, 0.58, Align::Right},     {"B", 3.9, 0.58, Align::Right},
    {"C", 4.5, 0.58, Align::Right},     {"D", 5.1, 0.58, Align::Right},
    {"Other", 5.7, 0.58, Align::Right}, {"Omit", 6.3, 0.58, Align::Right}};
constexpr Column kFlags{"Flags", 7.05, 0.95, Align::Left};

Span Cell(const Column& c, std::string text, bool bold = false) {
    return TextSpan(std::move(text), c.x, c.width, c.align, bold);
}

// A line whose last span wraps at its width rather than being cut.
Line WrapLast(Line line) {
    // The line must have at least one span, since back() on an empty vector is undefined.
    line.spans.back().overflow = reports::Overflow::Wrap;
    return line;
}

void AddSummary(Section& s, const ItemAnalysis& a) {
    const double name = kLeft, first = 2.6, second = 4.2;
    s.AddLine({TextSpan("", name, 2), TextSpan("Number correct", first, 1.5, Align::Right, true),
               TextSpan("Transformed", second, 1.5, Align::Right, true)});
    auto row = [&](const char* label, std::string x, std::string y) {
        s.AddLine({TextSpan(label, name, 2), TextSpan(std::move(x), first, 1.5, Align::Right),
                   TextSpan(std::move(y), second, 1.5, Align::Right)});
    };
    row("Sheets", std::to_string(a.n), std::to_string(a.n));
    row("Mean", Figure(a.correct.mean), Figure(a.transformed.mean));
    row("Standard deviation", Figure(a.correct.sd), Figure(a.transformed.sd));
    // The median of whole scores is whole or halfway between two, such as 31.5, so one decimal is
    // enough.
    row("Median", Figure(a.correct.median, 1), Figure(a.transformed.median, 1));
    row("Minimum", std::to_string(a.correct.min), std::to_string(a.transformed.min));
    row("Maximum", std::to_string(a.correct.max), std::to_string(a.transformed.max));
    s.AddLine();
    if (a.kr20) {
        s.AddLine({TextSpan(fmt::format("KR-20 reliability: {:.3f}    Standard error of "
                                        "measurement: {} items",
                                        *a.kr20, Figure(a.sem)),
                            name)});
    } else {
        // Without a KR-20 the reason takes the line's place, in bold, and the standard error is
        // left out with it.
        s.AddLine({TextSpan(a.kr20Note, name, 0, Align::Left, true)});
    }
    s.AddLine({TextSpan(fmt::format("Upper and lower groups: {:.0f} sheets each (27 % by number "
                                    "correct). Flags: p below {:.2f} or above {:.2f}, D below "
                                    "{:.2f}, key? when a distractor draws the upper group more",
                                    a.groupSize, kHardBelow, kEasyAbove, kLowDiscrimination),
                        name)});
    // Replaces the line just added, so this has to follow its AddLine directly; std::get throws if
    // the last body element is not a Line.
    s.body.back() = WrapLast(std::get<Line>(s.body.back()));
    if (a.hasSubSkills) {
        std::string means = "Sub-skill means:";
        for (std::size_t k = 0; k < a.subSkillMeans.size(); ++k)
            means += fmt::format("  {}: {:.2f}", k + 1, a.subSkillMeans[k]);
        s.AddLine({TextSpan(means, name)});
        s.body.back() = WrapLast(std::get<Line>(s.body.back()));
    }
    s.AddLine();
}

// Bars of the number correct, 0 to the item count, labelled every fifth.
Chart CorrectHistogram(const ItemAnalysis& a) {
    Chart c;
    c.title = "Number correct";
    c.xTitle = "Items correct";
    c.yTitle = "Sheets";
    c.x = kLeft;
    c.width = 3.65;
    c.height = 2.6;
    // The index is itself the number correct, so a score nobody reached still gets its bar, of
    // height 0.
    for (std::size_t t = 0; t < a.correctCounts.size(); ++t)
        c.bars.push_back({t % 5 == 0 ? std::to_string(t) : std::string(),
                          static_cast<double>(a.correctCounts[t])});
    return c;
}

// Bars of the transformed score in about twenty equal bins from its lowest to highest value.
Chart TransformedHistogram(const ItemAnalysis& a) {
    Chart c;
    c.title = "Transformed score";
    c.xTitle = "Transformed score";
    c.yTitle = "Sheets";
    c.x = kLeft + 3.85;
    c.width = 3.65;
    c.height = 2.6;
    // Placed relative to the chart added just before it, so CorrectHistogram has to come first.
    // That one spans 0.5 to 4.15 inches, this one 4.35 to 8.0.
    c.besidePrevious = true;
    // front() and back() below need at least one entry.
    if (a.transformedCounts.empty()) return c;
    // Relies on the counts being sorted by ascending score; otherwise the bin index below could
    // fall outside the bars.
    const int low = a.transformedCounts.front().first, high = a.transformedCounts.back().first;
    // Scores 200 to 400 are 201 values: 201 / 20 rounds up to a width of 11, and 200 / 11 + 1
    // gives 19 bins. Rounding up keeps the number of bins at 20 or below, and the minimum of 1
    // keeps narrow ranges at one score per bin.
    const int width = std::max(1, static_cast<int>(std::ceil((high - low + 1) / 20.0)));
    const int bins = (high - low) / width + 1;
    c.bars.resize(static_cast<std::size_t>(bins));
    // Labels carry the lowest score of their bin. With 19 bins every third is labelled; the max
    // avoids a remainder by zero when there are fewer than five.
    for (int b = 0; b < bins; ++b)
        if (b % std::max(1, bins / 5) == 0)
            c.bars[static_cast<std::size_t>(b)].label = std::to_string(low + b * width);
    for (auto [v, n] : a.transformedCounts)
        c.bars[static_cast<std::size_t>((v - low) / width)].count += static_cast<double>(n);
    return c;
}

// Each item's p against its D, the flagged ones labelled with their number and flags.
Chart ItemMap(const ItemAnalysis& a) {
    Chart c;
    c.kind = Chart::Kind::Scatter;
    c.title = "Difficulty and discrimination";
    c.xTitle = "p (proportion correct)";
    c.yTitle = "D (upper - lower)";
    c.x = kLeft;
    c.height = 3.7;
    c.xMin = 0;
    c.xMax = 1;
    c.yMin = -0.4;
    c.yMax = 1;
    // The axis starts at -0.4 and is lowered only for items below that, to the next fifth down: a
    // D of -0.55 gives -0.6.
    for (const auto& f : a.figures)
        c.yMin = std::min(c.yMin, std::floor(f.d * 5) / 5);
    c.xGuides = {kHardBelow, kEasyAbove};
    c.yGuides = {kLowDiscrimination};
    for (const auto& f : a.figures)
        c.points.push_back({f.p, f.d, fmt::format("{} {}", f.item, f.Flags()), f.Flagged()});
    return c;
}

std::vector<Line> TableHeads() {
    std::vector<Span> heads = {Cell(kItem, kItem.head, true), Cell(kKey, kKey.head, true),
                               Cell(kP, kP.head, true), Cell(kR, kR.head, true),
                               Cell(kD, kD.head, true)};
    for (const auto& c : kShares)
        heads.push_back(Cell(c, c.head, true));
    heads.push_back(Cell(kFlags, kFlags.head, true));
    Line sub =
        LineOf({TextSpan("Share choosing (* the key); below it, the mean number correct "
                         "of those choosing",
                         kShares[0].x, 0, Align::Left)});
    sub.spans.back().italic = true;
    // The leading blank line and the closing rule belong to the heads, so they repeat with them.
    return {LineOf({TextSpan("", kLeft)}), LineOf(std::move(heads)), sub,
            LineOf({reports::RuleSpan(kLeft, 7.5)})};
}

}  // namespace

std::vector<std::string> ScopeLines(const ItemScope& scope, const std::string& period) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Testing period: {} ({} tables)", period,
                                scope.master ? "master" : "temporary"));
    // A scope may be open at either end; the wording names only the bounds that are set.
    std::string dates = "Dates: all";
    if (scope.from && scope.to)
        dates = fmt::format("Dates: {} to {}", scope.from->ToText(), scope.to->ToText());
    else if (scope.from)
        dates = fmt::format("Dates: from {}", scope.from->ToText());
    else if (scope.to)
        dates = fmt::format("Dates: to {}", scope.to->ToText());
    lines.push_back(dates);
    lines.push_back("Institution: " +
                    (scope.institution.empty() ? std::string("all") : scope.institution));
    return lines;
}

reports::ReportContent BuildItemReport(const ItemAnalysis& a, const ItemScope& scope,
                                       const std::string& period,
                                       std::chrono::system_clock::time_point now) {
    reports::ReportContent report;
    report.title = "VOLRA Item Analysis";
    report.page.fontFamily = "Courier New";
    report.page.fontSize = 9;
    // Header, footer and their rules follow the page's right edge, while the table columns and
    // charts use fixed inches, so a change of page size has to be carried over to those by hand.
    const double w = report.page.RightEdge() - kLeft;
    report.header.lines.push_back(LineOf({TextSpan(fmt::format("{}: {}", report.title, a.formName),
                                                   kLeft, w, Align::Center, true)}));
    report.header.lines.push_back(LineOf({reports::RuleSpan(kLeft, w)}));
    report.footer.lines.push_back(LineOf({reports::RuleSpan(kLeft, w)}));
    // The braces in the page text are passed on literally; fmt::format would take them for its own
    // arguments.
    report.footer.lines.push_back(
        LineOf({TextSpan(reports::RosterTimestamp(now), kLeft, w / 2),
                TextSpan("Page {page} of {pages}", kLeft + w / 2, w / 2, Align::Right)}));

    Section& s = report.AddSection();
    for (auto& line : ScopeLines(scope, period))
        s.AddLine({TextSpan(std::move(line), kLeft)});
    s.AddLine(
        {TextSpan(fmt::format("Form {} ({}), {} items", a.form, a.formName, a.items), kLeft)});
    s.AddLine();
    AddSummary(s, a);
    s.AddChart(CorrectHistogram(a));
    s.AddChart(TransformedHistogram(a));
    s.AddLine();
    s.AddChart(ItemMap(a));

    // Added after the charts, so the heads apply from the table onwards, and the page break keeps
    // the table off the summary's page.
    auto& heads = s.AddRunningHeader(TableHeads());
    heads.rules.pageBreakBefore = true;
    for (const auto& f : a.figures) {
        const std::size_t key = ChoiceOf(f.key);
        std::vector<Span> row = {Cell(kItem, std::to_string(f.item)),
                                 Cell(kKey, std::string(1, f.key)), Cell(kP, Figure(f.p)),
                                 Cell(kR, Figure(f.r)), Cell(kD, Figure(f.d))};
        // Collected alongside the shares and added straight after the item's first row, because
        // the count of 2 given to that row covers both.
        std::vector<Span> means;
        for (std::size_t c = 0; c < kChoices; ++c) {
            // The blank after a share that is not the key's holds the place of the asterisk, so
            // right-aligned figures keep their decimals in line in the fixed-width font: "0.62*"
            // above "0.21 ". The means below end in a blank for the same reason.
            row.push_back(Cell(kShares[c], Figure(f.share[c]) + (c == key ? "*" : " ")));
            Span mean = Cell(kShares[c], f.meanTotal[c] ? Figure(f.meanTotal[c], 1) + " " : "");
            mean.italic = true;
            means.push_back(std::move(mean));
        }
        row.push_back(Cell(kFlags, f.Flags(), true));
        // An item's two rows stay on one page.
        s.body.emplace_back(LineOf(std::move(row), 2));
        s.AddLine(std::move(means));
    }
    return report;
}

}  // namespace ardmark::intake
