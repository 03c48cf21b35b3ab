/*
 * Puts the program's questions, notices and text inputs on screen as modal Qt dialogs and hands
 * the answers back in the program's own button values. Show passes its call on to ShowWithDefault,
 * which prepares the text with DisplayText, turns the buttons into Qt's with ToQt and turns the
 * answer back. The count m_busy, kept by SetBusy, tells a message box whether to lift the wait
 * cursor while it stands. RequestTerminate sets a flag and leaves the quitting to the event loop.
 */
#include "main/forms/QtPrompts.h"

#include <QApplication>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace ardmark::forms {

namespace {

// All and YesToAll give the same Qt button, so the result can't be turned back by value alone;
// ShowWithDefault searches the offered list instead.
QMessageBox::StandardButton ToQt(Button b) {
    switch (b) {
        case Button::OK:
            return QMessageBox::Ok;
        case Button::Cancel:
            return QMessageBox::Cancel;
        case Button::Yes:
            return QMessageBox::Yes;
        case Button::No:
            return QMessageBox::No;
        case Button::Abort:
            return QMessageBox::Abort;
        case Button::Retry:
            return QMessageBox::Retry;
        case Button::Ignore:
            return QMessageBox::Ignore;
        case Button::All:  // Qt's standard buttons have no "All": it shows as "Yes to All"
        case Button::YesToAll:
            return QMessageBox::YesToAll;
        case Button::NoToAll:
            return QMessageBox::NoToAll;
    }
    return QMessageBox::Ok;
}

}  // namespace

QString QtPrompts::DisplayText(const std::string& text) {
    QString s = QString::fromStdString(text);
    // The pair goes first: were the lone carriage returns replaced before it, a line feed and
    // carriage return would become two line breaks and show an empty line.
    s.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A range of dates ("08/01/2026 - 12/31/2026") is wrapped as a whole, never at its dash:
    // no-break spaces around it, and a word joiner after it (a line may break after a dash).
    static const QRegularExpression range(QStringLiteral(R"((\d+/\d+/\d+) - (\d+/\d+/\d+))"));
    s.replace(range, QStringLiteral("\\1\u00A0-\u2060\u00A0\\2"));
    return s;
}

Button QtPrompts::Show(BoxKind kind, const std::string& text, const std::vector<Button>& buttons) {
    return ShowWithDefault(kind, text, buttons, buttons.empty() ? Button::OK : buttons.front());
}

Button QtPrompts::ShowWithDefault(BoxKind kind, const std::string& text,
                                  const std::vector<Button>& buttons, Button defaultButton) {
    QMessageBox box(m_parent);
    switch (kind) {
        case BoxKind::Plain:
            box.setWindowTitle(QStringLiteral("ARDMARK"));
            break;
        case BoxKind::Error:
            box.setIcon(QMessageBox::Critical);
            box.setWindowTitle(QStringLiteral("Error"));
            break;
        case BoxKind::Information:
            box.setIcon(QMessageBox::Information);
            box.setWindowTitle(QStringLiteral("Information"));
            break;
        case BoxKind::Warning:
            box.setIcon(QMessageBox::Warning);
            box.setWindowTitle(QStringLiteral("Warning"));
            break;
        case BoxKind::Confirmation:
            box.setIcon(QMessageBox::Question);
            box.setWindowTitle(QStringLiteral("Confirm"));
            break;
    }
    box.setText(DisplayText(text));
    // An empty list still needs a way out of the box, so it offers OK.
    std::vector<Button> offered = buttons.empty() ? std::vector<Button>{Button::OK} : buttons;
    QMessageBox::StandardButtons set;
    for (Button b : offered)
        set |= ToQt(b);
    box.setStandardButtons(set);
    const bool known = std::find(offered.begin(), offered.end(), defaultButton) != offered.end();
    box.setDefaultButton(ToQt(known ? defaultButton : offered.front()));
    // The hourglass must not stand over a question.
    bool busy = m_busy > 0;
    if (busy) QApplication::restoreOverrideCursor();
    int result = box.exec();
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    // The offered list decides between values that share a Qt button: a box offering All gets All
    // back, not YesToAll.
    for (Button b : offered)
        if (ToQt(b) == result) return b;
    // Closed with the window's close box: the cautious answer.
    for (Button b : {Button::Cancel, Button::No, Button::Abort})
        for (Button o : offered)
            if (o == b) return b;
    // Reached when none of the three cautious buttons was offered.
    return offered.front();
}

std::optional<std::string> QtPrompts::Input(const std::string& caption, const std::string& prompt,
                                            const std::string& defaultValue) {
    bool ok = false;
    // ok separates an empty text that was confirmed, returned as an empty string, from a cancelled
    // dialog, returned as nullopt.
    QString v = QInputDialog::getText(m_parent, QString::fromStdString(caption),
                                      QString::fromStdString(prompt), QLineEdit::Normal,
                                      QString::fromStdString(defaultValue), &ok);
    if (!ok) return std::nullopt;
    return v.toStdString();
}

// Calls may nest: each true pushes one wait cursor and each matching false pops one. A false with
// no true before it is ignored, as it has no cursor of its own to pop.
void QtPrompts::SetBusy(bool busy) {
    if (busy) {
        ++m_busy;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_busy > 0) {
        --m_busy;
        QApplication::restoreOverrideCursor();
    }
}

void QtPrompts::ProcessEvents() {
    QCoreApplication::processEvents();
}

void QtPrompts::Pause(std::chrono::milliseconds ms) {
    // A local event loop keeps the windows painting and answering while the caller waits, which a
    // sleeping thread would not.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

void QtPrompts::RequestTerminate() {
    m_terminate = true;
    // The program ends once the command that asked for it has returned.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

}  // namespace ardmark::forms
