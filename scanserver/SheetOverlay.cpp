/*
 * Marks travel as text and end up as coloured outlines: ParseMarks turns the string into boxes
 * measured in shares of the image, and DrawMarks multiplies them by the pixel size. The same marks
 * therefore fit a copy of the sheet at whatever resolution. No state is kept between the two.
 */
#include "scanserver/SheetOverlay.h"

#include <QPainter>
#include <QPen>

#include <cstdlib>
#include <sstream>

namespace ardmark::scanserver {

std::vector<MarkBox> ParseMarks(const std::string& marks) {
    std::vector<MarkBox> boxes;
    std::istringstream in(marks);
    for (std::string entry; std::getline(in, entry, ';');) {
        if (entry.size() < 3 || entry[1] != ',') continue;
        MarkBox b;
        b.kind = entry[0];
        if (b.kind != 'C' && b.kind != 'D' && b.kind != 'X' && b.kind != 'F') continue;
        double v[4];
        const char* p = entry.c_str() + 2;
        bool ok = true;
        // Each number must end at a comma and the fourth at the end of the entry, so
        // "C,0.1,0.2,0.05,0.02" reads while a missing or fifth value drops the entry.
        for (int i = 0; i < 4 && ok; ++i) {
            char* end = nullptr;
            v[i] = std::strtod(p, &end);
            ok = end != p && (i == 3 ? *end == '\0' : *end == ',');
            p = end + (i < 3 ? 1 : 0);
        }
        if (!ok) continue;
        b.x = v[0], b.y = v[1], b.w = v[2], b.h = v[3];
        if (b.w <= 0 || b.h <= 0 || b.w > 1 || b.h > 1) continue;
        boxes.push_back(b);
    }
    return boxes;
}

QImage DrawMarks(const QImage& image, const std::vector<MarkBox>& marks) {
    // Converted to colour first, since a grey image could not show the marks' colours.
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = out.width(), H = out.height();
    // An image 2500 pixels wide gets lines of 5; below 750 the minimum of 1.5 holds.
    double line = std::max(1.5, W / 500);
    for (const auto& m : marks) {
        QColor colour;
        switch (m.kind) {
            case 'C':
                colour = QColor(0x2e, 0x9d, 0x3a);  // counted: green
                break;
            case 'D':
                colour = QColor(0xf0, 0x8c, 0x00);  // doubtful: orange
                break;
            case 'X':
                colour = QColor(0xd6, 0x28, 0x28);  // two marks: red
                break;
            default:
                colour = QColor(0x1c, 0x64, 0xf2);  // the field in doubt: blue
                break;
        }
        QPen pen(colour, m.kind == 'F' ? line : line * 1.4);
        if (m.kind == 'F') pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QRectF r(m.x * W, m.y * H, m.w * W, m.h * H);
        // Ellipses are widened by one line width on each side, which keeps the ring off the mark
        // it surrounds.
        if (m.kind == 'F')
            p.drawRect(r);
        else
            p.drawEllipse(r.adjusted(-line, -line, line, line));
    }
    return out;
}

}  // namespace ardmark::scanserver
