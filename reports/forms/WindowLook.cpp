/*
 * Gives read-only fields their look and widens dialogs whose caption would not fit the title bar.
 * The filter acts on the show event, using CaptionWidth for the least width.
 */
#include "reports/forms/WindowLook.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>

namespace ardmark::forms {

namespace {

// The title bar's icon and its minimise, maximise and close buttons.
constexpr int kTitleBarControls = 140;

// A template because the two field classes have no common base with setReadOnly.
template <typename Field>
void ReadOnlyLook(Field* field) {
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::ClickFocus);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    field->setPalette(palette);
}

}  // namespace

void ShowReadOnly(QLineEdit* field) {
    ReadOnlyLook(field);
}

void ShowReadOnly(QPlainTextEdit* field) {
    ReadOnlyLook(field);
}

int CaptionWidth(const QWidget& window) {
    // Title bars use the application's font in bold on most desktops.
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + kTitleBarControls;
}

bool CaptionFitter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && !dialog->isMaximized()) {
            // A caption 200 pixels wide needs 340, so a dialog of 300 grows to 340; the height
            // stays.
            const int needed = CaptionWidth(*dialog);
            if (dialog->width() < needed) dialog->resize(needed, dialog->height());
        }
    }
    // The base class returns false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

}  // namespace ardmark::forms
