#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <chrono>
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

// Runs `act` on the modal window of type T once it is up, and closes it should `act` leave it
// open (a check failed inside). Should it not come within `wait`, a busy machine's worst, the
// modal dialog open instead is rejected, so the test fails instead of hanging.
template <typename T>
void WhenModal(std::function<void(T*)> act,
               std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, act = std::move(act), deadline = QDeadlineTimer(wait)] {
                         auto* modal = QApplication::activeModalWidget();
                         if (auto* window = qobject_cast<T*>(modal)) {
                             timer->stop();
                             timer->deleteLater();
                             act(window);
                             if (window->isVisible()) window->reject();
                         } else if (deadline.hasExpired()) {
                             timer->stop();
                             timer->deleteLater();
                             if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
                         }
                     });
    timer->start();
}

}  // namespace ardmark::test
