/*
 * Puts the batch's messages, questions and progress into a Qt window and its message boxes. The
 * window only holds the widgets; QtVaxreadUi fills them when Vaxread calls it, turning local 8-bit
 * text into QString and the program's buttons into Qt's and back. Message and Ask block their
 * caller but keep events running, so a scanner event can arrive while a box is open.
 */
#include "serial/forms/Intel2.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "model/FileChoices.h"

namespace ardmark::serial {

namespace {

QString Text(const std::string& s) {
    // The length is passed along, so the text is not cut at a zero byte.
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

// Must stay the reverse of FromQt: a button missing from either switch comes back from Ask as OK.
QMessageBox::StandardButton ToQt(Button b) {
    switch (b) {
        case Button::Yes:
            return QMessageBox::Yes;
        case Button::No:
            return QMessageBox::No;
        case Button::Cancel:
            return QMessageBox::Cancel;
        default:
            return QMessageBox::Ok;
    }
}

Button FromQt(int b) {
    switch (b) {
        case QMessageBox::Yes:
            return Button::Yes;
        case QMessageBox::No:
            return Button::No;
        case QMessageBox::Cancel:
            return Button::Cancel;
        default:
            return Button::OK;
    }
}

}  // namespace

Intel2::Intel2(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Intel2"));
    setWindowTitle(QStringLiteral("Scanning "));
    // No system menu: the window ends through "Abort" only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_text1 = new QPlainTextEdit(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setReadOnly(true);
    m_text1->setFont(QFont(QStringLiteral("Monospace")));
    m_text1->setMinimumSize(520, 90);
    m_formcnt = new QLabel(QStringLiteral("0"), this);
    m_formcnt->setObjectName(QStringLiteral("formcnt"));
    m_recordLength = new QLabel(this);
    m_recordLength->setObjectName(QStringLiteral("recordLength"));
    // Created without a parent; the grid belongs to this window, so adding the label makes the
    // window its owner.
    auto* hint = new QLabel(QStringLiteral("Press the End of Batch button on the scanner to end."));
    hint->setObjectName(QStringLiteral("lblHint"));
    m_cmdAbort = new QPushButton(QStringLiteral("Abort"), this);
    m_cmdAbort->setObjectName(QStringLiteral("cmdAbort"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_text1, 0, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Form(s) scanned:")), 1, 0);
    grid->addWidget(m_formcnt, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Record Length:")), 1, 2);
    grid->addWidget(m_recordLength, 1, 3);
    grid->addWidget(hint, 2, 0, 1, 3);
    grid->addWidget(m_cmdAbort, 2, 3);
    // The two value columns take the spare width, and the captions keep their own.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
}

void QtVaxreadUi::Message(BoxKind kind, const std::string& title, const std::string& text) {
    // Kinds other than Error and Information show the warning icon.
    QMessageBox::Icon icon = kind == BoxKind::Error         ? QMessageBox::Critical
                             : kind == BoxKind::Information ? QMessageBox::Information
                                                            : QMessageBox::Warning;
    QMessageBox box(icon, Text(title), Text(text), QMessageBox::Ok, &m_window);
    box.exec();
}

Button QtVaxreadUi::Ask(const std::string& title, const std::string& text,
                        const std::vector<Button>& buttons, Button defaultButton) {
    QMessageBox box(QMessageBox::Question, Text(title), Text(text), QMessageBox::NoButton,
                    &m_window);
    for (Button b : buttons)
        box.addButton(ToQt(b));
    // Enter presses this button. Escape gives Cancel where there is one, otherwise No, so it
    // neither empties the output file nor ends the batch as a Yes would.
    box.setDefaultButton(ToQt(defaultButton));
    return FromQt(box.exec());
}

std::optional<std::filesystem::path> QtVaxreadUi::ChooseFormDefinition(
    const std::filesystem::path& startDir) {
    // A cancelled choice goes back to Vaxread::ChooseDefinition, which ends the batch.
    return ChooseFile({.kind = FileRequest::Kind::Open,
                       .caption = kForm1Title,
                       .start = startDir,
                       .filter = kForm1Filter,
                       .objectName = "Form1"});
}

void QtVaxreadUi::ShowStatus(const std::string& text) {
    // Replaces the previous status. Plain text keeps a record containing "<" from being read as
    // markup.
    m_window.Text1()->setPlainText(Text(text));
}

void QtVaxreadUi::ShowFormCount(const std::string& count) {
    m_window.FormCount()->setText(Text(count));
}

void QtVaxreadUi::ShowRecordLength(std::size_t length) {
    // The cast picks the int overload; setNum also takes a double, and a size_t would be ambiguous
    // between them.
    m_window.RecordLength()->setNum(static_cast<int>(length));
}

void QtVaxreadUi::Ended(int exitCode) {
    m_window.hide();
    // When the batch ends inside Start, the main loop is not running yet and this has nothing to
    // stop; main then sees Finished() and skips exec.
    QCoreApplication::exit(exitCode);
}

}  // namespace ardmark::serial
