/*
 * Checks who may log in, what the user dialog refuses, and how an edited user list reaches its
 * table. The login tests share one set of hashed users and one installation, and compare the
 * outcome field by field. The list test edits a copy, stores it, reads it back and logs in with
 * the result, so hashing, storing and checking are shown to agree.
 */
#include <gtest/gtest.h>

#include "admin/Passwords.h"
#include "admin/Users.h"
#include "model/DataModel.h"
#include "model/Helpers.h"
#include "tests/TestUtil.h"

using namespace ardmark::admin;
using namespace ardmark::store;
using ardmark::test::TempDir;

namespace {

// Hashing is slow on purpose: the fixture hashes once for all tests.
struct Fixture {
    Installation install;
    std::vector<UserRecord> users;
    Fixture() {
        install.serviceUserHash = HashSecret("ZZ");
        install.serviceCodeHash = HashSecret("12345");
        // The secrets are hashed in upper case, which is the form that typed passwords are brought
        // to before they are compared. The master entry comes first, and the numbers are access
        // levels.
        users = {{"MASTERPASSWORD", HashSecret("MASTR"), 99},
                 {"VOLRA", HashSecret("VOLRA1"), 90},
                 {"CLERK", HashSecret("ABC"), 10}};
    }
};

const Fixture& F() {
    // Built on the first call and kept for the whole run. It is const, so no test can change the
    // users that another one sees.
    static const Fixture f;
    return f;
}

TEST(Login, ChecksInTheirOrder) {
    struct Case {
        const char* name;
        const char* password;
        bool accepted;
        int level;
        const char* message;
        Focus focus;
    };
    // A name or password of two characters fails on length, one of three passes. The name is
    // judged first: "AB" puts the focus on the user name whatever the password is. The two-letter
    // service user gets past the length rule only together with the service code, which gives
    // level 100.
    const Case cases[] = {
        {"volra", "volra1", true, 90, "", Focus::None},  // typed in lower case
        {"MASTERPASSWORD", "MASTR", true, 99, "", Focus::None},
        {"CLERK", "ABC", true, 10, "", Focus::None},
        {"AB", "anything", false, 0, kLengthMessage, Focus::UserName},
        {"ABC", "xy", false, 0, kLengthMessage, Focus::Password},
        {"VOLRA", "WRONG", false, 0, kInvalidLogin, Focus::Password},
        {"NOBODY", "12345", true, 100, "", Focus::None},  // the service code admits any name
        {"ZZ", "12345", true, 100, "", Focus::None},      // the service user with its code
        {"ZZ", "VOLRA1", false, 0, kLengthMessage,
         Focus::UserName},  // the name alone grants nothing
        {"zz", "", false, 0, kLengthMessage, Focus::UserName},
    };
    for (const auto& c : cases) {
        auto r = CheckLogin(F().users, F().install, c.name, c.password);
        EXPECT_EQ(r.accepted, c.accepted) << c.name << "/" << c.password;
        EXPECT_EQ(r.accessLevel, c.level) << c.name << "/" << c.password;
        EXPECT_EQ(r.message, c.message) << c.name << "/" << c.password;
        EXPECT_EQ(r.focus, c.focus) << c.name << "/" << c.password;
    }
    EXPECT_TRUE(CheckLogin(F().users, F().install, "VOLRA", "WRONG").clearPassword);
}

TEST(Login, MasterPasswordAndUserDialogChecks) {
    EXPECT_TRUE(CheckMasterPassword(F().users, F().install, "mastr").accepted);
    // VOLRA1 is a valid password, but of another user, so it is refused here. The service code is
    // accepted in place of the master password.
    EXPECT_EQ(CheckMasterPassword(F().users, F().install, "VOLRA1").message, kInvalidLogin);
    EXPECT_EQ(CheckMasterPassword(F().users, F().install, "ab").message, kLengthMessage);
    EXPECT_TRUE(CheckMasterPassword(F().users, F().install, "12345").accepted);

    std::vector<std::string> names = {"VOLRA", "CLERK"};
    // The leading flag marks a new user: a name already in the list is refused with true and
    // accepted with false. Names are compared without regard to case, so "clerk" collides with
    // CLERK.
    EXPECT_EQ(CheckUserEdit({true, "AB", "secret", "Complete"}, names).focus, Focus::UserName);
    EXPECT_EQ(CheckUserEdit({true, "clerk", "secret", "Complete"}, names).message,
              "You have entered a user name who already has a password.");
    EXPECT_TRUE(CheckUserEdit({false, "CLERK", "secret", "Complete"}, names).accepted);
    EXPECT_EQ(CheckUserEdit({true, "NEWONE", "se", "Complete"}, names).focus, Focus::Password);
    EXPECT_EQ(CheckUserEdit({true, "NEWONE", "secret", ""}, names).message,
              "You must select a access level for the user.");
    EXPECT_TRUE(CheckUserEdit({true, "NEWONE", "secret", "Complete"}, names).accepted);
}

TEST(UserList, StoresHashesAndRefusesAnEmptyList) {
    TempDir dir;
    CreateTableFromDefs(dir.path(), "TOLKINFO", TableKind::Adt, model::TolkInfo().rows);
    Table t(dir.path(), "TOLKINFO");
    t.SetExclusive(true);
    t.Open();
    UserList list(F().users);
    // The master entry is left out of the list, so index 0 is VOLRA and index 1 is CLERK. In the
    // stored rows the master is row 0 and each user sits one place further on, which is why
    // Modify(1) shows up in stored[2].
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"VOLRA\tComplete", "CLERK\tView"}));
    EXPECT_EQ(list.DeleteQuestion(1),
              "You have selected user: CLERK  (View) to delete\rIs this correct?");
    list.Add("newbie", "pass1", "Complete");
    list.Modify(1, "newpw", "Edit");
    list.ChangeMaster("master2");
    ASSERT_TRUE(list.Store(t));

    auto stored = ReadUsers(t);
    // The master, VOLRA, CLERK and the added NEWBIE. Complete is stored as level 90 and Edit as
    // 20.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].name, "MASTERPASSWORD");
    EXPECT_EQ(stored[0].security, 99);
    EXPECT_TRUE(VerifySecret(stored[0].passwordHash, "MASTER2"));
    EXPECT_EQ(stored[2].security, 20);
    EXPECT_TRUE(VerifySecret(stored[2].passwordHash, "NEWPW"));
    EXPECT_EQ(stored[3].name, "NEWBIE");
    EXPECT_EQ(stored[3].security, 90);
    for (const auto& u : stored)
        EXPECT_EQ(u.passwordHash.rfind("$argon2id$", 0), 0u);  // never clear
    auto r = CheckLogin(stored, F().install, "newbie", "PASS1");
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.accessLevel, 90);

    UserList empty(stored);
    while (empty.Size())
        empty.Remove(0);
    // The refusal must come before the table is touched: the four rows from the earlier Store are
    // still there.
    EXPECT_FALSE(empty.Store(t));
    EXPECT_EQ(ReadUsers(t).size(), 4u);
}

}  // namespace
