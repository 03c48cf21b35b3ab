#pragma once

#include <QDialog>

class QTextEdit;
class QFontComboBox;
class QComboBox;

namespace ardmark::forms {

// A rich-text editor for letter blocks and the letter head: fonts, sizes, bold, italic,
// underline and alignment. The text comes back as HTML, which letters print as it looks here.
class TRichEditForm : public QDialog {
    Q_OBJECT
public:
    TRichEditForm(const QString& caption, const QString& html, QWidget* parent = nullptr);
    QString Html() const;
    QTextEdit* Editor() const { return m_edit; }

private:
    void CharFormatChanged();

    QTextEdit* m_edit = nullptr;
    QFontComboBox* m_font = nullptr;
    QComboBox* m_size = nullptr;
};

// The text as stored, shown in a rich-text view: HTML as is, other text as plain text.
QString StoredToHtml(const std::string& stored);

}  // namespace ardmark::forms
