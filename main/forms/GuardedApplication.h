#pragma once

#include <QApplication>

namespace ardmark::forms {

// The program's application object: an error that escapes a window's handler (a table error
// during a long command) is shown in the engine's error box, and the program goes on instead
// of ending.
class GuardedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ardmark::forms
