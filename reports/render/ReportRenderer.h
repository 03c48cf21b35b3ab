#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reports/Layout.h"
#include "reports/Report.h"

class QIODevice;
class QPagedPaintDevice;
class QPainter;

// Reports on Qt paint devices: the same layout and painting serve the preview, the printer
// and PDF files. Everything here needs a QGuiApplication (fonts), and nothing here needs
// widgets: the command line writes PDF files with it.
namespace ardmark::reports {

// The installed family that stands for a report's font name: the name itself when it is
// installed, else a look-alike ("Courier New" -> "Liberation Mono", "DejaVu Sans Mono", ...).
QString ResolveFontFamily(const std::string& family);

// Letter paper with the page's orientation and margins.
void ApplyPageSetup(const PageSetup& page, QPagedPaintDevice& device);

// Lays a report out with the font metrics of a device and paints its pages. The device
// must have its page set (ApplyPageSetup) first; the content must outlive the renderer.
class ReportRenderer {
public:
    ReportRenderer(const ReportContent& content, QPagedPaintDevice& device);
    ~ReportRenderer();
    ReportRenderer(const ReportRenderer&) = delete;
    ReportRenderer& operator=(const ReportRenderer&) = delete;

    int PageCount() const { return static_cast<int>(m_pages.size()); }
    const std::vector<LaidOutPage>& Pages() const { return m_pages; }

    // Paints one page on a painter that is active on the device.
    void PaintPage(QPainter& painter, int index) const;
    // Paints a page laid out elsewhere with this renderer's metrics (a long section's page).
    void PaintPage(QPainter& painter, const LaidOutPage& page) const;
    const Metrics& LayoutMetrics() const;
    // Lays out other content with the same page set-up and fonts (the next part of a report
    // written section by section); the documents of repeated text blocks are kept.
    void LayOut(const ReportContent& content);
    // Paints every page, starting a new device page between them; `progress` hears of each
    // page painted (pages done, pages in all).
    void PaintAll(QPainter& painter,
                  const std::function<void(int done, int pages)>& progress = {}) const;

private:
    class QtMetrics;

    void PaintRow(QPainter& painter, const PlacedRow& row) const;
    void PaintRich(QPainter& painter, const PlacedRich& rich) const;
    void PaintPlacedChart(QPainter& painter, const PlacedChart& chart) const;

    const ReportContent* m_content;
    QPagedPaintDevice& m_device;
    std::unique_ptr<QtMetrics> m_metrics;
    std::vector<LaidOutPage> m_pages;
};

// Writes a PDF through `write` beside its final name and renames it into place only when
// whole: when opening, a write or the rename fails (ReportError naming the file and why), or
// `write` throws, no file is left and an older file of that name stays as it was.
void WriteWholePdf(const QString& path, const std::function<void(QIODevice& device)>& write);

// Writes the report as a PDF (Letter, its orientation and margins, text kept as text), whole
// or not at all (WriteWholePdf). Throws ReportError when the file cannot be written.
void ExportPdf(const ReportContent& content, const QString& path);
// The same into an open device; ReportError, naming `name`, at the first write that fails.
void ExportPdf(const ReportContent& content, QIODevice& device, const QString& name);

// Fills in the next section of a report written section by section; false when there is none.
using NextSection = std::function<bool(Section& section)>;
// The same PDF for a report whose sections come one at a time (`frame` gives the title, page,
// bands and date; its own sections are not written): each section is laid out, painted and
// freed before the next is asked for, so memory does not grow with the number of sections.
// The number of sections written.
std::size_t ExportPdfStream(const ReportContent& frame, const NextSection& next,
                            const QString& path);
// The same into an open device; it stops with ReportError at the section after a failed write.
std::size_t ExportPdfStream(const ReportContent& frame, const NextSection& next, QIODevice& device,
                            const QString& name);
// Paints sections that come one at a time on a device whose page is set and on which
// `painter` is active, a new device page before every page but the first; the number of
// sections painted. ExportPdfStream and printing share it.
std::size_t PaintSections(const ReportContent& frame, const NextSection& next,
                          QPagedPaintDevice& device, QPainter& painter);

// Fills in the next few body items of a long section; false at its end (asked again after
// that, it starts over).
using NextItems = std::function<bool(std::vector<BodyItem>& items)>;
// A report of one long section whose body comes a few items at a time (a roster of every
// student): laid out and painted a page at a time, each page's items freed as soon as it is
// painted, so memory does not grow with the length; when a band shows "{pages}", a first pass
// lays it out only to count them (`next` is then asked through twice). `head`
// gives the section's bands and first items (the title, the column heads), kept for the whole
// run; `frame` the title, page, bands and date. The number of pages painted.
int PaintLongSection(const ReportContent& frame, const Section& head, const NextItems& next,
                     QPagedPaintDevice& device, QPainter& painter);
// Whether PaintLongSection lays the section out twice (a band shows "{pages}"), asking `next`
// through both times.
bool LongSectionCountsPages(const ReportContent& frame, const Section& head);
// The same into a PDF file; throws ReportError when the file cannot be written.
int ExportPdfLong(const ReportContent& frame, const Section& head, const NextItems& next,
                  const QString& path);
// The same into an open device, stopping as ExportPdfStream does.
int ExportPdfLong(const ReportContent& frame, const Section& head, const NextItems& next,
                  QIODevice& device, const QString& name);

}  // namespace ardmark::reports
