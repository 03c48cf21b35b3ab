/*
 * Everything is laid out in page points and multiplied by one scale, so the raster image and the
 * PDF share a single painting routine. PaintSheet draws the black marks first, then the title,
 * then walks fields, blocks and bubble groups in step. RenderSheet and WriteSheetPdf only prepare
 * a surface whose size agrees with the scale they pass.
 */
#include "scanserver/SheetPainter.h"

#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>
#include <map>

namespace ardmark::scanserver {

namespace {

// Bubbles and their characters print in a mid grey, so a pencil mark stands out against them;
// timing and corner marks print black, as the reader looks for them.
const QColor kBubbleInk(120, 120, 120);
const QColor kLetterInk(150, 150, 150);

// Takes a centre and size in points and gives painter units: a 6 point square at (100, 50) with
// scale 2 starts at (194, 94) and is 12 wide.
QRectF Around(SheetPoint c, double w, double h, double scale) {
    return {(c.x - w / 2) * scale, (c.y - h / 2) * scale, w * scale, h * scale};
}

QFont SheetFont(double points, double scale, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // Sized in pixels so the text follows `scale` and not the device's own resolution; at least 1,
    // as Qt refuses a pixel size of zero.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * scale))));
    f.setBold(bold);
    return f;
}

}  // namespace

void PaintSheet(QPainter& p, const SheetDefinition& def, double scale) {
    if (!def.geometry) return;
    const SheetGeometry& g = *def.geometry;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // Without a pen the squares keep their exact size; an outline would widen them.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (const auto& c : CornerCentres(g))
        p.drawRect(Around(c, g.cornerSize, g.cornerSize, scale));
    auto identity = IdentityBits(def.application);
    auto identityAt = IdentityCentres(g);
    for (std::size_t k = 0; k < identity.size(); ++k)
        if (identity[k]) p.drawRect(Around(identityAt[k], kIdentitySide, kIdentitySide, scale));
    // The height comes from the same GridPoint call as the bubble rows, which keeps each mark
    // level with its row.
    for (int r = 0; r < g.rows; ++r) {
        SheetPoint c{g.timingX, GridPoint(g, r, 0).y};
        p.drawRect(Around(c, g.timingWidth, g.timingHeight, scale));
    }

    p.setPen(Qt::black);
    p.setFont(SheetFont(12, scale, true));
    SheetPoint titleAt = GridPoint(g, 0, 0);
    p.drawText(
        QPointF(titleAt.x * scale, (titleAt.y + 4) * scale),
        QString::fromStdString(def.title) +
            QStringLiteral("  answer sheet  %1").arg(def.application, 3, 10, QLatin1Char('0')));

    QPen bubblePen(kBubbleInk);
    bubblePen.setWidthF(0.6 * scale);
    QFont letterFont = SheetFont(g.bubbleHeight * 0.75, scale);
    QFont captionFont = SheetFont(6, scale, true);
    QFont numberFont = SheetFont(6, scale);
    auto groups = SheetGroups(def);
    // Runs on through all fields and blocks and is never reset, so fields and groups must come in
    // the same order.
    std::size_t next = 0;
    for (const auto& f : def.fields) {
        int offset = f.start - 1;
        bool first = true;
        for (const auto& k : f.blocks) {
            // A field starting at position 5 with a block of 3 positions of width 1 has offset 4
            // and end 7: it takes the groups at 4, 5 and 6, and the next block begins at 7.
            int end = offset + k.positions * k.width;
            for (; next < groups.size() && groups[next].offset < end; ++next) {
                const SheetGroup& group = groups[next];
                const SheetCell& head = group.cells.front();
                // Cleared after the field's first group, so a field of several blocks gets one
                // caption, a grid row above its first bubble.
                if (first) {
                    p.setPen(Qt::black);
                    p.setFont(captionFont);
                    SheetPoint at = GridPoint(g, head.gridRow - 1, head.gridColumn - 0.5);
                    p.drawText(QPointF(at.x * scale, (at.y + 2) * scale),
                               QString::fromStdString(f.caption.empty() ? f.name : f.caption));
                    first = false;
                }
                if (k.across) {
                    p.setPen(Qt::black);
                    p.setFont(numberFont);
                    // Counted from the record offset, so numbering carries on where a block wraps:
                    // with width 4, a group 8 characters into the block is number 1 + 8 / 4 = 3.
                    int number = k.firstNumber + (group.offset - offset) / k.width;
                    SheetPoint at = GridPoint(g, head.gridRow, head.gridColumn - 1);
                    p.drawText(Around(at, g.columnPitch, g.rowPitch, scale),
                               Qt::AlignRight | Qt::AlignVCenter, QString::number(number));
                }
                for (const auto& c : group.cells) {
                    p.setPen(bubblePen);
                    p.setBrush(Qt::NoBrush);
                    QRectF r = Around(c.centre, g.bubbleWidth, g.bubbleHeight, scale);
                    p.drawEllipse(r);
                    p.setPen(kLetterInk);
                    // A text of one byte fits inside the bubble; anything else is written to its
                    // right in the small font.
                    if (c.text.size() == 1) {
                        p.setFont(letterFont);
                        p.drawText(r, Qt::AlignCenter, QString::fromStdString(c.text));
                    } else {
                        p.setFont(numberFont);
                        p.drawText(QPointF(r.right() + 2 * scale, r.bottom() - 1 * scale),
                                   QString::fromStdString(c.text));
                    }
                }
            }
            offset = end;
        }
    }
    p.restore();
}

QImage RenderSheet(const SheetDefinition& def, int dpi) {
    if (!def.geometry) return {};
    double scale = dpi / 72.0;
    // US Letter at 200 dpi gives 1700 by 2200 pixels.
    QImage image(static_cast<int>(std::lround(def.geometry->pageWidth * scale)),
                 static_cast<int>(std::lround(def.geometry->pageHeight * scale)),
                 QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter p(&image);
    PaintSheet(p, def, scale);
    // Painting must end before the image is handed back.
    p.end();
    return image;
}

bool WriteSheetPdf(const SheetDefinition& def, const std::filesystem::path& file,
                   std::string* error) {
    if (!def.geometry) {
        if (error) *error = "the sheet definition has no page geometry";
        return false;
    }
    QString name = QString::fromStdString(file.string());
    {
        // Tests that the file can be written before the PDF is set up. Opening it empties an
        // existing file, and the scope closes it again before painting starts.
        QFile probe(name);
        if (!probe.open(QIODevice::WriteOnly)) {
            if (error) *error = "cannot write " + file.string();
            return false;
        }
    }
    QPdfWriter pdf(name);
    pdf.setResolution(600);
    pdf.setTitle(QString::fromStdString(def.title));
    pdf.setCreator(QStringLiteral("Ardmark"));
    // Exact matching keeps Qt from swapping in a standard size close to this one, and zero margins
    // put the painter's origin at the page corner, where the sheet's coordinates start.
    pdf.setPageSize(QPageSize(QSizeF(def.geometry->pageWidth, def.geometry->pageHeight),
                              QPageSize::Point, QString(), QPageSize::ExactMatch));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p;
    if (!p.begin(&pdf)) {
        if (error) *error = "cannot write " + file.string();
        return false;
    }
    // Must agree with the resolution set above: 612 points become 5100 units.
    PaintSheet(p, def, 600.0 / 72.0);
    p.end();
    return true;
}

}  // namespace ardmark::scanserver
