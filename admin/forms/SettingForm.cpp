#include "admin/forms/SettingForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "model/Helpers.h"
#include "store/Errors.h"

namespace ardmark::forms {

namespace {

// A maxLength of 0 keeps Qt's default limit instead of forbidding input.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    if (maxLength > 0) e->setMaxLength(maxLength);
    return e;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QLineEdit* e) {
    return e->text().toStdString();
}

}  // namespace

// The program state is copied, but the prompts are kept by reference and must outlive the dialog.
TSettingForm::TSettingForm(const ProgramState& state, Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_state(state), m_prompts(prompts) {
    setObjectName(QStringLiteral("TSettingForm"));
    setWindowTitle(QStringLiteral("Settings"));
    resize(560, 560);
    // The default runs the real connection test; SetTester() can replace it at any time before
    // Connect is clicked.
    m_tester = [](const mail::MailSettings& s, const mail::MailListener& l,
                  const mail::KeepGoing& k) { return mail::TestConnection(s, l, k); };

    try {
        m_read = admin::ReadSettings(state, prompts);
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
        // Leaves before any control is created, so the control pointers stay null and Opened()
        // stays false. The caller has to check Opened() before it shows the form or asks for
        // Values().
        return;
    }

    auto* layout = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("Notebook1"));
    m_pages->addTab(InstitutionPage(), QStringLiteral("&Institution"));
    m_pages->addTab(ContactsPage(), QStringLiteral("&Contacts"));
    m_pages->addTab(ScannerPage(), QStringLiteral("&Scanner"));
    m_pages->addTab(EmailPage(), QStringLiteral("&Email"));
    layout->addWidget(m_pages, 1);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Contacts and e-mail are for full access only; below it their values are left as stored.
    m_emailShown = state.accessLevel == 100;
    // 1 and 3 are the positions of Contacts and Email in the addTab() order above; inserting or
    // moving a tab means changing them. Hidden pages are still built, so their control pointers
    // are valid.
    m_pages->setTabVisible(1, m_emailShown);
    m_pages->setTabVisible(3, m_emailShown);
    // Needs all pages built and m_emailShown decided, since it writes to the controls and skips
    // the e-mail fields when they are hidden.
    Show(m_read);
    m_opened = true;
}

QWidget* TSettingForm::InstitutionPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("Institution"), page);
    auto* form = new QFormLayout(group);
    m_college = Edit(group, "edtCollege", 40);
    m_address = Edit(group, "edtAddress", 40);
    m_city = Edit(group, "edtCity", 25);
    m_stateEdit = Edit(group, "edtState", 2);
    m_zip = Edit(group, "edtZip", 10);
    // The mask shows the form the Zip takes; typed digits step over its dash.
    m_zip->setInputMask(QStringLiteral("00000-0000;_"));
    m_zip->setToolTip(QStringLiteral("Five digits, or nine: 99999-9999"));
    auto addRow = [form](const char* caption, QLineEdit* edit) {
        auto* label = new QLabel(QString::fromUtf8(caption));
        label->setBuddy(edit);
        form->addRow(label, edit);
    };
    addRow("&Name of College/University:", m_college);
    addRow("Street &Address:", m_address);
    addRow("&City:", m_city);
    addRow("&State:", m_stateEdit);
    addRow("&Zip:", m_zip);
    layout->addWidget(group);
    auto* codeGroup = new QGroupBox(QStringLiteral("Institution Code"), page);
    auto* codeLayout = new QHBoxLayout(codeGroup);
    m_code = Edit(codeGroup, "edtCode", 4);
    m_code->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral(R"(\d{0,4})")), m_code));
    m_code->setMaximumWidth(80);
    auto* note = new QLabel(QStringLiteral("The publisher of the test assigns each institution "
                                           "its four-digit code.  The code is required for "
                                           "ARDMARK to work."),
                            codeGroup);
    note->setWordWrap(true);
    codeLayout->addWidget(m_code);
    codeLayout->addWidget(note, 1);
    layout->addWidget(codeGroup);
    layout->addStretch();
    return page;
}

QWidget* TSettingForm::ContactsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    // The edit pointers are passed by reference, so each call fills in the two members named in
    // its last arguments.
    auto group = [page](const char* caption, const char* nameObj, const char* mailObj,
                        QLineEdit*& nameEdit, QLineEdit*& mailEdit) {
        auto* g = new QGroupBox(QString::fromUtf8(caption), page);
        auto* form = new QFormLayout(g);
        nameEdit = Edit(g, nameObj, 40);
        mailEdit = Edit(g, mailObj, 40);
        auto* nameLabel = new QLabel(QStringLiteral("&Name:"), g);
        nameLabel->setBuddy(nameEdit);
        auto* mailLabel = new QLabel(QStringLiteral("&Email Address"), g);
        mailLabel->setBuddy(mailEdit);
        form->addRow(nameLabel, nameEdit);
        form->addRow(mailLabel, mailEdit);
        return g;
    };
    layout->addWidget(
        group("&Test Administrator", "edtTestAdmin", "edtTAEmail", m_testAdmin, m_taEmail));
    layout->addWidget(
        group("&Institutional Contact", "edtInstCont", "edtICEmail", m_instCont, m_icEmail));
    layout->addStretch();
    return page;
}

QWidget* TSettingForm::ScannerPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* type = new QGroupBox(QStringLiteral("&Scanner Type"), page);
    type->setObjectName(QStringLiteral("rgScannerType"));
    auto* typeLayout = new QVBoxLayout(type);
    // Radio buttons exclude each other within one parent. The scanner types and the ports
    // therefore sit in separate group boxes; in a shared one, choosing a port would clear the
    // scanner type.
    m_wkq = new QRadioButton(QStringLiteral("WKQ"), type);
    m_wkq->setObjectName(QStringLiteral("rbWKQ"));
    m_optigraf = new QRadioButton(QStringLiteral("Optigraf"), type);
    m_optigraf->setObjectName(QStringLiteral("rbOptigraf"));
    typeLayout->addWidget(m_wkq);
    typeLayout->addWidget(m_optigraf);
    layout->addWidget(type);
    m_commPortGroup = new QGroupBox(QStringLiteral("Comm Port for Optigraf"), page);
    m_commPortGroup->setObjectName(QStringLiteral("rgOptigrafCommPort"));
    auto* portLayout = new QVBoxLayout(m_commPortGroup);
    m_com1 = new QRadioButton(QStringLiteral("Com 1"), m_commPortGroup);
    m_com1->setObjectName(QStringLiteral("rbCom1"));
    m_com2 = new QRadioButton(QStringLiteral("Com 2"), m_commPortGroup);
    m_com2->setObjectName(QStringLiteral("rbCom2"));
    portLayout->addWidget(m_com1);
    portLayout->addWidget(m_com2);
    layout->addWidget(m_commPortGroup);
    // Reading the address block of the sheets: shown, so that it can be changed here rather
    // than in the INI file.
    auto* scanForm = new QGroupBox(QStringLiteral("Scan Form"), page);
    auto* scanLayout = new QVBoxLayout(scanForm);
    m_readAddress = new QCheckBox(QStringLiteral("&Read Address"), scanForm);
    m_readAddress->setObjectName(QStringLiteral("cbReadAddress"));
    scanLayout->addWidget(m_readAddress);
    layout->addWidget(scanForm);
    layout->addStretch();
    // clicked is not emitted by setChecked(), so Show() has to call rgScannerTypeClick() itself
    // after setting the buttons.
    connect(m_wkq, &QRadioButton::clicked, this, [this] { rgScannerTypeClick(); });
    connect(m_optigraf, &QRadioButton::clicked, this, [this] { rgScannerTypeClick(); });
    return page;
}

QWidget* TSettingForm::EmailPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* connection = new QGroupBox(QStringLiteral("Connection"), page);
    auto* cform = new QFormLayout(connection);
    m_host = Edit(connection, "edtHost", 0);
    m_port = Edit(connection, "edtPort", 5);
    m_userId = Edit(connection, "edtUserID", 0);
    m_security = new QComboBox(connection);
    m_security->setObjectName(QStringLiteral("cbSecurity"));
    m_security->addItems(
        {QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    m_login = Edit(connection, "edtLogin", 0);
    m_password = Edit(connection, "edtPassword", 0);
    m_password->setEchoMode(QLineEdit::Password);
    m_verify = new QCheckBox(QStringLiteral("&Verify the server's certificate"), connection);
    m_verify->setObjectName(QStringLiteral("chkVerify"));
    m_caFile = Edit(connection, "edtCaFile", 0);
    std::vector<QLabel*> labels;
    auto row = [cform, &labels](const char* caption, QWidget* w) {
        auto* label = new QLabel(QString::fromUtf8(caption));
        label->setBuddy(w);
        cform->addRow(label, w);
        labels.push_back(label);
    };
    row("&Host: ", m_host);
    row("&Port: ", m_port);
    row("&User ID: ", m_userId);
    row("Securit&y: ", m_security);
    row("&Login: ", m_login);
    row("Pass&word: ", m_password);
    cform->addRow(m_verify);
    row("Certificate au&thorities: ", m_caFile);
    layout->addWidget(connection);

    auto* user = new QGroupBox(QStringLiteral("User Information"), page);
    auto* uform = new QFormLayout(user);
    m_name = Edit(user, "edtName", 0);
    m_emailAddress = Edit(user, "edtAddress", 0);
    m_copy = Edit(user, "edtCopyRecipient", 0);
    auto urow = [uform, &labels](const char* caption, QWidget* w) {
        auto* label = new QLabel(QString::fromUtf8(caption));
        label->setBuddy(w);
        uform->addRow(label, w);
        labels.push_back(label);
    };
    urow("&Name: ", m_name);
    urow("E-Mail &Address: ", m_emailAddress);
    urow("&BCC copy to: ", m_copy);
    layout->addWidget(user);
    // The two groups' labels share one width, so their fields start in one column.
    int labelWidth = 0;
    for (QLabel* label : labels)
        labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel* label : labels)
        label->setMinimumWidth(labelWidth);

    auto* test = new QGroupBox(QStringLiteral("Test"), page);
    auto* tlayout = new QHBoxLayout(test);
    m_connect = new QPushButton(QStringLiteral("&Connect"), test);
    m_connect->setObjectName(QStringLiteral("btnConnect"));
    m_disconnect = new QPushButton(QStringLiteral("&Disconnect"), test);
    m_disconnect->setObjectName(QStringLiteral("btnDisconnect"));
    m_disconnect->setEnabled(false);
    tlayout->addWidget(m_connect);
    tlayout->addWidget(m_disconnect);
    tlayout->addStretch();
    layout->addWidget(test);
    m_status = new QStatusBar(page);
    m_status->setObjectName(QStringLiteral("StatusBar1"));
    m_status->setSizeGripEnabled(false);
    layout->addWidget(m_status);
    layout->addStretch();
    connect(m_connect, &QPushButton::clicked, this, [this] { btnConnectClick(); });
    connect(m_disconnect, &QPushButton::clicked, this, [this] { btnDisconnectClick(); });
    return page;
}

// Fills the controls from v. Contacts are filled even when their tab is hidden, which does no harm
// because Values() then ignores them.
void TSettingForm::Show(const admin::SettingsValues& v) {
    m_college->setText(Q(v.college));
    m_address->setText(Q(v.address));
    m_city->setText(Q(v.city));
    m_stateEdit->setText(Q(v.state));
    m_zip->setText(Q(v.zip));
    m_code->setText(Q(v.code));
    m_testAdmin->setText(Q(v.testAdmin));
    m_taEmail->setText(Q(v.taEmail));
    m_instCont->setText(Q(v.instCont));
    m_icEmail->setText(Q(v.icEmail));
    // A type other than 1 or 2 leaves both buttons off, and Values() turns that into 0. A port
    // other than 2 is shown as Com 1, so a stored 0 comes back as 1.
    m_wkq->setChecked(v.scannerType == 1);
    m_optigraf->setChecked(v.scannerType == 2);
    (v.commPort == 2 ? m_com2 : m_com1)->setChecked(true);
    m_readAddress->setChecked(v.readAddress);
    if (m_emailShown) {
        m_host->setText(Q(v.host));
        m_port->setText(Q(v.port));
        m_userId->setText(Q(v.userId));
        m_name->setText(Q(v.name));
        m_emailAddress->setText(Q(v.emailAddress));
        // MatchFixedString ignores case, so a stored "starttls" selects STARTTLS. Text that is not
        // in the list gives -1 and falls back to index 0, "None".
        int security = m_security->findText(Q(v.security), Qt::MatchFixedString);
        m_security->setCurrentIndex(security < 0 ? 0 : security);
        m_login->setText(Q(v.login));
        m_verify->setChecked(v.verifyCertificate);
        m_caFile->setText(Q(v.caFile));
        m_copy->setText(Q(v.copyRecipient));
        // The stored password is never shown; a new one is typed over the hint.
        m_password->setPlaceholderText(v.passwordStored ? QStringLiteral("(stored; type to change)")
                                                        : QString());
    }
    rgScannerTypeClick();
}

// The port matters only for the Optigraf. Disabling the group keeps its selection, and Values()
// still reads it.
void TSettingForm::rgScannerTypeClick() {
    m_commPortGroup->setEnabled(m_optigraf->isChecked());
}

admin::SettingsValues TSettingForm::Values() const {
    admin::SettingsValues v = m_read;
    v.college = S(m_college);
    v.address = S(m_address);
    v.city = S(m_city);
    v.state = S(m_stateEdit);
    v.zip = S(m_zip);
    v.code = S(m_code);
    v.scannerType = m_wkq->isChecked() ? 1 : m_optigraf->isChecked() ? 2 : 0;
    v.commPort = m_com2->isChecked() ? 2 : 1;
    v.readAddress = m_readAddress->isChecked();
    if (m_emailShown) {
        v.testAdmin = S(m_testAdmin);
        v.taEmail = S(m_taEmail);
        v.instCont = S(m_instCont);
        v.icEmail = S(m_icEmail);
        v.host = S(m_host);
        v.port = S(m_port);
        v.userId = S(m_userId);
        v.name = S(m_name);
        v.emailAddress = S(m_emailAddress);
        v.security = m_security->currentText().toStdString();
        v.login = S(m_login);
        v.verifyCertificate = m_verify->isChecked();
        v.caFile = S(m_caFile);
        v.copyRecipient = S(m_copy);
        if (!m_password->text().isEmpty()) v.newPassword = S(m_password);
    }
    return v;
}

// Called by the tester for each step of the connection. An empty text from either lookup means
// that this event has no box or no status line.
void TSettingForm::OnEvent(mail::MailEvent event, const std::string& text) {
    std::string box = mail::ErrorText(event, text);
    if (!box.empty()) m_prompts.Error(box);
    std::string status = mail::StatusText(event, text);
    if (!status.empty()) m_status->showMessage(Q(status));
    if (event == mail::MailEvent::Failure && !text.empty()) m_prompts.Error(text);
    // The test runs on the GUI thread, so without this the status bar would not repaint until it
    // ended. User input is held back so that no click is handled in the middle of a step.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TSettingForm::btnConnectClick() {
    if (m_testing) return;
    // The page's fields as they stand, not the stored settings.
    auto v = Values();
    mail::MailSettings s;
    s.host = v.host;
    s.port = v.port;
    s.userId = v.userId;
    s.security = v.security == "STARTTLS" ? mail::Security::StartTls
                 : v.security == "TLS"    ? mail::Security::Tls
                                          : mail::Security::None;
    s.authUser = v.login;
    s.password = v.newPassword ? *v.newPassword : mail::ReadMailSettings(m_state.appDir).password;
    s.verifyCertificate = v.verifyCertificate;
    s.caFile = v.caFile;
    m_testing = true;
    m_connect->setEnabled(false);
    bool ok = WhileBusy(m_prompts, [&] {
        return m_tester(
            s, [this](mail::MailEvent e, const std::string& t) { OnEvent(e, t); },
            [this] {
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                return !m_closing;
            });
    });
    m_testing = false;
    if (ok && !m_closing) {
        m_status->showMessage(QStringLiteral("Connected"));
        m_prompts.Show(BoxKind::Confirmation, "The test for connection was successful.",
                       {Button::OK});
        m_disconnect->setEnabled(true);
    } else {
        m_connect->setEnabled(true);
    }
}

void TSettingForm::btnDisconnectClick() {
    // The test's connection was closed when it ended; this only makes the test ready again.
    m_status->showMessage(QStringLiteral("Disconnected"));
    m_connect->setEnabled(true);
    m_disconnect->setEnabled(false);
}

// Reached from OK, Cancel and closing the window; only OK checks and writes. The flag is set first
// so that a test still running is told to stop.
void TSettingForm::done(int result) {
    m_closing = true;
    m_connect->setEnabled(true);
    m_disconnect->setEnabled(false);
    if (result == QDialog::Accepted) {
        auto v = Values();
        if (std::string problem = admin::CheckSettings(v); !problem.empty()) {
            // The dialog stays open, so the flag must be taken back; left at true, it would make
            // the next test stop at once and hide its success.
            m_closing = false;
            m_prompts.Error(problem);
            // Index 0 is the Institution tab.
            m_pages->setCurrentIndex(0);
            return;
        }
        try {
            // A failed write is reported, but the dialog closes all the same and the typed values
            // are lost. Giving up on opening the table requests the program's end instead of
            // showing an error.
            admin::WriteSettings(m_state, v, m_emailShown, m_prompts);
        } catch (const store::GaveUpOpening&) {
            m_prompts.RequestTerminate();
        } catch (const std::exception& e) {
            m_prompts.Error(e.what());
        }
    }
    QDialog::done(result);
}

}  // namespace ardmark::forms
