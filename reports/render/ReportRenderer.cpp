/*
 * Breaks report content into pages with the font metrics of the target device, paints those pages
 * and writes them as PDF. QtMetrics measures in inches and serves both pagination and painting, so
 * what is drawn matches what was measured; the paint methods turn inches into device units. A
 * report can be laid out whole, pulled in section by section, or pulled in as chunks of one long
 * section, the last two to keep little of it in memory. PDF output runs through PdfFile, which
 * notices failed writes, and output to a path also through WriteWholePdf, which puts the file in
 * place only when it is complete.
 */
#include "reports/render/ReportRenderer.h"
#include "reports/render/ChartPainter.h"
#include "store/Files.h"
#include "store/TextHelpers.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <utility>

namespace ardmark::reports {

namespace {

// lookAlikes points to a list in order of preference that must end in nullptr, since
// ResolveFontFamily walks it until it meets one.
struct Alias {
    const char* name;
    const char* const* lookAlikes;
};

// Windows font names that reports use, with metric-compatible or similar families first.
constexpr const char* kMonospace[] = {
    "Liberation Mono", "Cousine", "DejaVu Sans Mono", "Noto Sans Mono", "Nimbus Mono PS",
    "FreeMono",        nullptr};
constexpr const char* kSans[] = {"Liberation Sans", "Arimo",       "DejaVu Sans",
                                 "Noto Sans",       "Nimbus Sans", nullptr};
constexpr const char* kSerif[] = {"Liberation Serif", "Tinos",        "DejaVu Serif",
                                  "Noto Serif",       "Nimbus Roman", nullptr};
constexpr Alias kAliases[] = {{"Courier New", kMonospace},
                              {"Courier", kMonospace},
                              {"Lucida Console", kMonospace},
                              {"Arial", kSans},
                              {"MS Sans Serif", kSans},
                              {"Tahoma", kSans},
                              {"Verdana", kSans},
                              {"Times New Roman", kSerif},
                              {"Times", kSerif}};

// Rich text names its fonts in HTML; the substitutions make those names resolve the same way.
void InstallSubstitutions(const QString& extra) {
    // The substitution table belongs to the whole application, so an entry made here also affects
    // text outside reports. Installed fonts get none and are used as they are.
    for (const auto& alias : kAliases) {
        QString name = QString::fromLatin1(alias.name);
        if (!QFontDatabase::hasFamily(name))
            QFont::insertSubstitution(name, ResolveFontFamily(alias.name));
    }
    if (!extra.isEmpty() && !QFontDatabase::hasFamily(extra))
        QFont::insertSubstitution(extra, ResolveFontFamily(extra.toStdString()));
}

QString FirstLine(const QString& text) {
    auto end = text.indexOf(QLatin1Char('\n'));
    return end < 0 ? text : text.left(end);
}

}  // namespace

// An installed family wins, then the first installed look-alike. With neither Arial nor Liberation
// Sans installed, "arial" gives "Arimo" if that is present, as the alias names are compared
// without regard to case. A name that is no alias comes back unchanged and is left to Qt's own
// font matching.
QString ResolveFontFamily(const std::string& family) {
    QString name = QString::fromStdString(family);
    if (QFontDatabase::hasFamily(name)) return name;
    for (const auto& alias : kAliases) {
        if (name.compare(QString::fromLatin1(alias.name), Qt::CaseInsensitive) != 0) continue;
        for (auto it = alias.lookAlikes; *it; ++it)
            if (QFontDatabase::hasFamily(QString::fromLatin1(*it))) return QString::fromLatin1(*it);
        // The list's address tells which system font to fall back on, so a second fixed-width list
        // would need its own test here to keep columns aligned.
        if (alias.lookAlikes == kMonospace)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }
    return name;
}

void ApplyPageSetup(const PageSetup& page, QPagedPaintDevice& device) {
    auto orientation =
        page.orientation == Orientation::Portrait ? QPageLayout::Portrait : QPageLayout::Landscape;
    QMarginsF margins(page.margins.left, page.margins.top, page.margins.right, page.margins.bottom);
    // The paper is Letter whatever the report; the page setup supplies the orientation and the
    // margins.
    QPageLayout layout(QPageSize(QPageSize::Letter), orientation, margins, QPageLayout::Inch);
    if (device.setPageLayout(layout)) return;
    // A printer refuses margins below its own; it then keeps its minimum and the renderer
    // shifts the painting so the report's margins still hold.
    device.setPageSize(QPageSize(QPageSize::Letter));
    device.setPageOrientation(orientation);
    device.setPageMargins(margins, QPageLayout::Inch);
}

// Measures in inches with the device's font metrics; rich blocks keep their documents so
// painting uses exactly the layout that was measured.
class ReportRenderer::QtMetrics final : public Metrics {
public:
    QtMetrics(const ReportContent& content, QPagedPaintDevice& device)
        : m_page(content.page),
          m_device(device),
          m_dpiX(device.logicalDpiX()),
          m_dpiY(device.logicalDpiY()) {
        // The substitutions have to be in place before Document lays out any HTML, or its named
        // fonts would resolve differently from those of plain rows.
        InstallSubstitutions(QString::fromStdString(content.page.fontFamily));
        m_defaultFont = MakeFont(m_page.fontFamily, m_page.fontSize, false, false, false);
    }

    double DpiX() const { return m_dpiX; }
    double DpiY() const { return m_dpiY; }

    // A span without a family or with size 0 takes the page's. PaintPlacedChart relies on this by
    // setting nothing but the size.
    QFont Font(const Span& span) const {
        return MakeFont(span.fontFamily.empty() ? m_page.fontFamily : span.fontFamily,
                        span.fontSize > 0 ? span.fontSize : m_page.fontSize, span.bold, span.italic,
                        span.underline);
    }

    // Bound to the device, so widths come in its own units; metrics for the screen would break
    // lines at other places than the printer or PDF needs.
    QFontMetricsF FontMetrics(const QFont& font) const { return QFontMetricsF(font, &m_device); }

    double UsableHeight() const override {
        return m_page.Height() - m_page.margins.top - m_page.margins.bottom;
    }

    double DefaultRowHeight() const override {
        return FontMetrics(m_defaultFont).lineSpacing() / m_dpiY;
    }

    // The tallest font on the line sets the height, and a line without spans still takes up a
    // default row, so blank lines keep their space.
    double RowHeight(const Line& line) const override {
        if (line.spans.empty()) return DefaultRowHeight();
        double height = 0;
        for (const auto& span : line.spans)
            height = std::max(height, FontMetrics(Font(span)).lineSpacing());
        return height / m_dpiY;
    }

    std::vector<std::string> SpanRows(const Span& span, double width) const override {
        QString text = QString::fromStdString(span.text);
        QFont font = Font(span);
        double widthPx = width * m_dpiX;
        // A cut span gives exactly one row, possibly empty. A wrapped one gives at least one row
        // for each paragraph, so "a\n\nb" in a wide column becomes "a", an empty row and "b".
        if (span.overflow == Overflow::Cut)
            return {Cut(FirstLine(text), font, widthPx).toStdString()};
        std::vector<std::string> rows;
        for (const auto& paragraph : text.split(QLatin1Char('\n'))) {
            // Without a positive width there is nothing to wrap to, so the paragraph stays whole
            // in one row.
            if (widthPx <= 0 || paragraph.isEmpty()) {
                rows.push_back(paragraph.toStdString());
                continue;
            }
            QTextLayout layout(paragraph, font, &m_device);
            QTextOption option;
            // A word wider than the column is broken inside, where plain word wrapping would let
            // it run into the next column.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(widthPx);
                QString row = paragraph.mid(line.textStart(), line.textLength());
                // The space at a wrap point stays with the row it ends. PaintRow aligns by the
                // measured width of the text, so a space left here would shift right-aligned and
                // centred rows to the left.
                while (!row.isEmpty() && row.back().isSpace())
                    row.chop(1);
                rows.push_back(row.toStdString());
            }
            layout.endLayout();
        }
        return rows;
    }

    double ChartHeight(const Chart& chart) const override { return chart.height; }

    std::vector<double> RichLineBottoms(const RichBlock& block, double width) const override {
        QTextDocument& doc = Document(block, width);
        std::vector<double> bottoms;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            double top = doc.documentLayout()->blockBoundingRect(b).top();
            QTextLayout* layout = b.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                QTextLine line = layout->lineAt(i);
                bottoms.push_back((top + line.y() + line.height()) / m_dpiY);
            }
        }
        // Text blocks come in document order, which is not order of height: the cells of a table
        // row stand side by side and can repeat the same bottoms. Sorting and removing repeats
        // leaves a rising list of places to break at.
        std::sort(bottoms.begin(), bottoms.end());
        bottoms.erase(std::unique(bottoms.begin(), bottoms.end()), bottoms.end());
        // Space below the last line belongs to the block too: line bottoms at 0.2 and 0.4 in a
        // document 0.5 high become 0.2 and 0.5.
        if (!bottoms.empty())
            bottoms.back() = std::max(bottoms.back(), doc.size().height() / m_dpiY);
        return bottoms;
    }

    // Blocks of the same text at the same width share one document, so the text blocks every
    // letter repeats are laid out once. The documents used longest ago go when more than
    // kKeptDocuments are held; one asked for again is made again, the same.
    QTextDocument& Document(const RichBlock& block, double width) const {
        // The key is the full HTML and the exact width, so painting finds the measured document
        // only if it asks with the very same width. The returned reference is good until a later
        // call drops that document, so callers use it at once and do not keep it.
        auto key = std::make_pair(block.html, width);
        auto found = m_documents.find(key);
        if (found != m_documents.end()) {
            found->second.lastUse = ++m_uses;
            return *found->second.document;
        }
        // Room is made before the new document is added, so the count stays within the limit. The
        // counter m_uses grows with each request, which makes the smallest lastUse the oldest.
        if (m_documents.size() >= kKeptDocuments) {
            auto oldest = std::min_element(
                m_documents.begin(), m_documents.end(),
                [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
            m_documents.erase(oldest);
        }
        auto doc = std::make_unique<QTextDocument>();
        // Without the margin, positions in the document start at the block's own corner. The paint
        // device makes the layout use the device's resolution, which the text width in pixels
        // below assumes.
        doc->setDocumentMargin(0);
        doc->setDefaultFont(m_defaultFont);
        doc->documentLayout()->setPaintDevice(&m_device);
        doc->setHtml(QString::fromStdString(block.html));
        doc->setTextWidth(width * m_dpiX);
        auto& kept = m_documents[key];
        kept = {std::move(doc), ++m_uses};
        return *kept.document;
    }

private:
    QFont MakeFont(const std::string& family, double size, bool bold, bool italic,
                   bool underline) const {
        // Looking up installed fonts for every span would be slow, so each family is resolved once
        // and remembered under the name the report uses.
        auto& resolved = m_families[family];
        if (resolved.isEmpty()) resolved = ResolveFontFamily(family);
        QFont font(resolved);
        font.setPointSizeF(size);
        font.setBold(bold);
        font.setItalic(italic);
        font.setUnderline(underline);
        return font;
    }

    // The longest start of the text, at a character boundary, that fits the width.
    QString Cut(const QString& text, const QFont& font, double widthPx) const {
        QFontMetricsF metrics = FontMetrics(font);
        if (metrics.horizontalAdvance(text) <= widthPx) return text;
        // Holds the end of each grapheme, so a letter and its combining accent are kept or dropped
        // together. The binary search below relies on longer starts being no narrower: at 6 units
        // a character, a width of 20 keeps three. If not even the first fits, the result is empty.
        std::vector<qsizetype> ends;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (auto pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary())
            ends.push_back(pos);
        auto fits = std::partition_point(ends.begin(), ends.end(), [&](qsizetype end) {
            return metrics.horizontalAdvance(text.left(end)) <= widthPx;
        });
        return fits == ends.begin() ? QString() : text.left(*(fits - 1));
    }

    // Refers to the page of the content given to the constructor, which therefore has to outlive
    // the metrics, even after LayOut has switched to other content.
    const PageSetup& m_page;
    QPagedPaintDevice& m_device;
    double m_dpiX;
    double m_dpiY;
    QFont m_defaultFont;
    // This cache and the one for documents are mutable because the measuring methods that fill
    // them are const.
    mutable std::map<std::string, QString> m_families;
    struct KeptDocument {
        std::unique_ptr<QTextDocument> document;
        std::uint64_t lastUse = 0;
    };
    static constexpr std::size_t kKeptDocuments = 64;
    mutable std::map<std::pair<std::string, double>, KeptDocument> m_documents;
    mutable std::uint64_t m_uses = 0;
};

// The content is kept by pointer and read again while painting, so it must outlive the renderer or
// be replaced through LayOut. The metrics come first because pagination measures with them.
ReportRenderer::ReportRenderer(const ReportContent& content, QPagedPaintDevice& device)
    : m_content(&content),
      m_device(device),
      m_metrics(std::make_unique<QtMetrics>(content, device)) {
    m_pages = Paginate(content, *m_metrics);
}

// Keeps the metrics, and with them the resolved fonts and laid-out documents. They still use the
// page setup of the first content, so the new content must have the same one.
void ReportRenderer::LayOut(const ReportContent& content) {
    m_content = &content;
    m_pages = Paginate(content, *m_metrics);
}

// Defined here because deleting the metrics needs the complete QtMetrics type.
ReportRenderer::~ReportRenderer() = default;

// An index out of range throws std::out_of_range; a negative one turns into a huge number and does
// so too.
void ReportRenderer::PaintPage(QPainter& painter, int index) const {
    PaintPage(painter, m_pages.at(static_cast<std::size_t>(index)));
}

const Metrics& ReportRenderer::LayoutMetrics() const {
    return *m_metrics;
}

void ReportRenderer::PaintPage(QPainter& painter, const LaidOutPage& page) const {
    painter.save();
    // The painter starts at the device's margins, which a printer may have enlarged.
    QMarginsF actual = m_device.pageLayout().margins(QPageLayout::Inch);
    painter.translate((m_content->page.margins.left - actual.left()) * m_metrics->DpiX(),
                      (m_content->page.margins.top - actual.top()) * m_metrics->DpiY());
    for (const auto& row : page.header)
        PaintRow(painter, row);
    for (const auto& item : page.body) {
        // The last branch takes whatever is neither row nor chart to be a rich block; std::get
        // would throw for a new kind of item without a branch of its own.
        if (const auto* row = std::get_if<PlacedRow>(&item))
            PaintRow(painter, *row);
        else if (const auto* chart = std::get_if<PlacedChart>(&item))
            PaintPlacedChart(painter, *chart);
        else
            PaintRich(painter, std::get<PlacedRich>(item));
    }
    for (const auto& row : page.footer)
        PaintRow(painter, row);
    painter.restore();
}

void ReportRenderer::PaintAll(QPainter& painter,
                              const std::function<void(int done, int pages)>& progress) const {
    for (int i = 0; i < PageCount(); ++i) {
        // The device already has its first page open when painting starts, so a new page is asked
        // for between pages and not before the first.
        if (i > 0) m_device.newPage();
        PaintPage(painter, i);
        if (progress) progress(i + 1, PageCount());
    }
}

void ReportRenderer::PaintRow(QPainter& painter, const PlacedRow& row) const {
    const auto& spans = row.line->spans;
    double ascent = 0;
    for (const auto& span : spans)
        ascent = std::max(ascent, m_metrics->FontMetrics(m_metrics->Font(span)).ascent());
    // All spans share the baseline of the tallest ascent, so small and large text on one row stand
    // on the same line.
    double baseline = row.y * m_metrics->DpiY() + ascent;
    for (std::size_t i = 0; i < spans.size() && i < row.texts.size(); ++i) {
        const Span& span = spans[i];
        // Tested before the check for empty text, as a rule is drawn whether or not it carries
        // any.
        if (span.rule) {
            double left = (span.x - m_content->page.margins.left) * m_metrics->DpiX();
            double width = SpanWidth(span, m_content->page) * m_metrics->DpiX();
            double y = (row.y + row.height / 2) * m_metrics->DpiY();
            painter.save();
            painter.setPen(QPen(Qt::black, m_metrics->DpiY() / 96.0));
            painter.drawLine(QPointF(left, y), QPointF(left + width, y));
            painter.restore();
            continue;
        }
        if (row.texts[i].empty()) continue;
        // Control characters are replaced before measuring, so the advance used for alignment
        // belongs to the text that is really drawn.
        QString text = QString::fromStdString(store::ReplaceControls(row.texts[i]));
        QFont font = m_metrics->Font(span);
        double left = (span.x - m_content->page.margins.left) * m_metrics->DpiX();
        double width = SpanWidth(span, m_content->page) * m_metrics->DpiX();
        double advance = m_metrics->FontMetrics(font).horizontalAdvance(text);
        // In a span 200 units wide, text of 150 moves right by 50 when right-aligned and by 25
        // when centred.
        if (span.align == Align::Right) left += width - advance;
        if (span.align == Align::Center) left += (width - advance) / 2;
        painter.setFont(font);
        painter.drawText(QPointF(left, baseline), text);
    }
}

void ReportRenderer::PaintPlacedChart(QPainter& painter, const PlacedChart& placed) const {
    const Chart& chart = *placed.chart;
    QRectF area(
        (chart.x - m_content->page.margins.left) * m_metrics->DpiX(), placed.y * m_metrics->DpiY(),
        ChartWidth(chart, m_content->page) * m_metrics->DpiX(), placed.height * m_metrics->DpiY());
    Span label;
    label.fontSize = 8;
    PaintChart(painter, chart, area, m_metrics->Font(label), m_metrics->DpiY());
}

void ReportRenderer::PaintRich(QPainter& painter, const PlacedRich& rich) const {
    const RichBlock& block = *rich.block;
    QTextDocument& doc = m_metrics->Document(block, RichWidth(block, m_content->page));
    auto* layout = doc.documentLayout();
    double from = rich.from * m_metrics->DpiY();
    double to = rich.to * m_metrics->DpiY();
    painter.save();
    // Moves the document up so that the top of the slice lands at the row's place. At 100 dpi a
    // slice from 3 to 5 inches placed at 0 is shifted by -300, and its lines at 300 to 500 appear
    // at 0 to 200.
    painter.translate((block.x - m_content->page.margins.left) * m_metrics->DpiX(),
                      rich.y * m_metrics->DpiY() - from);
    // Qt also draws the last line above a clip rectangle (clipped away, yet still text in a
    // PDF), so the paragraph that crosses the top of this slice is hidden from it and only
    // its own lines are drawn here.
    constexpr double kHair = 1;  // device pixels: slices end exactly on line boundaries
    std::vector<QTextBlock> crossing;
    // A slice that starts at the top of the document has no paragraph crossing its start, so the
    // loop does not run for it.
    for (QTextBlock b = doc.begin(); from > 0 && b.isValid(); b = b.next()) {
        QRectF r = layout->blockBoundingRect(b);
        if (b.isVisible() && r.top() < from - kHair && r.bottom() > from + kHair) {
            crossing.push_back(b);
            b.setVisible(false);
        }
    }
    // Pulled in by one pixel at both ends, so rounding does not bring in a neighbouring line that
    // merely touches the slice.
    doc.drawContents(&painter, QRectF(0, from + kHair, doc.textWidth(), to - from - 2 * kHair));
    painter.setClipRect(QRectF(0, from, doc.textWidth(), to - from));
    // Lines drawn by hand take the painter's pen where the text sets no colour, so it gets the
    // palette's text colour, as the rest of the document does.
    painter.setPen(QPalette().color(QPalette::Text));
    for (auto& b : crossing) {
        // Made visible before its rectangle is asked for, as Qt gives an empty one for a hidden
        // block. The document is also shared through the cache, so a paragraph left hidden would
        // be absent from later slices.
        b.setVisible(true);
        QPointF origin = layout->blockBoundingRect(b).topLeft();
        for (int i = 0; i < b.layout()->lineCount(); ++i) {
            QTextLine line = b.layout()->lineAt(i);
            double top = origin.y() + line.y();
            // Takes whole lines inside the slice: from 300 to 500, a line at 300 to 320 is drawn
            // and one at 280 to 300 is left to the slice before.
            if (top >= from - kHair && top + line.height() <= to + kHair)
                line.draw(&painter, origin);
        }
    }
    painter.restore();
}

namespace {

[[noreturn]] void ThrowPdfFailure(const QString& name, const QString& why) {
    if (why.isEmpty())
        throw ReportError(fmt::format("Cannot write the PDF file {}", name.toStdString()));
    throw ReportError(
        fmt::format("Cannot write the PDF file {}: {}", name.toStdString(), why.toStdString()));
}

// Passes writes on to a device and remembers the first that fails: QPdfWriter goes on past a
// failed write and ends as if all were well, so a full disk would leave a cut file unseen.
class CheckedWrites final : public QIODevice {
public:
    explicit CheckedWrites(QIODevice& target) : m_target(target) {
        // Unbuffered, so each write reaches writeData at once and none waits in this object after
        // the check for failures.
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    const QString& Failure() const { return m_failure; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        // After the first failure nothing more goes to the target, which keeps the first reason. A
        // short write counts as a failure too.
        if (!m_failure.isEmpty()) return -1;
        if (m_target.write(data, length) == length) return length;
        m_failure = m_target.errorString();
        // An empty m_failure means that all went well, so a failure without a reason still needs
        // some text.
        if (m_failure.isEmpty()) m_failure = QStringLiteral("the write failed");
        return -1;
    }

private:
    QIODevice& m_target;
    QString m_failure;
};

// A PDF being written to a device, with its painter active.
class PdfFile {
public:
    PdfFile(const ReportContent& frame, QIODevice& device, QString name)
        : m_checked(device), m_writer(&m_checked), m_name(std::move(name)) {
        m_writer.setTitle(QString::fromStdString(frame.title));
        m_writer.setCreator(QStringLiteral("Ardmark"));
        // The page setup has to come before begin, which opens the first page with the layout set
        // at that moment.
        ApplyPageSetup(frame.page, m_writer);
        if (!m_painter.begin(&m_writer)) Fail(device.errorString());
    }
    // Ends the file; throws when any write failed.
    void Finish() {
        // Ending the painter writes the rest of the PDF, so failures are looked for afterwards. A
        // failed write is reported first because it carries a reason.
        bool ended = m_painter.end();
        ThrowIfFailed();
        if (!ended) Fail({});
    }
    // Called between sections, so a long report stops at the first failed write.
    void ThrowIfFailed() const {
        if (!m_checked.Failure().isEmpty()) Fail(m_checked.Failure());
    }
    QPdfWriter& Writer() { return m_writer; }
    QPainter& Painter() { return m_painter; }

private:
    [[noreturn]] void Fail(const QString& why) const { ThrowPdfFailure(m_name, why); }

    // The order of these members matters: the writer writes to m_checked and the painter paints on
    // the writer. They are destroyed in reverse, so when an exception ends the export each still
    // has its target.
    CheckedWrites m_checked;
    QPdfWriter m_writer;
    QPainter m_painter;
    QString m_name;
};

}  // namespace

void WriteWholePdf(const QString& path, const std::function<void(QIODevice& device)>& write) {
    // The data goes to a temporary file that replaces the one at path on commit, so an earlier PDF
    // there survives a failed export.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) ThrowPdfFailure(path, file.errorString());
    write(file);  // an exception leaves the file uncommitted: QSaveFile removes it
    // The last writes are flushed here, while the file can still say why they failed
    // (committing forgets it).
    if (!file.flush() || !file.commit()) ThrowPdfFailure(path, file.errorString());
    store::SettleOutsideFile(path.toStdString());
}

void ExportPdf(const ReportContent& content, QIODevice& device, const QString& name) {
    PdfFile pdf(content, device, name);
    // Built on the writer after PdfFile has set up its page, so the layout uses the resolution and
    // margins the pages are painted with.
    ReportRenderer renderer(content, pdf.Writer());
    renderer.PaintAll(pdf.Painter());
    pdf.Finish();
}

void ExportPdf(const ReportContent& content, const QString& path) {
    WriteWholePdf(path, [&](QIODevice& device) { ExportPdf(content, device, path); });
}

std::size_t ExportPdfStream(const ReportContent& frame, const NextSection& next, QIODevice& device,
                            const QString& name) {
    PdfFile pdf(frame, device, name);
    std::size_t sections = PaintSections(
        frame,
        [&](Section& section) {
            // Checked before the next section is made, which may be costly; a failure in the last
            // section is caught by Finish.
            pdf.ThrowIfFailed();
            return next(section);
        },
        pdf.Writer(), pdf.Painter());
    pdf.Finish();
    return sections;
}

std::size_t ExportPdfStream(const ReportContent& frame, const NextSection& next,
                            const QString& path) {
    std::size_t sections = 0;
    WriteWholePdf(
        path, [&](QIODevice& device) { sections = ExportPdfStream(frame, next, device, path); });
    return sections;
}

std::size_t PaintSections(const ReportContent& frame, const NextSection& next,
                          QPagedPaintDevice& device, QPainter& painter) {
    // One section at a time: laid out, painted and freed before the next is made.
    ReportContent piece;
    // Copies what the sections share. Any sections in the frame itself are not painted, only those
    // that next supplies.
    piece.title = frame.title;
    piece.page = frame.page;
    piece.header = frame.header;
    piece.footer = frame.footer;
    piece.date = frame.date;
    ReportRenderer renderer(piece, device);
    std::size_t sections = 0;
    // Spans all the sections, so each begins on a new page but the first uses the one already
    // open: sections of 2 and 3 pages call newPage four times.
    bool first = true;
    Section section;
    while (next(section)) {
        // The previous section goes only now, with its pages painted. LayOut must follow before
        // any painting, as the renderer's pages still refer to the old content.
        piece.sections.clear();
        piece.sections.push_back(std::move(section));
        // Leaves next an empty section to fill instead of the remains of the one moved away.
        section = Section();
        renderer.LayOut(piece);
        for (int i = 0; i < renderer.PageCount(); ++i) {
            if (!first) device.newPage();
            first = false;
            renderer.PaintPage(painter, i);
        }
        ++sections;
    }
    return sections;
}

bool LongSectionCountsPages(const ReportContent& frame, const Section& head) {
    // The page count is worth a first pass only when a band shows it.
    auto counts = [](const Band& band) {
        return std::any_of(band.lines.begin(), band.lines.end(), [](const Line& line) {
            return std::any_of(line.spans.begin(), line.spans.end(), [](const Span& span) {
                return span.text.find("{pages}") != std::string::npos;
            });
        });
    };
    // A section's own header or footer takes the place of the frame's, so the frame's is searched
    // only where the section has none.
    return counts(head.header ? *head.header : frame.header) ||
           counts(head.footer ? *head.footer : frame.footer);
}

int PaintLongSection(const ReportContent& frame, const Section& head, const NextItems& next,
                     QPagedPaintDevice& device, QPainter& painter) {
    // Built on the frame for its metrics and for PaintPage; the pages of the long section come
    // from the stream below. When the pages are counted first, next is run through twice, so after
    // returning false it must start again from the first item.
    ReportRenderer renderer(frame, device);
    // The items of each chunk live until the last page that may hold them is handed out.
    struct Chunk {
        std::vector<BodyItem> items;
        int lastPage = std::numeric_limits<int>::max();  // still being placed
    };
    // Adding at the back and removing at the front of a deque leaves the other chunks where they
    // are, so the pages being built can go on referring to their items.
    std::deque<Chunk> kept;
    auto pass = [&](int pages, const std::function<void(LaidOutPage&)>& paint) {
        kept.clear();
        SectionStream stream(frame, head, renderer.LayoutMetrics(), pages, [&](LaidOutPage& page) {
            paint(page);
            // A chunk whose last page is 7 is freed once page 7 has been painted. The chunk still
            // being added has the highest possible number, so pages finished in the middle of it
            // do not free it.
            while (!kept.empty() && kept.front().lastPage <= page.page)
                kept.pop_front();
        });
        for (const auto& item : head.body)
            stream.Add(item);
        std::vector<BodyItem> items;
        while (next(items)) {
            kept.push_back({std::move(items)});
            items.clear();
            for (const auto& item : kept.back().items)
                stream.Add(item);
            // Set after all the chunk's items are added, when the page then open is the last one
            // that can hold any of them.
            kept.back().lastPage = stream.CurrentPage();
        }
        int count = stream.Finish();
        // Waits for Finish, since pages handed out there may still refer to the last chunks.
        kept.clear();
        return count;
    };
    // The counting pass lays everything out and paints nothing. Where no band shows the count, 0
    // is passed on in its place and the items are read just once.
    int pages = LongSectionCountsPages(frame, head) ? pass(0, [](LaidOutPage&) {}) : 0;
    bool first = true;
    return pass(pages, [&](LaidOutPage& page) {
        if (!first) device.newPage();
        first = false;
        renderer.PaintPage(painter, page);
    });
}

int ExportPdfLong(const ReportContent& frame, const Section& head, const NextItems& next,
                  QIODevice& device, const QString& name) {
    PdfFile pdf(frame, device, name);
    int pages = PaintLongSection(
        frame, head,
        [&](std::vector<BodyItem>& items) {
            // Stops a long export at the next chunk after a failed write. In the counting pass the
            // check finds nothing new, as no page is painted then.
            pdf.ThrowIfFailed();
            return next(items);
        },
        pdf.Writer(), pdf.Painter());
    pdf.Finish();
    return pages;
}

int ExportPdfLong(const ReportContent& frame, const Section& head, const NextItems& next,
                  const QString& path) {
    int pages = 0;
    WriteWholePdf(
        path, [&](QIODevice& device) { pages = ExportPdfLong(frame, head, next, device, path); });
    // Reached only when the file has been committed; a failure leaves by exception, so a returned
    // count means a complete PDF.
    return pages;
}

}  // namespace ardmark::reports
