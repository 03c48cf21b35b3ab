/*
 * Paints a histogram or a scatter chart, with its title, axes and grid, into a rectangle of a
 * paint device. PaintChart builds a Plot for the chart, which sets aside margins measured from the
 * font and then draws by the chart's kind. Both kinds begin with Frame, which stores the data
 * ranges that X and Y use to turn values into device positions, so nothing may be mapped before it
 * has run.
 */
#include "reports/render/ChartPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ardmark::reports {

namespace {

// A step of 1, 2 or 5 times a power of ten that cuts the range into at most `most` parts.
double NiceStep(double range, int most) {
    if (range <= 0) return 1;
    // A range of 7 in at most 5 parts gives raw 1.4 and power 1, so 2 is the first candidate large
    // enough. The small tolerance lets a raw step of 20 match 20 despite rounding.
    double raw = range / most;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw - 1e-12) return m * power;
    return 10 * power;
}

QString Number(double v, double step) {
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 gives 1, a step of 0.01
    // gives 2. Taking off 1e-9 before rounding up keeps an inexact logarithm from asking for one
    // more.
    int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    // Repeated adding can leave the tick at zero slightly off, which could print as -0.0; a value
    // below a millionth of the step is written as 0.
    return QString::number(std::abs(v) < step / 1e6 ? 0.0 : v, 'f', decimals);
}

class Plot {
public:
    Plot(QPainter& painter, const Chart& chart, const QRectF& area, const QFont& font, double dpi)
        : m_painter(painter), m_chart(chart), m_font(font), m_dpi(dpi) {
        QFontMetricsF fm(font, painter.device());
        m_line = fm.lineSpacing();
        // Room for the title above, the tick labels and axis title below and on the left.
        m_plot = area.adjusted(fm.horizontalAdvance(QStringLiteral("0000")) + 2 * m_line,
                               1.6 * m_line, -0.1 * dpi, -2.4 * m_line);
        m_area = area;
    }

    // Draws what lies behind the data, so it runs before bars or points; its grid lines would
    // otherwise cross them. The histogram passes false for xTicks because it labels its bars
    // itself.
    void Frame(double xMin, double xMax, double yMin, double yMax, bool xTicks) {
        m_xMin = xMin;
        m_xMax = xMax;
        m_yMin = yMin;
        m_yMax = yMax;
        QFont title = m_font;
        title.setBold(true);
        m_painter.setFont(title);
        m_painter.setPen(QPen(Qt::black, Hair()));
        m_painter.drawText(QRectF(m_area.left(), m_area.top(), m_area.width(), 1.4 * m_line),
                           Qt::AlignCenter, QString::fromStdString(m_chart.title));
        m_painter.setFont(m_font);
        m_painter.drawText(
            QRectF(m_plot.left(), m_area.bottom() - m_line * 1.1, m_plot.width(), m_line),
            Qt::AlignCenter, QString::fromStdString(m_chart.xTitle));
        m_painter.save();
        m_painter.translate(m_area.left() + 0.1 * m_line, m_plot.center().y());
        m_painter.rotate(-90);
        m_painter.drawText(QRectF(-m_plot.height() / 2, 0, m_plot.height(), m_line),
                           Qt::AlignCenter, QString::fromStdString(m_chart.yTitle));
        m_painter.restore();

        // The first tick is the first multiple of the step inside the range: 3 to 11 gives a step
        // of 2 and ticks at 4, 6, 8 and 10. The tolerances keep a tick that falls on a limit.
        double yStep = NiceStep(yMax - yMin, 5);
        for (double v = std::ceil(yMin / yStep - 1e-9) * yStep; v <= yMax + yStep * 1e-9;
             v += yStep) {
            double y = Y(v);
            m_painter.setPen(QPen(QColor(225, 225, 225), Hair()));
            m_painter.drawLine(QPointF(m_plot.left(), y), QPointF(m_plot.right(), y));
            m_painter.setPen(QPen(Qt::black, Hair()));
            m_painter.drawText(QRectF(m_area.left(), y - m_line / 2,
                                      m_plot.left() - m_area.left() - 0.3 * m_line, m_line),
                               Qt::AlignRight | Qt::AlignVCenter, Number(v, yStep));
        }
        if (xTicks) {
            double xStep = NiceStep(xMax - xMin, 10);
            for (double v = std::ceil(xMin / xStep - 1e-9) * xStep; v <= xMax + xStep * 1e-9;
                 v += xStep)
                XLabel(X(v), Number(v, xStep));
        }
        m_painter.setPen(QPen(Qt::black, Hair()));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawRect(m_plot);
    }

    void Histogram() {
        const auto& bars = m_chart.bars;
        double most = 5;  // counts: whole-number ticks even for a few sheets
        for (const auto& b : bars)
            most = std::max(most, b.count);
        Frame(0, static_cast<double>(bars.size()), 0, most, false);
        double width = m_plot.width() / std::max<double>(1, static_cast<double>(bars.size()));
        double lastRight = -1e9;
        QFontMetricsF fm(m_font, m_painter.device());
        for (std::size_t i = 0; i < bars.size(); ++i) {
            double left = m_plot.left() + width * static_cast<double>(i);
            double top = Y(bars[i].count);
            m_painter.setPen(QPen(Qt::black, Hair()));
            m_painter.setBrush(QColor(120, 144, 180));
            if (bars[i].count > 0)
                m_painter.drawRect(QRectF(left, top, width, m_plot.bottom() - top));
            // A label goes under its bar only where it keeps clear of the one before.
            QString label = QString::fromStdString(bars[i].label);
            // With a line height of 15, a label must start more than 6 units after the last one
            // drawn. A skipped label leaves lastRight alone, so it does not push out the next.
            double half = fm.horizontalAdvance(label) / 2;
            double centre = left + width / 2;
            if (!label.isEmpty() && centre - half > lastRight + 0.4 * m_line) {
                XLabel(centre, label);
                lastRight = centre + half;
            }
        }
    }

    void Scatter() {
        Frame(m_chart.xMin, m_chart.xMax, m_chart.yMin, m_chart.yMax, true);
        QPen dashed(QColor(200, 60, 60), Hair(), Qt::DashLine);
        m_painter.setPen(dashed);
        for (double g : m_chart.xGuides)
            m_painter.drawLine(QPointF(X(g), m_plot.top()), QPointF(X(g), m_plot.bottom()));
        for (double g : m_chart.yGuides)
            m_painter.drawLine(QPointF(m_plot.left(), Y(g)), QPointF(m_plot.right(), Y(g)));
        double radius = 0.025 * m_dpi;
        // The clip drops points outside the ranges, and the extra radius keeps a plain dot centred
        // on the plot's edge whole.
        m_painter.setClipRect(m_plot.adjusted(-radius, -radius, radius, radius));
        for (const auto& p : m_chart.points) {
            QPointF at(X(p.x), Y(p.y));
            if (p.flagged) {
                m_painter.setPen(QPen(QColor(190, 30, 30), 2 * Hair()));
                m_painter.setBrush(Qt::NoBrush);
                m_painter.drawEllipse(at, 1.4 * radius, 1.4 * radius);
            } else {
                m_painter.setPen(Qt::NoPen);
                m_painter.setBrush(QColor(40, 70, 130));
                m_painter.drawEllipse(at, radius, radius);
            }
        }
        m_painter.setClipping(false);
        Labels(radius);
    }

private:
    // Flagged points' labels beside them, moved down past labels already placed.
    void Labels(double radius) {
        QFont small = m_font;
        small.setPointSizeF(m_font.pointSizeF() * 0.9);
        m_painter.setFont(small);
        m_painter.setPen(QPen(QColor(150, 20, 20), Hair()));
        QFontMetricsF fm(small, m_painter.device());
        std::vector<QRectF> placed;
        for (const auto& p : m_chart.points) {
            if (!p.flagged || p.label.empty()) continue;
            QString text = QString::fromStdString(p.label);
            QSizeF size(fm.horizontalAdvance(text), fm.height());
            QPointF at(X(p.x), Y(p.y));
            QRectF box(at.x() + 1.6 * radius, at.y() - size.height() / 2, size.width(),
                       size.height());
            // A label that would pass the right edge goes to the left of its point. The clamp then
            // keeps it within the plot's height, which must be at least one label.
            if (box.right() > m_plot.right()) box.moveRight(at.x() - 1.6 * radius);
            box.moveTop(std::clamp(box.top(), m_plot.top(), m_plot.bottom() - size.height()));
            // Moves go down by half a label and wrap to the top. Of two labels 12 high wanting the
            // same free spot, the second settles 12 lower after two moves, since touching edges do
            // not clash. After 40 tries a label is drawn where it stands, overlapping or not.
            for (int tries = 0; tries < 40; ++tries) {
                bool clash = std::any_of(placed.begin(), placed.end(),
                                         [&](const QRectF& r) { return r.intersects(box); });
                if (!clash) break;
                box.translate(0, size.height() * 0.5);
                if (box.bottom() > m_plot.bottom()) box.moveTop(m_plot.top());
            }
            placed.push_back(box);
            m_painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        m_painter.setFont(m_font);
    }

    void XLabel(double x, const QString& text) {
        m_painter.setPen(QPen(Qt::black, Hair()));
        m_painter.drawLine(QPointF(x, m_plot.bottom()), QPointF(x, m_plot.bottom() + 0.2 * m_line));
        m_painter.drawText(
            QRectF(x - 2 * m_line, m_plot.bottom() + 0.3 * m_line, 4 * m_line, m_line),
            Qt::AlignHCenter | Qt::AlignTop, text);
    }

    // A pen width that looks the same on every device: 1 unit at 96 dpi, 6.25 at 600 dpi.
    double Hair() const { return m_dpi / 96.0; }
    double X(double v) const {
        return m_plot.left() + (v - m_xMin) / (m_xMax - m_xMin) * m_plot.width();
    }
    // Subtracts because device y grows downwards: with a range of 0 to 10, a bottom of 500 and a
    // height of 400, the value 5 lands at 300.
    double Y(double v) const {
        return m_plot.bottom() - (v - m_yMin) / (m_yMax - m_yMin) * m_plot.height();
    }

    QPainter& m_painter;
    const Chart& m_chart;
    QFont m_font;
    double m_dpi;
    double m_line = 0;
    QRectF m_area, m_plot;
    double m_xMin = 0, m_xMax = 1, m_yMin = 0, m_yMax = 1;
};

}  // namespace

void PaintChart(QPainter& painter, const Chart& chart, const QRectF& area, const QFont& font,
                double dpi) {
    // Plot leaves its own font, pen, brush and clipping on the painter, so the caller's state is
    // saved around it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    Plot plot(painter, chart, area, font, dpi);
    if (chart.kind == Chart::Kind::Histogram)
        plot.Histogram();
    else
        plot.Scatter();
    painter.restore();
}

}  // namespace ardmark::reports
