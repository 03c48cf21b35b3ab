#pragma once

#include <QObject>

class QEvent;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// How the windows show what they are: fields that cannot be changed look so, and captions
// show whole in the title bar.
namespace ardmark::forms {

// A field the user cannot change: drawn on the window's own colour and left out of the Tab
// order; a click still selects its text for copying.
void ShowReadOnly(QLineEdit* field);
void ShowReadOnly(QPlainTextEdit* field);

// The width a window needs for its caption in the title bar (with the title bar's icon and
// buttons).
int CaptionWidth(const QWidget& window);

// Installed on the application: a dialog narrower than its caption is widened as it is
// shown, so that small dialogs ("Print Questionnaire") do not cut their captions.
class CaptionFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace ardmark::forms
