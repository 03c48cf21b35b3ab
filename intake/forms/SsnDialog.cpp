/*
 * Edits one Social Security number under an input mask, with an OK button that follows the mask at
 * every change of the text.
 */
#include "intake/forms/SsnDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "store/TextHelpers.h"

namespace ardmark::forms {

TEditSSNForm::TEditSSNForm(const std::string& ssn, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TEditSSNForm"));
    setWindowTitle(QStringLiteral("Edit Social Security Number"));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edtSSN"));
    // Every digit must be there: an SSN with a gap would move the records to a number no
    // sheet carries.
    m_edit->setInputMask(QStringLiteral("999-99-9999"));
    m_edit->setMaxLength(11);
    // The nine digits placed in the mask.
    m_edit->setText(QString::fromStdString(store::UnformatSSN(ssn)).remove(QLatin1Char(' ')));
    auto* label = new QLabel(QStringLiteral("&Social Security Number:"), this);
    label->setBuddy(m_edit);

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("btnOK"));
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A 9 in the mask demands a digit, so 123-45-678 with its last place blank is not acceptable
    // and turns OK off.
    auto follow = [this] { m_ok->setEnabled(m_edit->hasAcceptableInput()); };
    connect(m_edit, &QLineEdit::textChanged, this, follow);
    // The text was set before the signal was connected, so the button's first state has to be
    // worked out by hand.
    follow();

    auto* form = new QFormLayout;
    form->addRow(label, m_edit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    m_edit->setFocus();
}

// With a mask, text() keeps the separators, so nine digits come back as eleven characters with the
// dashes in place.
std::string TEditSSNForm::Ssn() const {
    return m_edit->text().toStdString();
}

}  // namespace ardmark::forms
