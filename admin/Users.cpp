#include "admin/Users.h"

#include "admin/Passwords.h"
#include "model/Helpers.h"
#include "model/Paths.h"
#include "store/Transaction.h"

namespace ardmark::admin {

using store::Table;

std::string LevelName(int code) {
    switch (code) {
        case 10:
            return "View";
        case 20:
            return "Edit";
        case 90:
            return "Complete";
        case 99:
            return "Master";
        default:
            return "Unknown";
    }
}

std::string LevelCode(std::string_view levelName) {
    if (levelName == "View") return "10";
    if (levelName == "Edit") return "20";
    if (levelName == "Complete") return "90";
    if (levelName == "Master") return "99";
    return "00";
}

// Keeps the table's own order, because CheckMasterPassword and UserList take the first record as
// the master.
std::vector<UserRecord> ReadUsers(Table& table) {
    std::vector<UserRecord> users;
    for (table.First(); !table.Eof(); table.Next())
        users.push_back({table.AsString("NAME"), table.AsString("PASSWORD"),
                         static_cast<int>(table.AsInteger("SECURITY"))});
    return users;
}

std::vector<UserRecord> LoadUsers(const std::filesystem::path& setupDir, Prompts& prompts) {
    Table t(setupDir, "TOLKINFO");
    store::OpenOrGiveUp(t, prompts, true);
    auto users = ReadUsers(t);
    t.Close();
    return users;
}

namespace {

// The typed code is upper-cased before it is verified, so the stored hash must come from an
// upper-case text. An empty hash matches nothing, so without a stored code this is false.
bool IsServiceCode(const store::Installation& install, std::string_view password) {
    return VerifySecret(install.serviceCodeHash, UpperCase(password));
}

CheckResult Refuse(std::string message, Focus focus, bool clear = false) {
    CheckResult r;
    r.message = std::move(message);
    r.focus = focus;
    r.clearPassword = clear;
    return r;
}

CheckResult Accept(int level) {
    CheckResult r;
    r.accepted = true;
    r.accessLevel = level;
    return r;
}

}  // namespace

CheckResult CheckLogin(const std::vector<UserRecord>& users, const store::Installation& install,
                       std::string_view name, std::string_view password) {
    std::string upperName = UpperCase(name), upperPassword = UpperCase(password);
    // Tested before the length rules, so the service pair is accepted whatever the length of its
    // name.
    if (VerifySecret(install.serviceUserHash, upperName) && IsServiceCode(install, password))
        return Accept(kServiceLevel);
    if (upperName.size() < 3) return Refuse(kLengthMessage, Focus::UserName);
    if (upperPassword.size() < 3) return Refuse(kLengthMessage, Focus::Password);
    std::optional<int> level;
    for (const auto& u : users) {
        // The name is compared first, so the slow hash check runs only for matching names. A wrong
        // password does not end the search, and a later record with the same name is tried too.
        if (UpperCase(u.name) == upperName && VerifySecret(u.passwordHash, upperPassword)) {
            level = u.security;
            break;
        }
    }
    // Comes before the user's own level is used, so the service code wins: it gives level 100 even
    // if a user record matched with level 20.
    if (IsServiceCode(install, password)) return Accept(kServiceLevel);
    if (!level) return Refuse(kInvalidLogin, Focus::Password, true);
    return Accept(*level);
}

CheckResult CheckMasterPassword(const std::vector<UserRecord>& users,
                                const store::Installation& install, std::string_view password) {
    std::string upper = UpperCase(password);
    if (upper.size() < 3) return Refuse(kLengthMessage, Focus::Password);
    if (IsServiceCode(install, password)) return Accept(kServiceLevel);
    // Only the first record counts here; the other users' passwords are not tried. An empty list
    // is refused, though the service code above still works with one.
    if (users.empty() || !VerifySecret(users.front().passwordHash, upper))
        return Refuse(kInvalidLogin, Focus::Password, true);
    return Accept(users.front().security);
}

CheckResult CheckUserEdit(const UserEditInput& in, const std::vector<std::string>& existingNames) {
    std::string name = UpperCase(in.name);
    if (name.size() < 3) return Refuse(kLengthMessage, Focus::UserName);
    // Duplicates matter only for a new user, since an edited user's own name is already in the
    // list.
    if (in.adding)
        for (const auto& n : existingNames)
            if (UpperCase(n) == name)
                return Refuse("You have entered a user name who already has a password.",
                              Focus::UserName);
    if (in.password.size() < 3) return Refuse(kLengthMessage, Focus::Password);
    if (in.levelName.empty())
        return Refuse("You must select a access level for the user.", Focus::None);
    // The level 0 carries no meaning here; callers need only the accepted flag.
    return Accept(0);
}

UserList::UserList(const std::vector<UserRecord>& records) {
    // With no records the master stays blank and the rows empty, and begin() + 1 is never formed
    // on an empty vector.
    if (!records.empty()) {
        m_master = records.front();
        m_rows.assign(records.begin() + 1, records.end());
    }
}

std::vector<std::string> UserList::Items() const {
    std::vector<std::string> items;
    for (const auto& r : m_rows)
        items.push_back(r.name + "\t" + LevelName(r.security));
    return items;
}

std::vector<std::string> UserList::Names() const {
    std::vector<std::string> names;
    for (const auto& r : m_rows)
        names.push_back(r.name);
    return names;
}

void UserList::Add(const std::string& name, const std::string& password,
                   const std::string& levelName) {
    // LevelCode returns digits for any input, so stoi cannot throw; an unknown level name is
    // stored as 0.
    m_rows.push_back({UpperCase(name).substr(0, 15), HashSecret(UpperCase(password).substr(0, 15)),
                      std::stoi(LevelCode(levelName))});
}

void UserList::Modify(size_t i, const std::string& newPassword, const std::string& levelName) {
    // at throws for a bad index before anything is hashed or changed.
    auto& r = m_rows.at(i);
    r.passwordHash = HashSecret(UpperCase(newPassword).substr(0, 15));
    r.security = std::stoi(LevelCode(levelName));
}

// i must be below Size(). Later rows move up by one, so indexes the caller holds beyond i no
// longer fit.
void UserList::Remove(size_t i) {
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
}

void UserList::ChangeMaster(const std::string& newPassword) {
    m_master.passwordHash = HashSecret(UpperCase(newPassword).substr(0, 15));
}

std::string UserList::DeleteQuestion(size_t i) const {
    const auto& r = m_rows.at(i);
    return "You have selected user: " + r.name + "  (" + LevelName(r.security) + ") to delete" +
           "\r" + "Is this correct?";
}

bool UserList::Store(Table& table) const {
    if (m_rows.empty()) return false;
    store::Transaction tx(table);
    table.Zap();
    auto write = [&](const UserRecord& r) {
        table.Append();
        table.SetString("NAME", r.name);
        table.SetString("PASSWORD", r.passwordHash);
        table.SetInteger("SECURITY", r.security);
        table.Post();
    };
    write({m_master.name, m_master.passwordHash, 99});
    for (const auto& r : m_rows)
        write(r);
    tx.Commit();
    return true;
}

}  // namespace ardmark::admin
