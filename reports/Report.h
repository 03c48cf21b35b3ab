#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The content of a report: what logic code computes before anything is laid out. Positions
// and sizes are in inches from the page's left edge (x) on Letter paper; the layout
// (reports/Layout.h) and the devices (plain text here, Qt in reports/forms) place it on pages.
namespace ardmark::reports {

// A report that cannot be written or printed (a file that cannot be created, a printer that
// will not start).
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Orientation { Portrait, Landscape };
enum class Align { Left, Center, Right };
// What a span does with text longer than its width.
enum class Overflow { Cut, Wrap };

inline constexpr double kLetterShortSide = 8.5;
inline constexpr double kLetterLongSide = 11.0;

struct Margins {
    double left = 0.5;
    double top = 0.5;
    double right = 0.5;
    double bottom = 0.5;
};

struct PageSetup {
    Orientation orientation = Orientation::Portrait;
    Margins margins;
    std::string fontFamily = "Courier New";
    double fontSize = 10;  // points

    double Width() const;
    double Height() const;
    // The x of the right margin: where spans without a width end.
    double RightEdge() const { return Width() - margins.right; }
};

// A piece of text at a column of a line.
struct Span {
    std::string text;
    double x = 0;      // inches from the left page edge
    double width = 0;  // 0: up to the right margin
    Align align = Align::Left;
    Overflow overflow = Overflow::Cut;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double fontSize = 0;     // points; 0: the page's size
    std::string fontFamily;  // empty: the page's family
    // A horizontal rule across the span's width in place of text ('-' on the text device).
    bool rule = false;
};

// A span of text at x, `width` wide (0: up to the right margin).
Span TextSpan(std::string text, double x, double width = 0, Align align = Align::Left,
              bool bold = false);
// A horizontal rule from x, `width` wide.
Span RuleSpan(double x, double width);

// When an item starts a new page. Neither rule ever leaves a page without body text.
struct PageRules {
    bool pageBreakBefore = false;
    // New page when fewer than this many lines (of the page's font) are left on this one.
    int minLinesLeft = 0;
};

// One line of the body: its spans share the row; a wrapped span adds rows below. No spans
// gives an empty line.
struct Line {
    std::vector<Span> spans;
    PageRules rules;
};

// A line of these spans, kept with `minLinesLeft` lines below it on its page.
Line LineOf(std::vector<Span> spans, int minLinesLeft = 0);

// An HTML fragment (Qt's rich-text subset) laid out at a width. The text device prints its
// plain text.
struct RichBlock {
    std::string html;
    double x = 0;
    double width = 0;  // 0: up to the right margin
    // When false the block may split across pages (between its lines).
    bool keepTogether = false;
    PageRules rules;
};

// Lines printed where they stand and again at the top of every following page of the
// section (column heads of a roster) until the next running header; one without lines ends
// the repetition. They are kept with at least one line after them.
struct RunningHeader {
    std::vector<Line> lines;
    PageRules rules;
};

// A picture the device draws at a fixed size, kept whole on one page: a histogram of counts
// (bars left to right) or a scatter of points with guide lines, flagged points labelled. The
// text device prints only its title.
struct ChartBar {
    std::string label;  // under the bar; labels that would overlap are left out
    double count = 0;
};

struct ChartPoint {
    double x = 0;
    double y = 0;
    std::string label;     // drawn beside the point when it is flagged
    bool flagged = false;  // drawn hollow and labelled
};

struct Chart {
    enum class Kind { Histogram, Scatter };
    Kind kind = Kind::Histogram;
    std::string title, xTitle, yTitle;
    double x = 0;
    double width = 0;  // 0: up to the right margin
    double height = 3;
    std::vector<ChartBar> bars;
    std::vector<ChartPoint> points;
    // The scatter's axes, and dashed guide lines across them (thresholds).
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    std::vector<double> xGuides, yGuides;
    // Drawn at the top of the chart placed just before it (side by side) rather than below.
    bool besidePrevious = false;
    PageRules rules;
};

using BodyItem = std::variant<Line, RichBlock, RunningHeader, Chart>;

// Lines at the top (header) or bottom (footer) of every page. Their texts may hold {page}
// and {pages} (counted within the section) and {date}. Each line is one row: text longer
// than its span is cut.
struct Band {
    std::vector<Line> lines;
    bool skipFirstPage = false;  // not on the first page of a section (letters)
};

// A section starts on a new page and numbers its pages from 1 (one student's letter).
struct Section {
    std::vector<BodyItem> body;
    std::optional<Band> header;  // replaces the report's header in this section
    std::optional<Band> footer;

    // The references returned stay valid only until the next item is added.
    Line& AddLine(std::vector<Span> spans = {});
    void AddEmptyLines(int count = 1);
    RichBlock& AddRichText(std::string html, double x, double width = 0);
    RunningHeader& AddRunningHeader(std::vector<Line> lines);
    Chart& AddChart(Chart chart);
};

struct ReportContent {
    std::string title;  // names the print job, the PDF and the preview window
    PageSetup page;
    Band header;
    Band footer;
    std::string date;  // the text of {date}, e.g. "12/15/2026"
    std::vector<Section> sections;

    Section& AddSection();
};

// Replaces {page}, {pages} and {date}; any other brace text stays as it is.
std::string ExpandPlaceholders(std::string_view text, int page, int pages, std::string_view date);

}  // namespace ardmark::reports
