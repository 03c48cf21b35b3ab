#pragma once

#include <QString>
#include <QWidget>
#include <QtTest>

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

}  // namespace ardmark::test
