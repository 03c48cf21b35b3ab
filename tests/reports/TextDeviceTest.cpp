/*
 * Builds small reports in memory, renders them as fixed-pitch text and compares the resulting
 * rows. Spans are placed in inches; rendering turns those positions into columns, splits the body
 * into pages and repeats headers and footers with their placeholders filled in. Placeholder
 * expansion, wrapping and HTML conversion also have direct tests, so a failure there can explain
 * one in the page tests. No state is shared between tests. Unless a test sets its own options, the
 * expected columns rest on text starting at 0.5 in and 10 characters to the inch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/Report.h"
#include "reports/TextDevice.h"
#include "tests/reports/Fixtures.h"

using namespace ardmark::reports;
using ardmark::test::At;
using ardmark::test::LineOf;

namespace {

// A report with a "Page n of m" header and a blank line under it.
ReportContent Paged() {
    ReportContent content;
    content.date = "12/15/2026";
    // The right-aligned span starts at 4.0 in and is 4.0 in wide, so it ends at 8.0 in, column 75.
    // The empty line still takes up a row, which is why body text starts at row index 2.
    content.header.lines = {
        LineOf({At("ROSTER", 0.5), At("{date}  Page {page} of {pages}", 4.0, 4.0, Align::Right)}),
        Line{}};
    return content;
}

// The count covers the whole page, header and footer included: with the two-row header of Paged(),
// Lines(8) leaves 6 body rows.
TextOptions Lines(int perPage) {
    TextOptions options;
    options.linesPerPage = perPage;
    return options;
}

// Capping the offset at the page size gives an empty result for a page shorter than its header,
// where a plain begin() + header would run past the end.
std::vector<std::string> BodyRows(const std::vector<std::string>& page, std::size_t header = 2) {
    return {page.begin() + static_cast<std::ptrdiff_t>(std::min(header, page.size())), page.end()};
}

}  // namespace

TEST(Placeholders, ExpandKnownNamesOnly) {
    // Names match exactly and by case, so {pagex}, {Page} and a lone brace stay as they are. In
    // "{{page}}" just the inner {page} is replaced, which leaves one brace on each side of the 3.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Page {page} of {pages}", "Page 3 of 12"},
        {"{pages}{page}", "123"},
        {"{date}", "12/15/2026"},
        {"{pagex} {Page} {", "{pagex} {Page} {"},
        {"{{page}}", "{3}"},
        {"no braces", "no braces"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandPlaceholders(c.text, 3, 12, "12/15/2026"), c.expected) << c.text;
}

TEST(TextDevice, SpansStartAtTheirColumns) {
    // The column is the distance from the 0.5 in left margin times the pitch, rounded: 0.75 in at
    // 10 gives 2.5 and so column 3, while 3.1 in gives 26. A position left of the margin, such as
    // 0.2 in, is held at column 0 and does not go negative.
    struct Case {
        double x;
        double charsPerInch;
        std::size_t column;
    } cases[] = {{0.5, 10, 0}, {0.75, 10, 3}, {1.0, 10, 5}, {0.75, 12, 3},
                 {1.0, 12, 6}, {3.1, 10, 26}, {0.2, 10, 0}};
    for (const auto& c : cases) {
        ReportContent content;
        content.AddSection().AddLine({At("X", c.x)});
        TextOptions options;
        options.charsPerInch = c.charsPerInch;
        auto pages = RenderTextPages(content, options);
        // These two must be fatal checks, since the next line indexes the first row of the first
        // page.
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_FALSE(pages[0].empty());
        EXPECT_EQ(pages[0][0], std::string(c.column, ' ') + "X") << c.x << " at " << c.charsPerInch;
    }
}

TEST(TextDevice, AlignsWithinTheSpanAndEndsAtTheRightMargin) {
    ReportContent content;
    auto& section = content.AddSection();
    // No width: up to the right margin, 8.0 in, column 75.
    section.AddLine({At("Name", 0.5), At("12/15/2026  Page 3", 4.0, 0, Align::Right)});
    // The span covers 10 columns from column 5. Centring three characters leaves 7 spare, 3 of
    // them on the left, so MID starts at column 8.
    section.AddLine({At("MID", 1.0, 1.0, Align::Center)});
    section.AddLine({At("a", 1.0), At("OVER", 1.0)});  // a later span overwrites
    auto rows = RenderTextPages(content).at(0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].size(), 75u);
    // The right-hand text is 18 characters long and must end at column 75, so it starts at 57: 4
    // for "Name" plus 53 blanks.
    EXPECT_EQ(rows[0], "Name" + std::string(53, ' ') + "12/15/2026  Page 3");
    EXPECT_EQ(rows[1], std::string(5 + 3, ' ') + "MID");
    EXPECT_EQ(rows[2], "     OVER");
}

TEST(TextDevice, WrappedSpanFlowsOntoFollowingRowsAndCutSpanStops) {
    ReportContent content;
    // At 1.5 in the text starts at column 10 and has 10 columns. "jumps over" fills them exactly,
    // while "the quick brown" is too long and breaks after "quick".
    Span wrapped = At("the quick brown fox jumps over the lazy dog", 1.5, 1.0);
    wrapped.overflow = Overflow::Wrap;
    // Without Overflow::Wrap the text is cut at its width: 0.5 in keeps 5 characters, and the rest
    // does not reach the next row.
    Span cut = At("ABCDEFGHIJKLMNOP", 3.0, 0.5);
    content.AddSection().AddLine({At("1.", 1.0), wrapped, cut});
    // The next line has to start below the last wrapped row, not on the second row beside "brown
    // fox".
    content.sections[0].AddLine({At("next", 1.0)});
    auto rows = RenderTextPages(content).at(0);
    std::vector<std::string> expected = {
        "     1.   the quick      ABCDE",
        "          brown fox",
        "          jumps over",
        "          the lazy",
        "          dog",
        "     next",
    };
    EXPECT_EQ(rows, expected);
}

TEST(TextDevice, CountsCharactersNotBytes) {
    ReportContent content;
    // A width of 0.8 in is 8 characters, which ends the name after "Núñe" and puts the bar at
    // column 8. Counting UTF-8 bytes would stop at "Zoë Nú", because each accented letter takes
    // two.
    content.AddSection().AddLine({At("Zoë Núñez-Ortíz", 0.5, 0.8), At("|", 1.3)});
    EXPECT_EQ(RenderTextPages(content).at(0).at(0), "Zoë Núñe|");
}

TEST(WrapText, BreaksAtBlanksAndSplitsLongWords) {
    // A row may fill the width exactly, as "aaa bbb" does at 7. Leading blanks are kept and count
    // towards the width, a newline forces a break, empty text still gives one row, and width 0
    // turns wrapping off.
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> rows;
    } cases[] = {
        {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"  indented text", 10, {"  indented", "text"}},
        {"one\ntwo three", 20, {"one", "two three"}},
        {"", 5, {""}},
        {"keep all", 0, {"keep all"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapText(c.text, c.width), c.rows) << c.text;
}

TEST(HtmlToText, GivesTheLinesOfTheFragment) {
    // Runs of blanks and source newlines collapse to one blank, but &nbsp; is kept each time. An
    // empty paragraph gives an empty line, style text and comments vanish, and an unknown entity
    // stays as written. Table cells are joined by a blank and each row becomes a line. The
    // expected "A" is a separate literal because a hex escape would otherwise take it as another
    // digit.
    struct Case {
        const char* html;
        std::vector<std::string> lines;
    } cases[] = {
        {"<p style=\"font-family:'Courier New'; font-size:11pt\">Dear   Student,\n  you</p>",
         {"Dear Student, you"}},
        {"<p>one</p><p>two<br>three</p>", {"one", "two", "three"}},
        {"<p>a</p><p></p><p>b</p>", {"a", "", "b"}},
        {"<html><head><style>p{x}</style></head><body><p>x &amp; y &lt;z&gt; &#233;&#x41;</p>"
         "</body></html>",
         {"x & y <z> \xC3\xA9"
          "A"}},
        {"<b>bold</b> <i>and</i><!-- <p>no</p> --> plain &bogus; A&nbsp;&nbsp;B",
         {"bold and plain &bogus; A  B"}},
        {"<table><tr><td>Math</td><td>42</td></tr><tr><td>Reading</td></tr></table>",
         {"Math 42", "Reading"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlToText(c.html), c.lines) << c.html;
}

TEST(TextPagination, HeaderNumbersPagesAndFooterSitsAtTheBottom) {
    auto content = Paged();
    content.footer.lines = {LineOf({At("- {page} -", 0.5, 7.5, Align::Center)})};
    auto& section = content.AddSection();
    for (int i = 1; i <= 15; ++i)
        section.AddLine({At("row " + std::to_string(i), 0.5)});
    // 10 rows a page: 2 header + 7 body + 1 footer.
    auto pages = RenderTextPages(content, Lines(10));
    // Fifteen rows at 7 a page make pages of 7, 7 and 1.
    ASSERT_EQ(pages.size(), 3u);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // The last page is filled up with blank rows so that its footer still lands on row 9.
        ASSERT_EQ(pages[p].size(), 10u) << p;
        EXPECT_EQ(pages[p][0].substr(0, 6), "ROSTER");
        std::string number = std::to_string(p + 1);
        EXPECT_TRUE(pages[p][0].ends_with("12/15/2026  Page " + number + " of 3")) << pages[p][0];
        // The footer span is 75 columns wide and "- 1 -" takes 5, so centring puts it at (75 - 5)
        // / 2 = 35. This works out only if the placeholder is expanded before the text is aligned.
        EXPECT_EQ(pages[p][9].find("- " + number + " -"), 35u) << pages[p][9];
    }
    EXPECT_EQ(pages[0][2], "row 1");
    EXPECT_EQ(pages[0][8], "row 7");
    EXPECT_EQ(pages[1][2], "row 8");
    EXPECT_EQ(pages[2][2], "row 15");
    EXPECT_EQ(pages[2][3], "");
}

TEST(TextPagination, SectionsStartNewPagesAndRestartNumbering) {
    auto content = Paged();
    for (int student = 0; student < 3; ++student) {
        auto& section = content.AddSection();
        // With 6 body rows a page, 12 lines fill exactly two pages and must not produce an empty
        // third one. The sections therefore take 1, 2 and 1 pages.
        int lines = student == 1 ? 12 : 3;
        for (int i = 0; i < lines; ++i)
            section.AddLine({At("student " + std::to_string(student), 0.5)});
    }
    // A section's own header replaces the report's. It has one row and no blank line, so this
    // section's body starts at row 1, not 2.
    content.sections[2].header = Band{{LineOf({At("Letter page {page}/{pages}", 0.5)})}, false};
    auto pages = RenderTextPages(content, Lines(8));
    ASSERT_EQ(pages.size(), 4u);
    // Takes the last 11 characters, the length of "Page 1 of 1". Both numbers count within the
    // section, not over the whole report.
    auto headerEnd = [&](std::size_t p) { return pages[p][0].substr(pages[p][0].size() - 11); };
    EXPECT_EQ(headerEnd(0), "Page 1 of 1");
    EXPECT_EQ(headerEnd(1), "Page 1 of 2");
    EXPECT_EQ(headerEnd(2), "Page 2 of 2");
    EXPECT_EQ(pages[3][0], "Letter page 1/1");
    EXPECT_EQ(pages[1][2], "student 1");
    EXPECT_EQ(pages[3][1], "student 2");
}

TEST(TextPagination, MinLinesLeftAndBreaksMoveTheLine) {
    // 2 header rows + 8 body rows a page; 5 filler rows leave 3.
    struct Case {
        int minLinesLeft;
        bool pageBreak;
        std::size_t page;
    } cases[] = {{0, false, 0}, {3, false, 0}, {4, false, 1}, {0, true, 1}};
    // A minimum equal to the rows left, 3, keeps the block on the page, and 4 moves it. A page
    // break moves it whatever the room. It then stands first in the body instead of at index 5.
    for (const auto& c : cases) {
        auto content = Paged();
        auto& section = content.AddSection();
        for (int i = 0; i < 5; ++i)
            section.AddLine({At("filler", 0.5)});
        auto& block = section.AddLine({At("BLOCK", 0.5)});
        block.rules.minLinesLeft = c.minLinesLeft;
        block.rules.pageBreakBefore = c.pageBreak;
        section.AddLine({At("after", 0.5)});
        auto pages = RenderTextPages(content, Lines(10));
        ASSERT_EQ(pages.size(), c.page + 1) << c.minLinesLeft;
        auto body = BodyRows(pages[c.page]);
        EXPECT_EQ(body.at(c.page == 0 ? 5 : 0), "BLOCK") << c.minLinesLeft;
    }
}

TEST(TextPagination, RulesNeverLeaveAnEmptyPage) {
    auto content = Paged();
    auto& section = content.AddSection();
    auto& first = section.AddLine({At("first", 0.5)});
    first.rules.pageBreakBefore = true;
    // No 10-row page could ever offer 100 rows. A line that already stands at the top of a page is
    // placed there anyway, or paging would never get past it.
    first.rules.minLinesLeft = 100;
    auto pages = RenderTextPages(content, Lines(10));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0][2], "first");
}

TEST(TextPagination, RunningHeaderRepeatsOnFollowingPagesUntilReplaced) {
    auto content = Paged();
    auto& section = content.AddSection();
    section.AddLine({At("Course MATH", 0.5)});
    section.AddRunningHeader({LineOf({At("NAME", 0.5), At("SCORE", 4.0)})});
    for (int i = 1; i <= 9; ++i)
        section.AddLine({At("m" + std::to_string(i), 0.5)});
    section.AddRunningHeader({LineOf({At("NAME", 0.5), At("LEVEL", 4.0)})});
    for (int i = 1; i <= 3; ++i)
        section.AddLine({At("r" + std::to_string(i), 0.5)});
    // An empty running header prints nothing and ends the repetition, so the page with z3 to z6
    // has no column heads.
    section.AddRunningHeader({});
    for (int i = 1; i <= 6; ++i)
        section.AddLine({At("z" + std::to_string(i), 0.5)});
    auto pages = RenderTextPages(content, Lines(8));
    std::vector<std::vector<std::string>> bodies;
    bodies.reserve(pages.size());
    for (const auto& page : pages)
        bodies.push_back(BodyRows(page));
    // SCORE and LEVEL at 4.0 in start at column 35, which is 4 for "NAME" plus 31 blanks.
    std::string score = "NAME" + std::string(31, ' ') + "SCORE";
    std::string level = "NAME" + std::string(31, ' ') + "LEVEL";
    std::vector<std::vector<std::string>> expected = {
        {"Course MATH", score, "m1", "m2", "m3", "m4"},
        {score, "m5", "m6", "m7", "m8", "m9"},
        // The old heads are not repeated right above the new ones.
        {level, "r1", "r2", "r3", "z1", "z2"},
        {"z3", "z4", "z5", "z6"},
    };
    EXPECT_EQ(bodies, expected);
}

TEST(TextPagination, RunningHeaderIsKeptWithALine) {
    auto content = Paged();
    auto& section = content.AddSection();
    for (int i = 0; i < 5; ++i)
        section.AddLine({At("filler", 0.5)});
    section.AddRunningHeader({LineOf({At("HEAD", 0.5)})});
    section.AddLine({At("x", 0.5)});
    // 6 body rows a page: 5 filler leave one row, too few for the head and a line.
    auto pages = RenderTextPages(content, Lines(8));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(BodyRows(pages[1]), (std::vector<std::string>{"HEAD", "x"}));
}

TEST(TextPagination, RichBlockSplitsOrMovesAsAWhole) {
    // Both variants are built from scratch, so they differ in keepTogether alone.
    auto make = [](bool keep) {
        auto content = Paged();
        auto& section = content.AddSection();
        for (int i = 0; i < 4; ++i)
            section.AddLine({At("filler", 0.5)});
        section.AddRichText("<p>alpha beta gamma delta</p><p>epsilon</p>", 1.0, 1.2).keepTogether =
            keep;
        return content;
    };
    // 6 body rows: four filler, then the block's three rows (12 characters wide).
    auto split = RenderTextPages(make(false), Lines(8));
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(BodyRows(split[0]),
              (std::vector<std::string>{"filler", "filler", "filler", "filler", "     alpha beta",
                                        "     gamma delta"}));
    EXPECT_EQ(BodyRows(split[1]), (std::vector<std::string>{"     epsilon"}));
    // Seven rows are needed and 6 are there. The kept block moves whole and leaves two rows of the
    // first page unused.
    auto kept = RenderTextPages(make(true), Lines(8));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(BodyRows(kept[0]).size(), 4u);
    EXPECT_EQ(BodyRows(kept[1]),
              (std::vector<std::string>{"     alpha beta", "     gamma delta", "     epsilon"}));
}

TEST(TextPagination, SkipFirstPageHeaderGivesTheRowsToTheBody) {
    ReportContent content;
    // The true flag drops the header from the first page, which then holds 4 body rows, while
    // later pages hold 3. The first page is still counted, so the header starts at "Page 2".
    content.header = Band{{LineOf({At("Student  Page {page}", 0.5)})}, true};
    auto& section = content.AddSection();
    for (int i = 1; i <= 6; ++i)
        section.AddLine({At("l" + std::to_string(i), 0.5)});
    auto pages = RenderTextPages(content, Lines(4));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], (std::vector<std::string>{"l1", "l2", "l3", "l4"}));
    EXPECT_EQ(pages[1], (std::vector<std::string>{"Student  Page 2", "l5", "l6"}));
}

TEST(TextFile, FormFeedsOrPaddedPagesAndChosenLineEnds) {
    auto content = Paged();
    auto& section = content.AddSection();
    for (int i = 0; i < 4; ++i)
        section.AddLine({At("x", 0.5)});
    auto options = Lines(5);
    // The right-aligned text has 23 characters and ends at column 75, so it starts at 52: 6 for
    // "ROSTER" plus 46 blanks.
    std::string header = "ROSTER" + std::string(46, ' ') + "12/15/2026  Page ";
    EXPECT_EQ(RenderText(content, options),
              header + "1 of 2\n\nx\nx\nx\n\f" + header + "2 of 2\n\nx\n");
    // Without form feeds only the row count separates pages, so the short last page is padded to 5
    // rows with two empty ones.
    options.formFeed = false;
    options.lineEnd = "\r\n";
    EXPECT_EQ(RenderText(content, options),
              header + "1 of 2\r\n\r\nx\r\nx\r\nx\r\n" + header + "2 of 2\r\n\r\nx\r\n\r\n\r\n");
}

TEST(TextFile, DefaultPageLengthFollowsTheMargins) {
    ReportContent content;
    content.page.margins.top = 1.0;
    auto& section = content.AddSection();
    for (int i = 0; i < 60; ++i)
        section.AddLine({At("x", 0.5)});
    auto pages = RenderTextPages(content);  // (11 - 1.5) * 6 = 57 rows
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].size(), 57u);
    content.page.orientation = Orientation::Landscape;  // (8.5 - 1.5) * 6 = 42 rows
    EXPECT_EQ(RenderTextPages(content).at(0).size(), 42u);
}
