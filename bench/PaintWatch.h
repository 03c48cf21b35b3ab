#pragma once

// The benchmarks of windows: until a widget has painted.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace ardmark::bench {

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Asks the widget to paint and runs events until it has.
inline void WaitForPaint(QWidget* w) {
    PaintWatch watch;
    w->installEventFilter(&watch);
    w->update();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The paint runs right after the filter saw it, within the same dispatch.
    w->removeEventFilter(&watch);
}

}  // namespace ardmark::bench
