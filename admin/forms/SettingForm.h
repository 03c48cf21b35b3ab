#pragma once

#include <QDialog>

#include <functional>

#include "admin/Settings.h"
#include "mail/Smtp.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;

namespace ardmark::forms {

// "Settings": the institution that runs the installation, its contacts, the scanner and the
// e-mail connection with its test.
class TSettingForm : public QDialog {
    Q_OBJECT
public:
    // What the connection test runs; tests give their own.
    using Tester = std::function<bool(const mail::MailSettings&, const mail::MailListener&,
                                      const mail::KeepGoing&)>;

    TSettingForm(const ProgramState& state, Prompts& prompts, QWidget* parent = nullptr);

    // False when INSTID could not be opened and the user gave up (the program ends).
    bool Opened() const { return m_opened; }
    void SetTester(Tester tester) { m_tester = std::move(tester); }

    void btnConnectClick();
    void btnDisconnectClick();
    void rgScannerTypeClick();
    // The values as the controls hold them.
    admin::SettingsValues Values() const;

protected:
    void done(int result) override;

private:
    QWidget* InstitutionPage();
    QWidget* ContactsPage();
    QWidget* ScannerPage();
    QWidget* EmailPage();
    void Show(const admin::SettingsValues& v);
    void OnEvent(mail::MailEvent event, const std::string& text);

    ProgramState m_state;
    Prompts& m_prompts;
    bool m_opened = false;
    bool m_emailShown = false;
    bool m_closing = false;
    bool m_testing = false;
    Tester m_tester;
    admin::SettingsValues m_read;

    QTabWidget* m_pages = nullptr;
    QLineEdit *m_college = nullptr, *m_address = nullptr, *m_city = nullptr, *m_stateEdit = nullptr,
              *m_zip = nullptr, *m_code = nullptr;
    QLineEdit *m_testAdmin = nullptr, *m_taEmail = nullptr, *m_instCont = nullptr,
              *m_icEmail = nullptr;
    QRadioButton *m_wkq = nullptr, *m_optigraf = nullptr;
    QGroupBox* m_commPortGroup = nullptr;
    QRadioButton *m_com1 = nullptr, *m_com2 = nullptr;
    QCheckBox* m_readAddress = nullptr;
    QLineEdit *m_host = nullptr, *m_port = nullptr, *m_userId = nullptr, *m_name = nullptr,
              *m_emailAddress = nullptr;
    QComboBox* m_security = nullptr;
    QLineEdit *m_login = nullptr, *m_password = nullptr, *m_caFile = nullptr, *m_copy = nullptr;
    QCheckBox* m_verify = nullptr;
    QPushButton *m_connect = nullptr, *m_disconnect = nullptr;
    QStatusBar* m_status = nullptr;
};

}  // namespace ardmark::forms
