#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

namespace ardmark::forms {

// "Edit Social Security Number": the student's SSN in the mask "999-99-9999"; OK only once
// all nine digits are there.
class TEditSSNForm : public QDialog {
    Q_OBJECT
public:
    TEditSSNForm(const std::string& ssn, QWidget* parent = nullptr);

    // "123-45-6789".
    std::string Ssn() const;
    QLineEdit* Field() const { return m_edit; }

private:
    QLineEdit* m_edit;
    QPushButton* m_ok;
};

}  // namespace ardmark::forms
