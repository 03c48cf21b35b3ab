/*
 * Tests the admin settings against a data root built in a temporary directory: values are written,
 * read back, and compared with the ini files, the flags file and the INSTID table that the write
 * leaves behind. The fixture builds the root first, since reading and writing settings work on the
 * program state taken from it. Most cases start from one filled set of values and change a few
 * fields. The tests at the end need no root and check state names, refused values and setting by
 * name.
 */
#include <gtest/gtest.h>

#include <functional>

#include "admin/Settings.h"
#include "model/IniKeys.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

namespace ardmark::admin {
namespace {

namespace k = store::inikeys;

class SettingsTest : public ::testing::Test {
protected:
    // The state is taken from the root only after the build; the fatal assertion keeps a test body
    // from running on a root that was not built.
    void SetUp() override {
        ASSERT_TRUE(test::BuildRoot(root.path(), prompts, clock));
        state = ProgramState::ForRoot(root.path());
    }
    // Makes a new IniFile for each call, so a check after a second write does not lean on an
    // object made before it.
    std::string Ini(const store::IniKey& key) {
        return store::IniFile(root.path() / k::ArdmarkIni).ReadString(key);
    }
    // Starts from what the root holds now, so a field not set here keeps its stored value. Called
    // after a write, it therefore carries over what that write left.
    SettingsValues Filled() {
        auto v = ReadSettings(state, prompts);
        v.college = "Alpha College";
        v.address = "1 Main St";
        v.city = "Albany";
        v.state = "NY";
        v.zip = "12345-6789";
        v.code = "1234";
        v.testAdmin = "Tess Admin";
        v.taEmail = "tess@alpha.test";
        v.instCont = "Carl Contact";
        v.icEmail = "carl@alpha.test";
        v.scannerType = 2;
        v.commPort = 2;
        v.readAddress = true;
        v.host = "mail.alpha.test";
        v.port = "587";
        v.userId = "station7";
        v.name = "Testing Office";
        v.emailAddress = "office@alpha.test";
        v.security = "STARTTLS";
        v.login = "office";
        v.copyRecipient = "Copies <copies@service.test>";
        v.newPassword = "pw one";
        return v;
    }

    // Declared first and so destroyed last: the directory is still there while the state and the
    // prompts go away.
    test::TempDir root;
    test::ScriptedPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};
    ProgramState state;
};

TEST_F(SettingsTest, EveryPageIsWrittenAndReadBack) {
    auto v = Filled();
    WriteSettings(state, v, true, prompts);
    auto back = ReadSettings(state, prompts);
    // Each entry points to a member of SettingsValues through text, number or flag. The first
    // pointer that is set picks the comparison, and an entry with neither text nor number must
    // have a flag. A setting added to the entries is compared here without a change to the test.
    for (const auto& e : SettingEntries()) {
        SCOPED_TRACE(e.key);
        if (e.text) {
            EXPECT_EQ(back.*e.text, v.*e.text);
        } else if (e.number) {
            EXPECT_EQ(back.*e.number, v.*e.number);
        } else {
            EXPECT_EQ(back.*e.flag, v.*e.flag);
        }
    }
    // A stored password is reported only as a flag; its text does not come back in newPassword.
    EXPECT_TRUE(back.passwordStored);
    EXPECT_FALSE(back.newPassword);
    // The copies the letters and the scan launch read.
    EXPECT_EQ(Ini(k::InstitutionName), "Alpha College");
    EXPECT_EQ(Ini(k::InstitutionCode), "1234");
    EXPECT_EQ(Ini(k::InstitutionStreet), "1 Main St");
    EXPECT_EQ(Ini(k::InstitutionCity), "Albany");
    // The ini holds the state's name, although the value written was the code "NY".
    EXPECT_EQ(Ini(k::InstitutionState), "New York");
    EXPECT_EQ(Ini(k::InstitutionZip), "12345-6789");
    EXPECT_EQ(Ini(k::ScannerType), "2");
    EXPECT_EQ(Ini(k::ScannerCommPort), "2");
    EXPECT_EQ(Ini(k::ScanFormReadAddress), "1");
    // The whole file is compared: 3 digits, 27 zeros and the closing 0x1a byte make 31 bytes, so
    // even an added line end would fail.
    EXPECT_EQ(test::ReadFile(root.path() / "Flags.asc"), "002" + std::string(27, '0') + "\x1a");
    // The password sits only in the owner-only installation settings.
    EXPECT_EQ(test::ReadFile(root.path() / k::ArdmarkIni).find("pw one"), std::string::npos);
    auto install = root.path() / "ardmark-install.ini";
    EXPECT_NE(test::ReadFile(install).find("pw one"), std::string::npos);
    // Masking with perms::all leaves out the file type, and the comparison is exact: mode 0600
    // passes, 0640 does not.
    EXPECT_EQ(std::filesystem::status(install).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // One INSTID row, updated in place by a second OK.
    v.college = "Beta College";
    // The same values with one field changed, so a row appended instead of updated would show as a
    // count of 2.
    WriteSettings(state, v, true, prompts);
    store::Table inst(state.setupDir, "INSTID");
    inst.Open();
    EXPECT_EQ(inst.RecordCount(), 1);
    EXPECT_EQ(Ini(k::InstitutionName), "Beta College");
}

// One form of the Zip, however it reached the settings: set by name as `ardmark settings`
// does, or typed through the dialog's mask.
TEST_F(SettingsTest, TheZipIsKeptInOneForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"12345-", "12345"},
        {"12345", "12345"},
        {"123456789", "12345-6789"},
        {"12345-6789", "12345-6789"},
        {" 12345- ", "12345"},
        {"-", ""},
        {"", ""},
    };
    // Each value must pass SetSetting and CheckSettings before it is written, and the kept form is
    // then looked for in both places: "123456789" has to be "12345-6789" in the settings read back
    // and in the ini.
    for (const auto& [given, kept] : cases) {
        SCOPED_TRACE(given);
        auto v = Filled();
        ASSERT_TRUE(SetSetting(v, "ZIP", given));
        ASSERT_EQ(CheckSettings(v), "");
        WriteSettings(state, v, true, prompts);
        EXPECT_EQ(ReadSettings(state, prompts).zip, kept);
        EXPECT_EQ(Ini(k::InstitutionZip), kept);
    }
    // Put straight into the field, so that CheckSettings alone judges them. Nine digits without a
    // hyphen pass above; ten do not.
    for (const char* refused : {"12345-67", "1234-56789", "12345--", "1234567890"}) {
        auto v = Filled();
        v.zip = refused;
        EXPECT_EQ(CheckSettings(v), "The Zip must be written 99999-9999.") << refused;
    }
}

TEST_F(SettingsTest, BelowFullAccessTheMailAndContactsStay) {
    // The first write, with full access, lays down the values that the second must leave alone.
    WriteSettings(state, Filled(), true, prompts);
    auto v = Filled();
    v.host = "other.test";
    v.testAdmin = "Someone Else";
    v.newPassword = "pw two";
    v.scannerType = 1;  // WKQ: the comm port keeps its choice
    // With false, the changed host, contact and password are passed over without an error, while
    // the scanner type in the same values is still written.
    WriteSettings(state, v, false, prompts);
    auto back = ReadSettings(state, prompts);
    EXPECT_EQ(back.host, "mail.alpha.test");
    EXPECT_EQ(back.testAdmin, "Tess Admin");
    EXPECT_EQ(back.scannerType, 1);
    EXPECT_EQ(back.commPort, 2);
    EXPECT_EQ(test::ReadFile(root.path() / "Flags.asc").substr(0, 3), "002");
    EXPECT_EQ(test::ReadFile(root.path() / "ardmark-install.ini").find("pw two"),
              std::string::npos);
}

// A text that matches no code comes back unchanged, the empty one too. The match is exact: "NY" is
// found, "ny" and "N Y" are not.
TEST(StateNameTest, CodesAndOddText) {
    const std::pair<const char*, const char*> cases[] = {
        {"NY", "New York"},
        {"MO", "Mossouri"},
        {"DE", "Deleware"},
        {"MS", "Mississipi"},
        {"OK", "Okalahoma"},
        {"DC", "District of Columbia"},
        {"NC", "North Carolina"},
        {"WV", "WV"},
        {"ny", "ny"},
        {"N Y", "N Y"},
        {"", ""},
        {"XX", "XX"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(StateName(code), name) << code;
}

TEST(SettingsCheckTest, WhatOkRefuses) {
    // A default SettingsValues with only the code set passes, so the other fields may stay as they
    // start. The code is text, and "0042" keeps its leading zeros.
    SettingsValues ok;
    ok.code = "0042";
    EXPECT_EQ(CheckSettings(ok), "");
    struct Case {
        const char* name;
        std::function<void(SettingsValues&)> change;
    };
    const Case cases[] = {
        {"a code of three digits", [](SettingsValues& v) { v.code = "123"; }},
        {"a code with letters", [](SettingsValues& v) { v.code = "12a4"; }},
        {"a zip of letters", [](SettingsValues& v) { v.zip = "ABCDE"; }},
        {"a zip cut short", [](SettingsValues& v) { v.zip = "1234"; }},
        {"an unknown security", [](SettingsValues& v) { v.security = "SSL3"; }},
        {"a host with a line break", [](SettingsValues& v) { v.host = "a\r\nb"; }},
        {"scanner type 3", [](SettingsValues& v) { v.scannerType = 3; }},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so that only its own change can cause the refusal and not one
        // left by the case before.
        SettingsValues v = ok;
        c.change(v);
        EXPECT_NE(CheckSettings(v), "") << c.name;
    }
    SettingsValues v = ok;
    // Names are matched without regard to case, and the section may be given before a slash.
    EXPECT_TRUE(SetSetting(v, "scanner/scanner type", "2"));
    EXPECT_EQ(v.scannerType, 2);
    EXPECT_TRUE(SetSetting(v, "Scan Form/Read Address", "yes"));
    EXPECT_TRUE(v.readAddress);
    // The two kinds of refusal differ: a name that may not be set returns false, while a known
    // name with an unreadable value throws.
    EXPECT_FALSE(SetSetting(v, "Email/Password", "x"));  // never by this road
    EXPECT_THROW(SetSetting(v, "Scanner/Comm Port", "two"), std::invalid_argument);
    // The institution's street and the sender's address are two settings.
    EXPECT_TRUE(SetSetting(v, "Email/Address", "office@alpha.test"));
    // Without a section, "address" means the institution's street; the sender's address set just
    // before must stay untouched.
    EXPECT_TRUE(SetSetting(v, "address", "1 Main St"));
    EXPECT_EQ(v.emailAddress, "office@alpha.test");
    EXPECT_EQ(v.address, "1 Main St");
    EXPECT_EQ(FlagsText(1), "000" + std::string(27, '0') + "\x1a");
}

}  // namespace
}  // namespace ardmark::admin
