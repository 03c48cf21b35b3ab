#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reports/Layout.h"
#include "reports/Report.h"

// A report as a text file in a fixed-pitch font: every span starts at the column of its x,
// round((x - left margin) * charsPerInch), and a line of the report is one row of text.
// Fonts, sizes and styles are dropped; rich text becomes its plain text wrapped at the
// block's width.
namespace ardmark::reports {

struct TextOptions {
    double charsPerInch = 10;
    // Rows of a page, header and footer included; 0 takes the height between the page's
    // margins at 6 lines per inch (60 on portrait Letter with half-inch margins).
    int linesPerPage = 0;
    // Pages are separated by a form feed at the start of the next page, and blank rows at
    // the end of a page are dropped. Without it every page is padded to linesPerPage rows
    // and the next simply follows, so fixed-length pages still line up.
    bool formFeed = true;
    std::string lineEnd = "\n";
};

// Rows of each page, trailing blanks removed, before pages are joined.
std::vector<std::vector<std::string>> RenderTextPages(const ReportContent& content,
                                                      const TextOptions& options = {});
// The whole file.
std::string RenderText(const ReportContent& content, const TextOptions& options = {});

// The plain text of an HTML fragment, one string per line: paragraphs and <br> end lines,
// white space collapses as in HTML, entities are decoded, <style>/<script>/<head> vanish.
// An empty paragraph gives an empty line.
std::vector<std::string> HtmlToText(std::string_view html);

// Word-wraps UTF-8 text at `width` characters; '\n' forces a new row and words longer than
// the width are broken. Width 0 or less leaves the text unwrapped. At least one row.
std::vector<std::string> WrapText(std::string_view text, int width);

}  // namespace ardmark::reports
