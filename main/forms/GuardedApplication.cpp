/*
 * Wraps Qt's event dispatch so that a standard exception becomes a message box and the event
 * counts as not handled.
 */
#include "main/forms/GuardedApplication.h"

#include <QMessageBox>

#include <exception>

namespace ardmark::forms {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        QMessageBox::critical(activeWindow(), applicationName(), QString::fromStdString(e.what()));
    }
    return false;
}

}  // namespace ardmark::forms
