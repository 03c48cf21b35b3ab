#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Installation.h"
#include "model/Prompts.h"
#include "store/Table.h"

namespace ardmark::admin {

inline constexpr const char* kLengthMessage =
    "Please enter at least 3 and no more than 15 characters.";
inline constexpr const char* kInvalidLogin = "Invalid Login.  Try again.";
inline constexpr int kServiceLevel = 100;

// "View" (10), "Edit" (20), "Complete" (90), "Master" (99), else "Unknown".
std::string LevelName(int code);
// The level code of a level name: "10", "20", "90", "99"; "00" for anything else.
std::string LevelCode(std::string_view levelName);

// One record of the user table; the first is the master record.
struct UserRecord {
    std::string name;
    std::string passwordHash;
    int security = 0;
};

// Opens the user table exclusively (with the retry question) and reads it. Throws
// store::GaveUpOpening when the user gave up.
std::vector<UserRecord> LoadUsers(const std::filesystem::path& setupDir, Prompts& prompts);
std::vector<UserRecord> ReadUsers(store::Table& table);

enum class Focus { None, UserName, Password };

struct CheckResult {
    bool accepted = false;
    int accessLevel = 0;
    std::string message;  // shown as a warning when not accepted
    Focus focus = Focus::None;
    bool clearPassword = false;
};

// The login checks, in their order. The service user name is only a name: it logs in with
// the service code as its password. The service code as password admits any name of at
// least three characters at the service level.
CheckResult CheckLogin(const std::vector<UserRecord>& users, const store::Installation& install,
                       std::string_view name, std::string_view password);
// The master-password check of Customize > Login.
CheckResult CheckMasterPassword(const std::vector<UserRecord>& users,
                                const store::Installation& install, std::string_view password);

// The checks of the user dialog, in their order.
struct UserEditInput {
    bool adding = false;
    std::string name;
    std::string password;
    std::string levelName;  // empty when none is chosen
};
CheckResult CheckUserEdit(const UserEditInput& input,
                          const std::vector<std::string>& existingNames);

// The lists of the Login Passwords window: the master record apart, then one row per user.
// Passwords are hashed as soon as they are entered.
class UserList {
public:
    explicit UserList(const std::vector<UserRecord>& records);

    const std::string& MasterName() const { return m_master.name; }
    // "NAME<tab>Level"
    std::vector<std::string> Items() const;
    std::vector<std::string> Names() const;
    const UserRecord& Row(size_t i) const { return m_rows.at(i); }
    size_t Size() const { return m_rows.size(); }

    void Add(const std::string& name, const std::string& password, const std::string& levelName);
    void Modify(size_t i, const std::string& newPassword, const std::string& levelName);
    void Remove(size_t i);
    void ChangeMaster(const std::string& newPassword);
    std::string DeleteQuestion(size_t i) const;

    // Writes the master record and the rows in one pass, replacing the table's records.
    // False (nothing written) when there are no users.
    bool Store(store::Table& table) const;
    static constexpr const char* kStoreError =
        "An error occur.  Changes in users,passwords and securities were not stored";

private:
    UserRecord m_master;
    std::vector<UserRecord> m_rows;
};

}  // namespace ardmark::admin
