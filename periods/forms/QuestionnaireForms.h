#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>

#include "model/Prompts.h"
#include "periods/Questionnaire.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace ardmark::forms {

// "Modify Question".
class TModifyQuestionForm : public QDialog {
    Q_OBJECT
public:
    TModifyQuestionForm(periods::QuestionForm form, Prompts& prompts, QWidget* parent = nullptr);
    periods::QuestionForm Form() const;
    void accept() override;

private:
    periods::QuestionForm m_form;
    Prompts& m_prompts;
    QLineEdit* m_statement;
    QPlainTextEdit* m_question;
    std::vector<QLineEdit*> m_responses;
    QListWidget* m_responseList;
    QCheckBox* m_doNotAsk;
    QCheckBox* m_includeOmit;
};

// "Print Questionnaire": preview or print.
class TPrintQuestForm : public QDialog {
    Q_OBJECT
public:
    explicit TPrintQuestForm(QWidget* parent = nullptr);
    bool Preview() const;

private:
    QRadioButton* m_preview;
};

// "Rebuild Questionnaire".
class TRebuildQuesForm : public QDialog {
    Q_OBJECT
public:
    explicit TRebuildQuesForm(QWidget* parent = nullptr);
    bool AppendExisting() const;

private:
    QCheckBox* m_append;
};

// "Questionnaire": the questions in order, asked or not, with modify, rebuild, print and
// moving up and down.
class TSetQuestForm : public QDialog {
    Q_OBJECT
public:
    // Prints the stored questionnaire (preview or printer); supplied by the caller.
    using Printer = std::function<void(bool preview)>;

    TSetQuestForm(const std::filesystem::path& testDir, Prompts& prompts, Printer printer,
                  QWidget* parent = nullptr);
    ~TSetQuestForm() override;
    bool Opened() const { return m_opened; }
    periods::QuestionnaireSession& Session() { return m_session; }

    void btnModifyClick();
    void RebuildQuestionnaire1Click();
    void btnPrintClick();
    void btnUpDownClick(int delta);
    void done(int result) override;

private:
    void Refill(int select);
    // Closes the session (storing a change); a table given up asks the program to end.
    void CloseSession();
    void UpdateButtons();
    int Selected() const;

    Prompts& m_prompts;
    periods::QuestionnaireSession m_session;
    Printer m_printer;
    bool m_opened = false;
    bool m_closed = false;
    QTreeWidget* m_list;
    QPushButton* m_modify;
    QPushButton* m_up;
    QPushButton* m_down;
};

}  // namespace ardmark::forms
