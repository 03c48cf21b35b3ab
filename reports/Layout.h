#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "reports/Report.h"

// Pagination of a report's content, shared by every device. Horizontal positions stay in
// inches; vertical ones are in the device's unit (inches for Qt, rows for plain text),
// measured from the top margin.
namespace ardmark::reports {

// How a device measures text.
class Metrics {
public:
    virtual ~Metrics() = default;
    // Height between the top and the bottom margin.
    virtual double UsableHeight() const = 0;
    // One line of the page's font: the unit of PageRules::minLinesLeft and of empty lines.
    virtual double DefaultRowHeight() const = 0;
    // One row of the line (its tallest font).
    virtual double RowHeight(const Line& line) const = 0;
    // The span's text as rows at `width` inches: one row, cut to the width, when the span
    // cuts; as many as the wrapping needs otherwise. At least one row.
    virtual std::vector<std::string> SpanRows(const Span& span, double width) const = 0;
    // The bottom of each line of the block laid out at `width` inches, from its top,
    // ascending; the last is the height of the whole block. Empty when it shows nothing.
    virtual std::vector<double> RichLineBottoms(const RichBlock& block, double width) const = 0;
    // The height a chart takes.
    virtual double ChartHeight(const Chart& chart) const = 0;
};

// Where a span or block without a width ends: the right margin.
double SpanWidth(const Span& span, const PageSetup& page);
double RichWidth(const RichBlock& block, const PageSetup& page);
double ChartWidth(const Chart& chart, const PageSetup& page);

// One row of a line: the text of each of its spans on this row ("" when a span has no
// more rows). Rows of a band hold their placeholders expanded.
struct PlacedRow {
    const Line* line = nullptr;
    std::vector<std::string> texts;
    double y = 0;
    double height = 0;
};

// The part [from, to) of a rich block, painted with its top `from` at y.
struct PlacedRich {
    const RichBlock* block = nullptr;
    double from = 0;
    double to = 0;
    double y = 0;
};

struct PlacedChart {
    const Chart* chart = nullptr;
    double y = 0;
    double height = 0;
};

using PlacedItem = std::variant<PlacedRow, PlacedRich, PlacedChart>;

// A laid-out page. It points into the content, which must outlive it.
struct LaidOutPage {
    std::size_t section = 0;
    int page = 1;   // within the section
    int pages = 1;  // of the section
    std::vector<PlacedRow> header;
    std::vector<PlacedRow> footer;
    std::vector<PlacedItem> body;
};

// Every page of the report in order. Each section gets at least one page.
std::vector<LaidOutPage> Paginate(const ReportContent& content, const Metrics& metrics);

class SectionPaginator;

// One section laid out as its body items come, for a report too long to hold whole (a roster
// of every student): each page goes to `done` as soon as the next one begins (nothing later
// can change it), the last one at Finish. Bands are made with `pages` as the section's page
// count, so a first pass whose `done` only counts gives the figure for the second. `bands`
// gives the header and footer (else the frame's). An item must stay alive until the pages
// that hold it are handed out, a running header until another replaces it.
class SectionStream {
public:
    SectionStream(const ReportContent& frame, const Section& bands, const Metrics& metrics,
                  int pages, std::function<void(LaidOutPage& page)> done);
    ~SectionStream();
    SectionStream(const SectionStream&) = delete;
    SectionStream& operator=(const SectionStream&) = delete;

    void Add(const BodyItem& item);
    // The number of the page being filled (pages before it have been handed out).
    int CurrentPage() const;
    // Hands out the last page; the section's number of pages.
    int Finish();

private:
    std::vector<LaidOutPage> m_pages;
    std::unique_ptr<SectionPaginator> m_paginator;
};

}  // namespace ardmark::reports
