#include "admin/forms/AdminForms.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/Helpers.h"
#include "store/Errors.h"

namespace ardmark::forms {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Fields that convert to upper case while typing, at most 15 characters.
QLineEdit* UpperEdit(const char* objectName, bool hidden, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(objectName));
    e->setMaxLength(15);
    if (hidden) e->setEchoMode(QLineEdit::Password);
    // textEdited fires for typing but not for setText(), so the handler does not call itself.
    // setText() moves the cursor to the end, hence the saved position: typing "b" between A and C
    // gives "AbC" with the cursor at 2, and without the restore it would jump to 3.
    QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& text) {
        int pos = e->cursorPosition();
        e->setText(text.toUpper());
        e->setCursorPosition(pos);
    });
    return e;
}

QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(dialog);
    auto* ok = box->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    auto* cancel = box->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    // accept is virtual, so the button reaches the override of the dialog passed in, which decides
    // whether the dialog really closes.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Applies the follow-up of a refused check. The name may be null for a form without a name field;
// the password field must exist.
void Focus(const admin::CheckResult& r, QLineEdit* name, QLineEdit* password) {
    if (r.clearPassword) password->clear();
    if (r.focus == admin::Focus::UserName && name) name->setFocus();
    if (r.focus == admin::Focus::Password) password->setFocus();
}

}  // namespace

TPasswordForm::TPasswordForm(LoginEnv& env, QWidget* parent) : QDialog(parent), m_env(env) {
    setObjectName(QStringLiteral("TPasswordForm"));
    setWindowTitle(QStringLiteral("Login"));
    auto* form = new QFormLayout;
    m_name = UpperEdit("Edit1", false, this);
    m_password = UpperEdit("Password", true, this);
    auto* nameLabel = new QLabel(QStringLiteral("&User Name:"), this);
    nameLabel->setBuddy(m_name);
    auto* pwLabel = new QLabel(QStringLiteral("&Password:"), this);
    pwLabel->setBuddy(m_password);
    form->addRow(nameLabel, m_name);
    form->addRow(pwLabel, m_password);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

std::string TPasswordForm::UserName() const {
    return m_name->text().trimmed().toUpper().toStdString();
}

// Reads the users afresh on each OK, so a retry after a refusal sees the table as it is then.
// Giving up on opening it ends the dialog as rejected, since no login can be checked.
void TPasswordForm::accept() {
    std::vector<admin::UserRecord> users;
    try {
        users = admin::LoadUsers(m_env.setupDir, m_env.prompts);
    } catch (const store::GaveUpOpening&) {
        m_env.prompts.RequestTerminate();
        QDialog::reject();
        return;
    }
    auto r = admin::CheckLogin(users, m_env.installation, m_name->text().toStdString(),
                               m_password->text().toStdString());
    if (!r.accepted) {
        m_env.prompts.Warning(r.message);
        Focus(r, m_name, m_password);
        return;
    }
    // Stored before closing, so that AccessLevel() is valid once exec() returns Accepted; until
    // then it is 0.
    m_level = r.accessLevel;
    QDialog::accept();
}

TMasterPasswordForm::TMasterPasswordForm(LoginEnv& env, QWidget* parent)
    : QDialog(parent), m_env(env) {
    setObjectName(QStringLiteral("TMasterPasswordForm"));
    setWindowTitle(QStringLiteral("Master Password"));
    m_password = UpperEdit("Password", true, this);
    // Lifts the 15 character limit set by UpperEdit back to Qt's own default; the conversion to
    // upper case stays.
    m_password->setMaxLength(32767);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Enter Master Password:"), this);
    label->setBuddy(m_password);
    layout->addWidget(label);
    layout->addWidget(m_password);
    layout->addWidget(OkCancel(this));
}

// Giving up on opening the table also requests termination, while any other store error is only
// reported. Both reject the dialog; a wrong password keeps it open.
void TMasterPasswordForm::accept() {
    std::vector<admin::UserRecord> users;
    try {
        store::Table t(m_env.setupDir, "TOLKINFO");
        store::OpenOrGiveUp(t, m_env.prompts, true);
        users = admin::ReadUsers(t);
    } catch (const store::GaveUpOpening&) {
        m_env.prompts.RequestTerminate();
        QDialog::reject();
        return;
    } catch (const store::StoreError& e) {
        m_env.prompts.Error(e.what());
        QDialog::reject();
        return;
    }
    auto r =
        admin::CheckMasterPassword(users, m_env.installation, m_password->text().toStdString());
    if (!r.accepted) {
        m_env.prompts.Warning(r.message);
        Focus(r, nullptr, m_password);
        return;
    }
    QDialog::accept();
}

TPWeditForm::TPWeditForm(LoginEnv& env, bool adding, std::vector<std::string> existingNames,
                         QWidget* parent)
    : QDialog(parent), m_env(env), m_adding(adding), m_existing(std::move(existingNames)) {
    setObjectName(QStringLiteral("TPWeditForm"));
    setWindowTitle(QStringLiteral("TOLK-CPT Login"));
    m_name = UpperEdit("Edit1", false, this);
    // A new password is typed in clear; a stored one cannot be shown (only its hash is kept).
    m_password = UpperEdit("Password", false, this);
    m_level = new QComboBox(this);
    m_level->setObjectName(QStringLiteral("ComboBox1"));
    m_level->addItems({QStringLiteral("View"), QStringLiteral("Edit"), QStringLiteral("Complete")});
    // With the box disabled, a form on which SetUser() is not called, as when adding, returns
    // "Complete" from LevelName().
    m_level->setCurrentText(QStringLiteral("Complete"));
    m_level->setEnabled(false);
    auto* form = new QFormLayout;
    auto row = [&](const char* text, QWidget* w) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setBuddy(w);
        form->addRow(l, w);
    };
    row("&User Name:", m_name);
    row("&Password:", m_password);
    row("&Access:", m_level);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

void TPWeditForm::SetUser(const std::string& name, const std::string& levelName,
                          bool levelEnabled) {
    m_name->setText(Q(name));
    m_name->setEnabled(false);
    // The match is exact. An unknown level gives -1, which leaves nothing selected and makes
    // LevelName() return an empty string.
    int i = m_level->findText(Q(levelName));
    m_level->setCurrentIndex(i);
    m_level->setEnabled(levelEnabled);
    m_password->setFocus();
}

std::string TPWeditForm::Name() const {
    return m_name->text().toStdString();
}
std::string TPWeditForm::Password() const {
    return m_password->text().toStdString();
}
std::string TPWeditForm::LevelName() const {
    return m_level->currentText().toStdString();
}

void TPWeditForm::accept() {
    auto r = admin::CheckUserEdit({m_adding, Name(), Password(), LevelName()}, m_existing);
    if (!r.accepted) {
        m_env.prompts.Warning(r.message);
        // A refusal that names neither text field is taken to concern the access level.
        if (r.focus == admin::Focus::None)
            m_level->setFocus();
        else
            Focus(r, m_name, m_password);
        return;
    }
    QDialog::accept();
}

TLoginForm::TLoginForm(LoginEnv& env, QWidget* parent) : QDialog(parent), m_env(env) {
    setObjectName(QStringLiteral("TLoginForm"));
    setWindowTitle(QStringLiteral("Login Passwords"));
    auto table = std::make_unique<store::Table>(env.setupDir, "TOLKINFO");
    // Must be set before the table is opened. m_table takes the table over only after the open and
    // the read have succeeded, so a null m_table means there is nothing to write back.
    table->SetExclusive(true);
    if (store::OpenTableWithRetry(*table, env.prompts)) {
        m_users = std::make_unique<admin::UserList>(admin::ReadUsers(*table));
        m_table = std::move(table);
    } else {
        env.prompts.RequestTerminate();
        // An empty list keeps Users() and the button handlers usable although there is no table.
        m_users = std::make_unique<admin::UserList>(std::vector<admin::UserRecord>{});
    }
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lbUsers"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("User Names"), QStringLiteral("Access")});
    m_list->setRootIsDecorated(false);
    auto* label = new QLabel(QStringLiteral("&User Names:"), this);
    label->setBuddy(m_list);
    auto* buttons = new QVBoxLayout;
    auto button = [&](const char* name, const char* text, void (TLoginForm::*slot)()) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
    };
    button("btnAdd", "&Add User", &TLoginForm::AddUser);
    button("btnModify", "&Modify User", &TLoginForm::ModifyUser);
    button("btnDelete", "&Delete User", &TLoginForm::DeleteUser);
    button("btnMaster", "Change &Master", &TLoginForm::ChangeMaster);
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    auto* left = new QVBoxLayout;
    left->addWidget(label);
    left->addWidget(m_list);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);
    resize(460, 300);
    Refill(0);
}

TLoginForm::~TLoginForm() = default;

// Rebuilds the tree from the list. Items are "name<tab>level": "SMITH\tView" has its tab at 5, so
// the columns become "SMITH" and "View". Rows must stay in list order, because the row position is
// used as the index into m_users. A select value outside the rows, such as -1, selects nothing.
void TLoginForm::Refill(int select) {
    m_list->clear();
    for (const auto& item : m_users->Items()) {
        auto tab = item.find('\t');
        new QTreeWidgetItem(m_list, {Q(item.substr(0, tab)), Q(item.substr(tab + 1))});
    }
    if (select >= 0 && select < m_list->topLevelItemCount())
        m_list->setCurrentItem(m_list->topLevelItem(select));
}

int TLoginForm::Selected() const {
    auto* item = m_list->currentItem();
    return item ? m_list->indexOfTopLevelItem(item) : -1;
}

void TLoginForm::AddUser() {
    TPWeditForm dialog(m_env, true, m_users->Names(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    m_users->Add(dialog.Name(), dialog.Password(), dialog.LevelName());
    // Selects the last row, where the new user is expected.
    Refill(static_cast<int>(m_users->Size()) - 1);
}

void TLoginForm::ModifyUser() {
    int i = Selected();
    if (i < 0) {
        m_env.prompts.Error("You must first select a user name to change the password.");
        return;
    }
    const auto& row = m_users->Row(static_cast<size_t>(i));
    TPWeditForm dialog(m_env, false, m_users->Names(), this);
    // Name and level are both locked here, so only the password can be changed; the level shown is
    // handed back to Modify() as it is.
    dialog.SetUser(row.name, admin::LevelName(row.security), false);
    if (dialog.exec() != QDialog::Accepted) return;
    m_users->Modify(static_cast<size_t>(i), dialog.Password(), dialog.LevelName());
    Refill(i);
}

void TLoginForm::DeleteUser() {
    int i = Selected();
    if (i < 0) {
        m_env.prompts.Error("You must first select a user name to delete.");
        return;
    }
    // Any answer but Yes keeps the user, and Cancel is the preset button.
    if (m_env.prompts.ShowWithDefault(BoxKind::Confirmation,
                                      m_users->DeleteQuestion(static_cast<size_t>(i)),
                                      {Button::Yes, Button::Cancel}, Button::Cancel) != Button::Yes)
        return;
    m_users->Remove(static_cast<size_t>(i));
    // Keeps the selection near the deleted row. With three users, deleting row 2 leaves two, and
    // min(2, 1) selects row 1; deleting row 0 selects the new row 0. Deleting the only user gives
    // min(0, -1) = -1, so nothing is selected.
    Refill(std::min(i, static_cast<int>(m_users->Size()) - 1));
}

void TLoginForm::ChangeMaster() {
    // Reuses the user editor with the name fixed. No existing names are passed, and only the
    // password is taken from the dialog.
    TPWeditForm dialog(m_env, false, {}, this);
    dialog.SetUser(m_users->MasterName(), "Edit", false);
    if (dialog.exec() != QDialog::Accepted) return;
    m_users->ChangeMaster(dialog.Password());
}

// Close, Escape and the window's close button all end here, so the edits are written whatever the
// result; there is no way to discard them. A failed write is reported, but the dialog still
// closes.
void TLoginForm::done(int result) {
    if (m_table) {
        try {
            if (!m_users->Store(*m_table)) m_env.prompts.Error(admin::UserList::kStoreError);
        } catch (const store::StoreError& e) {
            m_env.prompts.Error(e.what());
        }
        m_table->Close();
        // With the pointer cleared, a second call cannot store the list again.
        m_table.reset();
    }
    QDialog::done(result);
}

}  // namespace ardmark::forms
