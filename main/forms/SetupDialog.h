#pragma once

#include <QDialog>

#include <array>
#include <filesystem>

class QLineEdit;
class QPushButton;

namespace ardmark {
class Prompts;
}

namespace ardmark::forms {

// The first start on a data root that is not set up: asks what "ardmark init" asks (the
// service user and code, the first passwords of the two accounts, the front-end directory),
// checks the answers as init does and sets the root up with init's own work. Accepted once the
// root is set up; the login follows.
class SetupDialog final : public QDialog {
    Q_OBJECT

public:
    SetupDialog(std::filesystem::path root, Prompts& prompts, QWidget* parent = nullptr);

    // The answers in init's order (service user, service code, the two passwords).
    QLineEdit* Answer(std::size_t i) const { return m_answers.at(i); }
    QLineEdit* FrontEnd() const { return m_frontEnd; }
    QPushButton* SetUpButton() const { return m_setUp; }

private:
    void SetUp();

    std::filesystem::path m_root;
    Prompts& m_prompts;
    std::array<QLineEdit*, 4> m_answers{};
    QLineEdit* m_frontEnd = nullptr;
    QPushButton* m_setUp = nullptr;
};

}  // namespace ardmark::forms
