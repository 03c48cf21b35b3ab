#pragma once

#include <QDialog>

#include <filesystem>
#include <memory>
#include <optional>

#include "admin/Users.h"
#include "model/Installation.h"
#include "model/Prompts.h"
#include "store/Table.h"

class QLineEdit;
class QComboBox;
class QTreeWidget;

namespace ardmark::forms {

// What the login dialogs need: where the user table is, the installation settings and the
// prompts.
struct LoginEnv {
    std::filesystem::path setupDir;
    store::Installation installation;
    Prompts& prompts;
};

// "Login": user name and password, both upper case, at most 15 characters.
class TPasswordForm : public QDialog {
    Q_OBJECT
public:
    TPasswordForm(LoginEnv& env, QWidget* parent = nullptr);
    int AccessLevel() const { return m_level; }
    // The name the user logged in with.
    std::string UserName() const;
    void accept() override;

private:
    LoginEnv& m_env;
    QLineEdit* m_name;
    QLineEdit* m_password;
    int m_level = 0;
};

// "Master Password".
class TMasterPasswordForm : public QDialog {
    Q_OBJECT
public:
    TMasterPasswordForm(LoginEnv& env, QWidget* parent = nullptr);
    void accept() override;

private:
    LoginEnv& m_env;
    QLineEdit* m_password;
};

// "TOLK-CPT Login": one user's name, a new password and the access level.
class TPWeditForm : public QDialog {
    Q_OBJECT
public:
    TPWeditForm(LoginEnv& env, bool adding, std::vector<std::string> existingNames,
                QWidget* parent = nullptr);
    void SetUser(const std::string& name, const std::string& levelName, bool levelEnabled);
    std::string Name() const;
    std::string Password() const;
    std::string LevelName() const;
    void accept() override;

private:
    LoginEnv& m_env;
    bool m_adding;
    std::vector<std::string> m_existing;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QComboBox* m_level;
};

// "Login Passwords": keeps the user table open exclusively while shown and writes the lists
// back in one pass when closed.
class TLoginForm : public QDialog {
    Q_OBJECT
public:
    TLoginForm(LoginEnv& env, QWidget* parent = nullptr);
    ~TLoginForm() override;
    // False when the user table could not be opened (the program is to end).
    bool Opened() const { return m_table != nullptr; }
    const admin::UserList& Users() const { return *m_users; }

    void AddUser();
    void ModifyUser();
    void DeleteUser();
    void ChangeMaster();
    void done(int result) override;

private:
    void Refill(int select);
    int Selected() const;

    LoginEnv& m_env;
    std::unique_ptr<store::Table> m_table;
    std::unique_ptr<admin::UserList> m_users;
    QTreeWidget* m_list;
};

}  // namespace ardmark::forms
