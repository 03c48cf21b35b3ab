/*
 * Edits rich text in a dialog and gives it back as HTML. The toolbar changes the format at the
 * cursor or of the selection, and the editor reports the current format back so that the buttons
 * and boxes follow the text. These two directions must not feed each other: the buttons act only
 * on the user's own clicks, and the boxes have their signals blocked while they are updated.
 */
#include "reports/forms/RichEditForm.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QPushButton>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace ardmark::forms {

// Qt::mightBeRichText is a quick test for something that looks like a tag, not a full parse. Text
// such as "a < b" has none and is converted, which escapes the "<" and keeps the line breaks that
// setHtml would otherwise lose.
QString StoredToHtml(const std::string& stored) {
    QString text = QString::fromStdString(stored);
    if (Qt::mightBeRichText(text)) return text;
    return Qt::convertFromPlainText(text);
}

TRichEditForm::TRichEditForm(const QString& caption, const QString& html, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TRichEditForm"));
    setWindowTitle(caption);
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    m_edit = new QTextEdit(this);
    m_edit->setObjectName(QStringLiteral("RichEdit1"));
    m_edit->setAcceptRichText(true);
    m_edit->setHtml(html);

    m_font = new QFontComboBox(bar);
    m_font->setObjectName(QStringLiteral("cbFont"));
    m_size = new QComboBox(bar);
    m_size->setObjectName(QStringLiteral("cbSize"));
    m_size->setEditable(true);
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36})
        m_size->addItem(QString::number(size));
    bar->addWidget(m_font);
    bar->addWidget(m_size);
    connect(m_font, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
        // Only the family is set in this format, so merging it leaves the size, weight and other
        // properties of the text alone.
        QTextCharFormat format;
        format.setFontFamilies({font.family()});
        m_edit->mergeCurrentCharFormat(format);
    });
    connect(m_size, &QComboBox::textActivated, this, [this](const QString& text) {
        bool ok = false;
        double size = text.toDouble(&ok);
        // The box is editable, so anything can be typed in it. Text that is not a number, or a
        // size of zero or less, leaves the format unchanged.
        if (!ok || size <= 0) return;
        QTextCharFormat format;
        format.setFontPointSize(size);
        m_edit->mergeCurrentCharFormat(format);
    });

    auto addToggle = [&](const QString& text, auto apply) {
        QAction* action = bar->addAction(text);
        action->setCheckable(true);
        // Uses triggered and not toggled: the setChecked calls that follow the cursor emit toggled
        // only, so they do not write a format back into the text. apply is captured by value
        // because it is a parameter, gone by the time the user clicks.
        connect(action, &QAction::triggered, this, [this, apply](bool on) {
            QTextCharFormat format;
            apply(format, on);
            m_edit->mergeCurrentCharFormat(format);
        });
        return action;
    };
    auto* bold = addToggle(QStringLiteral("B"), [](QTextCharFormat& f, bool on) {
        f.setFontWeight(on ? QFont::Bold : QFont::Normal);
    });
    auto* italic =
        addToggle(QStringLiteral("I"), [](QTextCharFormat& f, bool on) { f.setFontItalic(on); });
    auto* underline =
        addToggle(QStringLiteral("U"), [](QTextCharFormat& f, bool on) { f.setFontUnderline(on); });
    bar->addSeparator();
    for (auto [text, align] :
         {std::pair{"Left", Qt::AlignLeft}, std::pair{"Center", Qt::AlignHCenter},
          std::pair{"Right", Qt::AlignRight}}) {
        // A lambda cannot capture a structured binding in C++17, so the value is copied into a
        // plain variable first.
        Qt::Alignment a = align;
        connect(bar->addAction(QString::fromLatin1(text)), &QAction::triggered, this,
                [this, a] { m_edit->setAlignment(a); });
    }
    connect(m_edit, &QTextEdit::currentCharFormatChanged, this,
            [this, bold, italic, underline](const QTextCharFormat& f) {
                // Weights above Bold also show the button as pressed.
                bold->setChecked(f.fontWeight() >= QFont::Bold);
                italic->setChecked(f.fontItalic());
                underline->setChecked(f.fontUnderline());
                CharFormatChanged();
            });

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    auto* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(bar);
    layout->addWidget(m_edit, 1);
    layout->addWidget(buttons);
    // The boxes show the text at the cursor from the start, not the editor's own font.
    CharFormatChanged();
}

// The family and size the text at the cursor is drawn in: a family the text names but this
// machine lacks ("Courier New") shows as the one standing in for it.
void TRichEditForm::CharFormatChanged() {
    const QFont font = m_edit->currentFont();
    const QFontInfo drawn(font);
    QSignalBlocker fontBlock(m_font), sizeBlock(m_size);
    m_font->setCurrentFont(QFont(drawn.family()));
    // pointSizeF() is -1 for a font whose size was given in pixels; the size actually drawn is
    // then shown in points instead.
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : drawn.pointSizeF();
    m_size->setCurrentText(QString::number(size));
}

QString TRichEditForm::Html() const {
    // Gives a whole HTML document, so the result is not an empty string even when the editor holds
    // no text.
    return m_edit->toHtml();
}

}  // namespace ardmark::forms
