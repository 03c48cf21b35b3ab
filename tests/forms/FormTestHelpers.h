#pragma once

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace ardmark::test {

// Saves a picture of the window to ARDMARK_SCREENSHOT_DIR when that is set.
inline void Shot(QWidget& w, const char* name) {
    if (auto dir = qEnvironmentVariable("ARDMARK_SCREENSHOT_DIR"); !dir.isEmpty()) {
        w.show();
        QTest::qWait(30);
        w.grab().save(dir + QLatin1Char('/') + QLatin1String(name));
    }
}

// The control of that object name; a test without it stops at once.
template <typename T>
T* Child(QWidget& w, const char* name) {
    auto* c = w.findChild<T*>(QLatin1String(name));
    if (!c) qFatal("no child %s", name);
    return c;
}

// Runs `handle` once a modal window of type T is on top and `ready` says so. The poll lives
// as long as `owner`, so a window that never comes leaves nothing behind for later cases.
template <typename T>
void OnModal(
    QObject* owner, std::function<void(T*)> handle,
    std::function<bool(T*)> ready = [](T*) { return true; }) {
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, handle, ready] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!d || !ready(d)) return;
        timer->stop();
        timer->deleteLater();
        handle(d);
    });
    timer->start();
}

}  // namespace ardmark::test
