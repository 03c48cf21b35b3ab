#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mail/Smtp.h"
#include "model/Prompts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace ardmark::forms {

// "ARDMARK Email": one message composed and sent by SMTP with the settings of [Email].
class TEmailForm : public QDialog {
    Q_OBJECT
public:
    // What sends the message; tests give their own.
    using Sender = std::function<bool(const mail::MailSettings&, const mail::MailMessage&,
                                      const mail::MailListener&, const mail::KeepGoing&)>;
    // Shows the success dialog; true for "&Done".
    using SuccessPrompt = std::function<bool(const QString& to)>;

    // What "&Help" shows, over the dialog. The program fills it; without it the button is
    // disabled (the mail library knows no help window of its own).
    using HelpHook = std::function<void(QWidget* parent)>;
    static void SetHelpHook(HelpHook hook);

    TEmailForm(const std::filesystem::path& appDir, const std::filesystem::path& setupDir,
               Prompts& prompts, QWidget* parent = nullptr);
    ~TEmailForm() override;

    // False when INSTID could not be opened and the user gave up (the program ends).
    bool Opened() const { return m_opened; }

    // Positions the institution look-up on the row of that college.
    void SetLookupCollege(const std::string& college);
    void SetTo(const QString& text);
    void SetCC(const QString& text);
    void SetSubject(const QString& text);
    void SetMessage(const std::vector<std::string>& lines);
    void AddAttachment(const std::filesystem::path& path);

    void SetSender(Sender sender) { m_sender = std::move(sender); }
    void SetSuccessPrompt(SuccessPrompt prompt) { m_success = std::move(prompt); }

    void btnSendClick();
    void edtToCloseUp(int index);
    // The message as "&Send" hands it over.
    mail::MailMessage Message() const;

protected:
    void done(int result) override;
    bool event(QEvent* event) override;

private:
    void UpdateButtons();
    void OnEvent(mail::MailEvent event, const std::string& text);

    std::filesystem::path m_appDir;
    Prompts& m_prompts;
    bool m_opened = false;
    bool m_closing = false;
    bool m_sending = false;
    mail::MailSettings m_settings;
    Sender m_sender;
    SuccessPrompt m_success;
    struct Institution {
        std::string college, code, testAdmin, taEmail;
    };
    std::vector<Institution> m_institutions;

    QLineEdit* m_from = nullptr;
    QComboBox* m_to = nullptr;
    QLineEdit* m_cc = nullptr;
    QLineEdit* m_bcc = nullptr;
    QListWidget* m_attachments = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_send = nullptr;
    QStatusBar* m_status = nullptr;
};

// "Email was successful": "&Done" closes the e-mail dialog as well, "&Return to email screen"
// goes back to it.
class Tesuccessform : public QDialog {
    Q_OBJECT
public:
    Tesuccessform(const QString& to, QWidget* parent = nullptr);
};

}  // namespace ardmark::forms
