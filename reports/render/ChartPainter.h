#pragma once

#include <QFont>
#include <QRectF>

#include "reports/Report.h"

class QPainter;

namespace ardmark::reports {

// Draws a chart into `area` (device pixels) with `font` for its labels; `dpi` gives the pen
// widths and spacing of the device.
void PaintChart(QPainter& painter, const Chart& chart, const QRectF& area, const QFont& font,
                double dpi);

}  // namespace ardmark::reports
