/*
 * Builds the e-mail dialog, gathers its fields into one message and passes that to a replaceable
 * sender function. The constructor reads the mail settings, fills the "To" list from the INSTID
 * table and only then connects Send and Close, so a table that cannot be opened leaves both
 * without effect and Opened() false. A send goes from btnSendClick() through Message() to
 * m_sender, which reports back through OnEvent(). Meanwhile m_sending bars a second send, and
 * m_closing, set by done(), tells the sender to stop. After a successful send the success prompt
 * decides whether this dialog closes too.
 */
#include "mail/forms/EmailForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "model/FileChoices.h"
#include "model/Helpers.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::forms {

namespace {

// Text for display only: blanks are trimmed and control characters replaced, so a damaged field
// cannot break up a line of the drop-down. The stored Institution keeps its text merely trimmed.
QString Q(const std::string& text) {
    return QString::fromStdString(store::ReplaceControls(store::TrimSpaces(text)));
}

// One hook shared by every dialog of the process. As a local static it is built on first use, so
// it can be set at any time before a dialog exists.
TEmailForm::HelpHook& TheHelpHook() {
    static TEmailForm::HelpHook hook;
    return hook;
}

}  // namespace

void TEmailForm::SetHelpHook(HelpHook hook) {
    TheHelpHook() = std::move(hook);
}

TEmailForm::TEmailForm(const std::filesystem::path& appDir, const std::filesystem::path& setupDir,
                       Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_appDir(appDir), m_prompts(prompts) {
    setObjectName(QStringLiteral("TEmailForm"));
    setWindowTitle(QStringLiteral("ARDMARK Email"));
    resize(640, 560);
    // The defaults for sending and for the closing question. SetSender() and SetSuccessPrompt()
    // replace them after construction, so neither may be called from within the constructor.
    m_sender = [](const mail::MailSettings& s, const mail::MailMessage& m,
                  const mail::MailListener& l,
                  const mail::KeepGoing& k) { return mail::SendMessage(s, m, l, k); };
    m_success = [this](const QString& to) {
        Tesuccessform success(to, this);
        return success.exec() == QDialog::Accepted;
    };

    // 1. The settings, kept for the life of the dialog.
    m_settings = mail::ReadMailSettings(appDir);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_from = new QLineEdit(this);
    m_from->setObjectName(QStringLiteral("edtFrom"));
    m_to = new QComboBox(this);
    m_to->setObjectName(QStringLiteral("edtTo"));
    m_to->setEditable(true);
    // Typed addresses must not become list entries: the index of an entry is also its index in
    // m_institutions.
    m_to->setInsertPolicy(QComboBox::NoInsert);
    m_cc = new QLineEdit(this);
    m_cc->setObjectName(QStringLiteral("edtCC"));
    m_bcc = new QLineEdit(this);
    m_bcc->setObjectName(QStringLiteral("edtBCC"));
    m_subject = new QLineEdit(this);
    m_subject->setObjectName(QStringLiteral("edtSubject"));
    form->addRow(QStringLiteral("From:"), m_from);
    form->addRow(QStringLiteral("To: "), m_to);
    form->addRow(QStringLiteral("CC: "), m_cc);
    form->addRow(QStringLiteral("BCC: "), m_bcc);
    layout->addLayout(form);

    auto* attachBox = new QGroupBox(QStringLiteral("Attachments"), this);
    auto* attachLayout = new QHBoxLayout(attachBox);
    m_attachments = new QListWidget(attachBox);
    m_attachments->setObjectName(QStringLiteral("lbAttachments"));
    m_attachments->setMaximumHeight(80);
    auto* attachButtons = new QVBoxLayout;
    m_add = new QPushButton(QStringLiteral("&Add"), attachBox);
    m_add->setObjectName(QStringLiteral("btnAdd"));
    m_remove = new QPushButton(QStringLiteral("&Remove"), attachBox);
    m_remove->setObjectName(QStringLiteral("btnRemove"));
    attachButtons->addWidget(m_add);
    attachButtons->addWidget(m_remove);
    attachButtons->addStretch();
    attachLayout->addWidget(m_attachments, 1);
    attachLayout->addLayout(attachButtons);
    layout->addWidget(attachBox);

    auto* subjectForm = new QFormLayout;
    subjectForm->addRow(QStringLiteral("Subject: "), m_subject);
    layout->addLayout(subjectForm);
    m_message = new QPlainTextEdit(this);
    m_message->setObjectName(QStringLiteral("memMessage"));
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    // QFontInfo tells of the font the system really found, while QFont only repeats what was asked
    // for. Without a fixed-pitch match the system's own fixed font is taken, so columns in the
    // message stay aligned.
    if (!QFontInfo(fixed).fixedPitch()) fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_message->setFont(fixed);
    // Without wrapping, a line on the screen is exactly one line of the body that Message()
    // builds.
    m_message->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_message, 1);

    auto* buttons = new QHBoxLayout;
    m_send = new QPushButton(QStringLiteral("&Send"), this);
    m_send->setObjectName(QStringLiteral("btnSend"));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    auto* help = new QPushButton(QStringLiteral("&Help"), this);
    help->setObjectName(QStringLiteral("btnHelp"));
    // Decided once, here: a hook set later does not enable the button of a dialog already built.
    // The click reads the hook anew and tests it again, since it may have been emptied by then.
    help->setEnabled(static_cast<bool>(TheHelpHook()));
    connect(help, &QPushButton::clicked, this, [this] {
        if (TheHelpHook()) TheHelpHook()(this);
    });
    buttons->addStretch();
    buttons->addWidget(m_send);
    buttons->addWidget(close);
    buttons->addWidget(help);
    layout->addLayout(buttons);
    m_status = new QStatusBar(this);
    m_status->setObjectName(QStringLiteral("StatusBar1"));
    m_status->setSizeGripEnabled(false);
    layout->addWidget(m_status);

    // 2. The institutions for the drop-down of "To".
    store::Table inst(setupDir, "INSTID");
    // On failure the widgets exist but the connections below are never made and m_opened stays
    // false. The caller has to ask Opened() before showing the dialog.
    if (!store::OpenTableWithRetry(inst, prompts)) {
        prompts.RequestTerminate();
        return;
    }
    inst.SetActiveTag("COLLEGE");
    for (inst.First(); !inst.Eof(); inst.Next()) {
        Institution row{store::TrimSpaces(inst.AsString("COLLEGE")),
                        store::TrimSpaces(inst.AsString("CODE")),
                        store::TrimSpaces(inst.AsString("TESTADMIN")),
                        store::TrimSpaces(inst.AsString("TA-EMAIL"))};
        // The label is the code, two blanks and the college: code "012" and college "North" give
        // "012  North". It is made before the row is moved away on the next line, and both lists
        // grow together, which keeps their indexes equal.
        m_to->addItem(Q(row.code) + QStringLiteral("  ") + Q(row.college));
        m_institutions.push_back(std::move(row));
    }
    inst.Close();
    // A combo box selects its first entry by itself when it is filled. Clearing the index and the
    // text makes "To" start empty, so Send stays disabled until a recipient is given.
    m_to->setCurrentIndex(-1);
    m_to->setEditText(QString());

    // 3. Sender and blind copy.
    m_from->setText(QString::fromStdString(m_settings.name + " <" + m_settings.address + " >"));
    m_bcc->setText(QString::fromStdString(mail::CopyRecipient(appDir)));

    // activated comes only from a choice by the user, not from setCurrentIndex(), so
    // SetLookupCollege() does not put an address into "To".
    connect(m_to, &QComboBox::activated, this, [this](int index) { edtToCloseUp(index); });
    for (auto* edit : {m_from, m_cc, m_subject})
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(m_to, &QComboBox::editTextChanged, this, [this] { UpdateButtons(); });
    // The list has no signal for its count, so its model's rows are watched. This also covers
    // attachments added by AddAttachment().
    connect(m_attachments->model(), &QAbstractItemModel::rowsInserted, this,
            [this] { UpdateButtons(); });
    connect(m_attachments->model(), &QAbstractItemModel::rowsRemoved, this,
            [this] { UpdateButtons(); });
    connect(m_add, &QPushButton::clicked, this, [this] {
        auto file = ChooseFile(
            {.kind = FileRequest::Kind::Open, .caption = "Add Attachment", .start = m_appDir});
        // No file chosen leaves the list as it is.
        if (file) m_attachments->addItem(QString::fromStdString(file->string()));
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        int row = m_attachments->currentRow();
        // takeItem() hands the item over to the caller, so it must be deleted here. The row is -1
        // when nothing is current.
        if (row >= 0) delete m_attachments->takeItem(row);
    });
    connect(m_send, &QPushButton::clicked, this, [this] { btnSendClick(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    // The texts set above came before the connections, so the buttons are brought up to date once
    // by hand.
    UpdateButtons();
    m_opened = true;

    // 4. Settings that cannot send: said at once; the dialog opens all the same.
    if (mail::SettingsIncomplete(m_settings)) m_prompts.Error(mail::kNotSetUpMessage);
    // 5.
    m_message->setFocus();
}

TEmailForm::~TEmailForm() = default;

// m_status is null until the constructor has made the status bar, hence the test. The event always
// goes on to QDialog, which still has to handle it.
bool TEmailForm::event(QEvent* event) {
    // Every activation, not only the first showing, starts with an empty status line.
    if (event->type() == QEvent::WindowActivate && m_status)
        m_status->showMessage(QStringLiteral(" "));
    return QDialog::event(event);
}

// Moves only the list's position. Selecting an entry would overwrite the edit text with its label,
// so the text is saved and put back. The first matching college wins; without a match nothing
// changes.
void TEmailForm::SetLookupCollege(const std::string& college) {
    for (std::size_t i = 0; i < m_institutions.size(); ++i)
        if (m_institutions[i].college == store::TrimSpaces(college)) {
            QString text = m_to->currentText();
            m_to->setCurrentIndex(static_cast<int>(i));
            m_to->setEditText(text);
            return;
        }
}

void TEmailForm::SetTo(const QString& text) {
    m_to->setEditText(text);
}
void TEmailForm::SetCC(const QString& text) {
    m_cc->setText(text);
}
void TEmailForm::SetSubject(const QString& text) {
    m_subject->setText(text);
}
// Joined by the same character at which Message() splits, so the lines come back as given. A line
// that itself holds a line break comes back as two.
void TEmailForm::SetMessage(const std::vector<std::string>& lines) {
    QStringList list;
    for (const auto& line : lines)
        list << QString::fromStdString(line);
    m_message->setPlainText(list.join(QLatin1Char('\n')));
}
// The item's text is the only record of the attachment; Message() turns it back into a path.
void TEmailForm::AddAttachment(const std::filesystem::path& path) {
    m_attachments->addItem(QString::fromStdString(path.string()));
}

// By now the combo box shows the entry's label, "code  college"; this replaces it with the
// administrator's name and the address in angle brackets. An index outside m_institutions is
// ignored.
void TEmailForm::edtToCloseUp(int index) {
    if (index < 0 || index >= static_cast<int>(m_institutions.size())) return;
    const auto& row = m_institutions[static_cast<std::size_t>(index)];
    m_to->setEditText(QString::fromStdString(row.testAdmin + " <" + row.taEmail + ">"));
}

// Send needs a sender, a recipient and a subject, and no transfer under way. CC, BCC, the body and
// the attachments may be empty.
void TEmailForm::UpdateButtons() {
    m_send->setEnabled(!m_sending && !m_from->text().isEmpty() && !m_to->currentText().isEmpty() &&
                       !m_subject->text().isEmpty());
    m_remove->setEnabled(m_attachments->count() > 0);
}

mail::MailMessage TEmailForm::Message() const {
    mail::MailMessage m;
    m.to = m_to->currentText().toStdString();
    m.cc = m_cc->text().toStdString();
    m.bcc = m_bcc->text().toStdString();
    m.subject = m_subject->text().toStdString();
    // Empty lines are kept: "a", a blank line and "b" give three entries, and an empty message
    // gives one empty entry.
    for (const auto& line : m_message->toPlainText().split(QLatin1Char('\n')))
        m.body.push_back(line.toStdString());
    for (int i = 0; i < m_attachments->count(); ++i)
        m.attachments.emplace_back(m_attachments->item(i)->text().toStdString());
    return m;
}

// Called by the sender for each step of the transfer. An event may have a box text, a status text,
// both or neither; an empty one is skipped, so the last status stays visible.
void TEmailForm::OnEvent(mail::MailEvent event, const std::string& text) {
    std::string box = mail::ErrorText(event, text);
    if (!box.empty()) m_prompts.Error(box);
    std::string status = mail::StatusText(event, text);
    if (!status.empty()) m_status->showMessage(QString::fromStdString(status));
    // A failure keeps the dialog and its fields; its reason (with the server's answer) is
    // shown, not only the word in the status line.
    if (event == mail::MailEvent::Failure && !text.empty()) m_prompts.Error(text);
    // The status line is repainted here although btnSendClick() has not returned. Keys and clicks
    // stay queued, so the fields do not change under a running transfer.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Public, so it can be called without the button; the disabled button alone would not stop a
// second send that starts while events are processed.
void TEmailForm::btnSendClick() {
    if (m_sending) return;
    m_sending = true;
    UpdateButtons();
    bool sent = WhileBusy(m_prompts, [&] {
        // Every "&Send" builds the message afresh from the fields.
        auto message = Message();
        return m_sender(
            m_settings, message, [this](mail::MailEvent e, const std::string& t) { OnEvent(e, t); },
            [this] {
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                return !m_closing;
            });
    });
    // Reset before the success prompt, so that after "&Return to email screen" the button works
    // again.
    m_sending = false;
    UpdateButtons();
    // The order matters: the prompt appears only for a message that was sent from a dialog still
    // open. A false answer leaves the dialog and its fields as they are.
    if (sent && !m_closing && m_success(m_to->currentText())) accept();
}

// accept() and reject() both end here, so every way of closing through them sets the flag. It is
// set before QDialog hides the window.
void TEmailForm::done(int result) {
    // Closing stops a transfer still running.
    m_closing = true;
    QDialog::done(result);
}

Tesuccessform::Tesuccessform(const QString& to, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Tesuccessform"));
    setWindowTitle(QStringLiteral("Email was successful"));
    auto* layout = new QVBoxLayout(this);
    // Three centred lines, the last being the recipient just as it stood in "To".
    for (const QString& line : {QStringLiteral("The ARDMARK email file "),
                                QStringLiteral("was successfully emailed to:"), to}) {
        auto* label = new QLabel(line, this);
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    auto* buttons = new QHBoxLayout;
    auto* doneButton = new QPushButton(QStringLiteral("&Done"), this);
    doneButton->setObjectName(QStringLiteral("btnDone"));
    doneButton->setDefault(true);
    auto* back = new QPushButton(QStringLiteral("&Return to email screen"), this);
    back->setObjectName(QStringLiteral("btnReturn"));
    buttons->addWidget(doneButton);
    buttons->addWidget(back);
    layout->addLayout(buttons);
    // The result of exec() carries the choice: Accepted closes the e-mail dialog as well, Rejected
    // returns to it.
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace ardmark::forms
