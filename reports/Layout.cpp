/*
 * Turns each section's body items into pages of positioned rows, rich-text slices and charts,
 * using a device's measurements. A cursor, m_y, moves down from below the header until the next
 * piece would pass m_bottom, the top of the footer, and then a new page begins. Header and footer
 * rows are made last, because their text can need the section's page count. Paginate keeps the
 * pages and fills these bands once a section is finished, while SectionStream is told the count
 * beforehand and gives each page away as the next begins. Placed items hold pointers into the
 * content.
 */
#include "reports/Layout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace ardmark::reports {

namespace {

// Heights are sums of measured doubles; a row that ends exactly at the bottom still fits.
constexpr double kEpsilon = 1e-6;

using RowTexts = std::vector<std::vector<std::string>>;

}  // namespace

// Lays out one section. Whole: every page stays in `pages` and gets the section's page count
// at the end. Streamed (`done` given): each page is handed out as soon as the next begins, with
// the page count given beforehand, and leaves `pages`.
class SectionPaginator {
public:
    // A section's own bands replace the content's. Both are kept as references, so content,
    // section and metrics must outlive the paginator. m_first remembers how many pages earlier
    // sections left in `pages`, so that Finish completes only this section's.
    SectionPaginator(const ReportContent& content, const Section& section, const Metrics& metrics,
                     std::size_t index, std::vector<LaidOutPage>& pages)
        : m_content(content),
          m_metrics(metrics),
          m_index(index),
          m_pages(pages),
          m_first(pages.size()),
          m_header(section.header ? *section.header : content.header),
          m_footer(section.footer ? *section.footer : content.footer) {}

    void Stream(int knownPages, std::function<void(LaidOutPage&)> done) {
        m_knownPages = knownPages;
        m_done = std::move(done);
    }

    void Run(const Section& section) {
        NewPage();
        for (const auto& item : section.body)
            Place(item);
        Finish();
    }

    void Begin() { NewPage(); }

    void Place(const BodyItem& item) {
        if (const auto* line = std::get_if<Line>(&item)) {
            PlaceLine(*line);
        } else if (const auto* rich = std::get_if<RichBlock>(&item)) {
            PlaceRich(*rich);
        } else if (const auto* chart = std::get_if<Chart>(&item)) {
            PlaceChart(*chart);
        } else {
            PlaceRunningHeader(std::get<RunningHeader>(item));
        }
    }

    int PageNumber() const { return m_count; }

    // Called once, after the last item. When streaming it takes the last page out of m_pages, so
    // nothing can be placed afterwards.
    int Finish() {
        if (m_done) {
            HandOut();
            return m_count;
        }
        for (std::size_t i = m_first; i < m_pages.size(); ++i)
            Complete(m_pages[i], m_count);
        return m_count;
    }

private:
    // The page count must be set before the bands are built, since BandRows reads it for the
    // placeholders. The footer starts its own height above the bottom margin.
    void Complete(LaidOutPage& page, int pages) const {
        page.pages = pages;
        page.header = BandRows(m_header, page, 0);
        page.footer =
            BandRows(m_footer, page, m_metrics.UsableHeight() - BandHeight(m_footer, page.page));
    }

    // The page leaves the list before it is completed and passed on, so while streaming m_pages
    // holds just the page being filled.
    void HandOut() {
        LaidOutPage page = std::move(m_pages.back());
        m_pages.pop_back();
        Complete(page, m_knownPages);
        m_done(page);
    }

    bool BandShown(const Band& band, int page) const { return !(band.skipFirstPage && page == 1); }

    double BandHeight(const Band& band, int page) const {
        if (!BandShown(band, page)) return 0;
        double height = 0;
        for (const auto& line : band.lines)
            height += m_metrics.RowHeight(line);
        return height;
    }

    LaidOutPage& Current() { return m_pages.back(); }

    // Room is worked out for each page, because a band that skips the first page takes no height
    // there: with 60 usable rows, no header and such a footer of 2 rows, page 1 ends at 60 and
    // page 2 at 58.
    void NewPage() {
        if (m_done && m_count > 0) HandOut();
        int number = ++m_count;
        LaidOutPage page;
        page.section = m_index;
        page.page = number;
        m_pages.push_back(std::move(page));
        m_y = BandHeight(m_header, number);
        m_bottom = m_metrics.UsableHeight() - BandHeight(m_footer, number);
        m_hasBody = false;
        m_hasOwnRows = false;
        m_repeatPending = m_repeat != nullptr;
    }

    // Column heads come back only when something follows them on the new page.
    void PlaceRepeatIfPending() {
        if (!m_repeatPending) return;
        m_repeatPending = false;
        for (const auto& line : m_repeat->lines) {
            for (auto& texts : Rows(line)) {
                double height = m_metrics.RowHeight(line);
                Current().body.emplace_back(PlacedRow{&line, std::move(texts), m_y, height});
                m_y += height;
            }
        }
    }

    void StartNextPage() {
        NewPage();
        PlaceRepeatIfPending();
    }

    // Whole default rows between the cursor and the footer. The epsilon keeps a quotient such as
    // 2.9999999 from counting as 2 lines instead of 3.
    int LinesLeft() const {
        return static_cast<int>(
            std::floor((m_bottom - m_y) / m_metrics.DefaultRowHeight() + kEpsilon));
    }

    // Rules act only after a body item on the page. Without that check an item asking for a break
    // before it would leave an empty page when it already starts one.
    void ApplyRules(const PageRules& rules) {
        if (!m_hasBody) return;
        if (rules.pageBreakBefore || (rules.minLinesLeft > 0 && LinesLeft() < rules.minLinesLeft))
            StartNextPage();
    }

    bool Overflows(double height) const { return m_y + height > m_bottom + kEpsilon; }

    RowTexts Rows(const Line& line) const {
        std::vector<std::vector<std::string>> perSpan;
        // Starting at 1 gives a line without spans one empty row, so it still takes up height.
        std::size_t count = 1;
        for (const auto& span : line.spans) {
            perSpan.push_back(m_metrics.SpanRows(span, SpanWidth(span, m_content.page)));
            count = std::max(count, perSpan.back().size());
        }
        RowTexts rows(count);
        // Spans wrap separately and are padded to the longest: one of 1 row beside one of 3 gives
        // 3 rows, the first span's text being empty in the last two.
        for (std::size_t r = 0; r < count; ++r)
            for (const auto& spanRows : perSpan)
                rows[r].push_back(r < spanRows.size() ? spanRows[r] : std::string());
        return rows;
    }

    void PlaceRows(const Line& line, RowTexts rows) {
        double height = m_metrics.RowHeight(line);
        for (auto& texts : rows) {
            // A row taller than an empty page goes on it anyway, so layout always advances.
            if (m_hasOwnRows && Overflows(height)) StartNextPage();
            Current().body.emplace_back(PlacedRow{&line, std::move(texts), m_y, height});
            m_y += height;
            m_hasOwnRows = true;
        }
    }

    void PlaceLine(const Line& line) {
        PlaceRepeatIfPending();
        ApplyRules(line.rules);
        PlaceRows(line, Rows(line));
        m_hasBody = true;
    }

    void PlaceRich(const RichBlock& block) {
        PlaceRepeatIfPending();
        ApplyRules(block.rules);
        auto bottoms = m_metrics.RichLineBottoms(block, RichWidth(block, m_content.page));
        if (bottoms.empty()) return;
        // The block moves to a new page at most once. If it is taller than a whole page it is
        // still split by the loop below.
        if (block.keepTogether && m_hasOwnRows && Overflows(bottoms.back())) StartNextPage();
        double from = 0;
        std::size_t next = 0;
        // Each pass places the lines that fit, measured from the end of the previous slice. With
        // bottoms 1, 2, 3, 4 and 2.5 left, the first slice is [0, 2); on the next page the third
        // line counts as 3 - 2 = 1 high.
        while (next < bottoms.size()) {
            std::size_t end = next;
            while (end < bottoms.size() && !Overflows(bottoms[end] - from))
                ++end;
            if (end == next) {
                // Not even one line fits below the existing rows, so the same line is tried on a
                // new page. There m_hasOwnRows is false, and a line that still does not fit is
                // placed regardless, which keeps the loop from running forever.
                if (m_hasOwnRows) {
                    StartNextPage();
                    continue;
                }
                end = next + 1;
            }
            double to = bottoms[end - 1];
            Current().body.emplace_back(PlacedRich{&block, from, to, m_y});
            m_y += to - from;
            m_hasOwnRows = true;
            m_hasBody = true;
            from = to;
            next = end;
            if (next < bottoms.size()) StartNextPage();
        }
    }

    // A chart is never split: it goes whole to the next page when it does not fit.
    void PlaceChart(const Chart& chart) {
        double height = m_metrics.ChartHeight(chart);
        auto* before =
            Current().body.empty() ? nullptr : std::get_if<PlacedChart>(&Current().body.back());
        if (chart.besidePrevious && before) {
            Current().body.emplace_back(PlacedChart{&chart, before->y, height});
            m_y = std::max(m_y, before->y + height);
            return;
        }
        PlaceRepeatIfPending();
        ApplyRules(chart.rules);
        if (m_hasOwnRows && Overflows(height)) StartNextPage();
        Current().body.emplace_back(PlacedChart{&chart, m_y, height});
        m_y += height;
        m_hasOwnRows = true;
        m_hasBody = true;
    }

    void PlaceRunningHeader(const RunningHeader& head) {
        // The new heads replace the old ones from here, also on a page just begun.
        m_repeatPending = false;
        // Cleared before the rules and the overflow check, so a page begun for the new heads does
        // not repeat the old ones first.
        m_repeat = nullptr;
        if (head.lines.empty()) return;
        ApplyRules(head.rules);
        std::vector<RowTexts> rows;
        // One default row is added to the heads' own height, so that heads are not left at the
        // foot of a page without room for a row under them.
        double need = m_metrics.DefaultRowHeight();
        for (const auto& line : head.lines) {
            rows.push_back(Rows(line));
            need += m_metrics.RowHeight(line) * static_cast<double>(rows.back().size());
        }
        if (m_hasOwnRows && Overflows(need)) NewPage();
        for (std::size_t i = 0; i < head.lines.size(); ++i)
            PlaceRows(head.lines[i], std::move(rows[i]));
        // Set only after the heads are placed; a page break among their own rows would otherwise
        // repeat them in the middle. m_hasBody stays as it was, so on a page holding nothing but
        // heads the next item's rules cannot part it from them.
        m_repeat = &head;
    }

    std::vector<PlacedRow> BandRows(const Band& band, const LaidOutPage& page, double y) const {
        std::vector<PlacedRow> rows;
        if (!BandShown(band, page.page)) return rows;
        for (const auto& line : band.lines) {
            PlacedRow row{&line, {}, y, m_metrics.RowHeight(line)};
            for (const auto& span : line.spans) {
                Span expanded = span;
                expanded.text =
                    ExpandPlaceholders(span.text, page.page, page.pages, m_content.date);
                // Cutting keeps every band line to one row, the height BandHeight reserved for it,
                // however long the expanded text is.
                expanded.overflow = Overflow::Cut;
                auto cut = m_metrics.SpanRows(expanded, SpanWidth(span, m_content.page));
                row.texts.push_back(cut.empty() ? std::string() : cut.front());
            }
            y += row.height;
            rows.push_back(std::move(row));
        }
        return rows;
    }

    const ReportContent& m_content;
    const Metrics& m_metrics;
    std::size_t m_index;
    std::vector<LaidOutPage>& m_pages;
    std::size_t m_first;
    const Band& m_header;
    const Band& m_footer;

    double m_y = 0;
    double m_bottom = 0;
    bool m_hasBody = false;     // a body item is on the page: the rules may break before the next
    bool m_hasOwnRows = false;  // something besides repeated heads: overflow may break
    const RunningHeader* m_repeat = nullptr;
    bool m_repeatPending = false;
    int m_count = 0;  // pages begun
    int m_knownPages = 0;
    std::function<void(LaidOutPage&)> m_done;
};

double SpanWidth(const Span& span, const PageSetup& page) {
    return span.width > 0 ? span.width : page.RightEdge() - span.x;
}

double RichWidth(const RichBlock& block, const PageSetup& page) {
    return block.width > 0 ? block.width : page.RightEdge() - block.x;
}

double ChartWidth(const Chart& chart, const PageSetup& page) {
    return chart.width > 0 ? chart.width : page.RightEdge() - chart.x;
}

std::vector<LaidOutPage> Paginate(const ReportContent& content, const Metrics& metrics) {
    std::vector<LaidOutPage> pages;
    // A new paginator for each section restarts the page numbers and drops the previous section's
    // running heads.
    for (std::size_t i = 0; i < content.sections.size(); ++i)
        SectionPaginator(content, content.sections[i], metrics, i, pages).Run(content.sections[i]);
    return pages;
}

// The paginator keeps a reference to m_pages, which is declared before it and so exists first.
// `frame`, `bands` and `metrics` are also held by reference and must outlive the stream.
SectionStream::SectionStream(const ReportContent& frame, const Section& bands,
                             const Metrics& metrics, int pages,
                             std::function<void(LaidOutPage& page)> done)
    : m_paginator(std::make_unique<SectionPaginator>(frame, bands, metrics, 0, m_pages)) {
    m_paginator->Stream(pages, std::move(done));
    m_paginator->Begin();
}

// Defined here because unique_ptr needs the complete SectionPaginator to delete it. Destruction
// hands out nothing; the last page comes only from Finish.
SectionStream::~SectionStream() = default;

void SectionStream::Add(const BodyItem& item) {
    m_paginator->Place(item);
}

int SectionStream::CurrentPage() const {
    return m_paginator->PageNumber();
}

int SectionStream::Finish() {
    return m_paginator->Finish();
}

}  // namespace ardmark::reports
