/*
 * Runs one diagnosis from start to finish and paints its result. Diagnose shows the window, waits
 * for the server's report, fetches the rows of each side that has some and hands copies to
 * SetData, then blocks in a local event loop until the window is closed. The status record and the
 * images come from state shared with the link library, so they are read only after the wait. Until
 * SetData runs, the window paints no result and refuses to close. EnsureDefaultHooks separately
 * supplies the busy cursor and messages.
 */
#include "zpxlnk32/forms/DiagnoseWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "zpxlnk32/Link.h"

namespace ardmark::zpx {

namespace {

constexpr int kMargin = 5;
constexpr int kPositions = 44;
constexpr int kMaxDiagnoseRows = 140;

// Widgets need a QApplication and its own thread. The cast gives null both when there is no
// application and when it is a plainer kind, such as QCoreApplication.
QApplication* WidgetsApp() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return nullptr;
    return app;
}

// The count is read as signed and then clamped, so FF FF becomes -1 and then 0, and 500 becomes
// 140. This bounds both the copied rows and the drawing.
int RowCount(std::size_t offset) {
    auto v = static_cast<std::int16_t>(GetU16(StatusRecord().data(), offset));
    return std::clamp<int>(v, 0, kMaxDiagnoseRows);
}

}  // namespace

DiagnoseWindow::DiagnoseWindow(bool display, QWidget* parent)
    : QWidget(parent, Qt::Window), m_display(display) {
    setWindowTitle(QStringLiteral("ZPXLink Diagnostic"));
    setObjectName(QStringLiteral("CDiagZPXClass"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setCursor(Qt::ArrowCursor);
    QFontMetrics fm(font());
    int cw = fm.averageCharWidth();
    int line = fm.lineSpacing();
    // Sizes follow the font, not fixed pixels. The character display starts larger, as its text
    // needs more room than the dots.
    setMinimumSize(75 * cw, 21 * line);
    if (m_display)
        resize(100 * cw, 32 * line);
    else
        resize(75 * cw, 21 * line);
}

void DiagnoseWindow::SetData(std::vector<char> front, int frontRows, std::vector<char> back,
                             int backRows) {
    m_front = std::move(front);
    m_back = std::move(back);
    m_frontRows = frontRows;
    m_backRows = backRows;
    // This also holds for zero rows on both sides: the window then shows its error text and may be
    // closed.
    m_complete = true;
    update();
}

void DiagnoseWindow::closeEvent(QCloseEvent* event) {
    if (!m_complete) {
        if (Hooks().message)
            Hooks().message("ZPXLink Diagnostic", "Complete scanning before exiting.");
        // Ignoring the event keeps the window open while Diagnose still waits for the server.
        event->ignore();
        return;
    }
    event->accept();
    // Ends the event loop in Diagnose, so it must follow each accepted close.
    Q_EMIT closed();
}

void DiagnoseWindow::paintEvent(QPaintEvent*) {
    if (!m_complete) return;
    QPainter p(this);
    QRect area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (m_frontRows == 0 && m_backRows == 0) {
        p.setPen(Qt::black);
        p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("Error!\n No timing marks found or sheet not read."));
        return;
    }
    int titleHeight = p.fontMetrics().lineSpacing();
    // The margin also separates the halves. With an area 400 wide from x = 5, each half is 197
    // wide: the left covers 5 to 201, the right 208 to 404. The + 1 is needed because
    // QRect::right() is the last pixel inside.
    int halfWidth = (area.width() - kMargin) / 2;
    QRect left(area.left(), area.top() + titleHeight, halfWidth, area.height() - titleHeight);
    QRect right(area.right() - halfWidth + 1, left.top(), halfWidth, left.height());
    p.setPen(Qt::black);
    p.drawText(QRect(left.left(), area.top(), left.width(), titleHeight), Qt::AlignCenter,
               QStringLiteral("Front"));
    p.drawText(QRect(right.left(), area.top(), right.width(), titleHeight), Qt::AlignCenter,
               QStringLiteral("Back"));
    DrawHalf(p, left, m_front, m_frontRows, true);
    DrawHalf(p, right, m_back, m_backRows, false);
}

void DiagnoseWindow::DrawHalf(QPainter& p, const QRect& half, const std::vector<char>& rows,
                              int count, bool front) const {
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(half.adjusted(0, 0, -1, -1));
    // 45 columns are the 44 positions plus one for the timing marks.
    double cell = half.width() / 45.0;
    // Below 26 rows a fixed 50th of the height is used, so few rows are not stretched and a side
    // with none does not divide by zero. At height 500, 20 rows are 10 high each and 100 rows are
    // 5.
    double rowHeight = half.height() / (count < 26 ? 50.0 : static_cast<double>(count));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(std::max(1, static_cast<int>(rowHeight) + 2));
    p.setFont(fixed);
    for (int r = 0; r < count; ++r) {
        double top = half.top() + r * rowHeight;
        int timingColumn = front ? 0 : kPositions;
        p.fillRect(QRectF(half.left() + timingColumn * cell, top, cell, rowHeight / 3.0),
                   Qt::black);
        for (int i = 0; i < kPositions; ++i) {
            // Rows are 48 bytes apart, though only the first 44 are drawn. A position past the end
            // of the data counts as 0, which draws nothing.
            std::size_t at = static_cast<std::size_t>(r) * 48 + static_cast<std::size_t>(i);
            auto byte = at < rows.size() ? static_cast<unsigned char>(rows[at]) : 0;
            // Values below 16 become a hex digit; others are taken as characters already. Both
            // forms then share the tests below.
            char ch = byte < 16 ? "0123456789ABCDEF"[byte] : static_cast<char>(byte);
            // The back is mirrored: position 0 lands in column 43 and position 43 in column 0,
            // with the timing marks in column 44. On the front, positions take columns 1 to 44.
            int column = front ? i + 1 : kPositions - 1 - i;
            QRectF box(half.left() + column * cell, top, cell, rowHeight);
            if (m_display) {
                if (ch != '0') p.drawText(box, Qt::AlignCenter, QString(QLatin1Char(ch)));
            } else if (ch > '3') {
                QColor colour = ch <= '7' ? QColor(128, 128, 128) : QColor(Qt::black);
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                p.drawEllipse(box);
                p.setPen(Qt::black);
                p.setBrush(Qt::NoBrush);
            }
        }
    }
}

int Diagnose(bool display) {
    ClearServerGone();
    if (!WidgetsApp()) return 701;
    DiagnoseWindow window(display);
    window.show();
    // Must come before StartAdvise, so that clearing cannot wipe out the arrival of this run's own
    // report.
    ClearAdviseArrived();
    if (!StartAdvise("DIAGNOSE")) return 401;
    WaitForAdvise();
    int front = 0, back = 0;
    auto diagnosis = static_cast<std::int16_t>(GetU16(StatusRecord().data(), status::kDiagnosis));
    // In the other cases both counts stay 0, no image is requested and the window shows its error
    // text.
    if (!ServerGone() && diagnosis != 0 && diagnosis != -1) {
        front = RowCount(status::kFrontRows);
        back = RowCount(status::kBackRows);
        if (front > 0 && !Request("FI")) return 401;
        if (back > 0 && !Request("BI")) return 401;
    }
    // Gives the window its own copy of exactly rows * 48 bytes, so 30 rows make 1440. A shorter
    // image is padded with zeros and a longer one cut.
    auto take = [](const std::vector<char>& image, int rows) {
        std::vector<char> v(static_cast<std::size_t>(rows) * 48, '\0');
        std::copy_n(image.begin(), std::min(v.size(), image.size()), v.begin());
        return v;
    };
    window.SetData(take(FrontImage(), front), front, take(BackImage(), back), back);
    // A window already hidden would never emit closed, and the loop would not end.
    if (window.isVisible()) {
        QEventLoop loop;
        QObject::connect(&window, &DiagnoseWindow::closed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Close();
    return 2;
}

void EnsureDefaultHooks() {
    // One hook already set is enough to leave both alone, so the program's choice is never half
    // replaced.
    if (Hooks().setBusy || Hooks().message) return;
    LinkHooks hooks;
    hooks.setBusy = [](bool busy) {
        // The application is looked up at each call, so the hooks also work when it is created
        // after they were installed.
        if (!WidgetsApp()) return;
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    };
    hooks.message = [](const std::string& title, const std::string& text) {
        if (WidgetsApp())
            QMessageBox::warning(nullptr, QString::fromStdString(title),
                                 QString::fromStdString(text));
        else
            std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    };
    SetLinkHooks(std::move(hooks));
}

}  // namespace ardmark::zpx
