#include "admin/Settings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "mail/Smtp.h"
#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Installation.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::admin {

namespace fs = std::filesystem;
namespace k = store::inikeys;

namespace {

// True for an empty text as well, so callers test the length themselves.
bool AllDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

// Used for the INI copy only. The INSTID row keeps the code, so "TX" stays "TX" there and becomes
// "Texas" in ARDMARK.ini.
std::string StateName(const std::string& code) {
    static const std::map<std::string, std::string> names = {
        {"AL", "Alabama"},        {"AK", "Alaska"},         {"AZ", "Arizona"},
        {"AR", "Arkansas"},       {"CA", "California"},     {"CO", "Colorado"},
        {"CT", "Connecticut"},    {"DE", "Deleware"},       {"DC", "District of Columbia"},
        {"FL", "Florida"},        {"GA", "Georgia"},        {"HI", "Hawaii"},
        {"ID", "Idaho"},          {"IL", "Illinois"},       {"IN", "Indiana"},
        {"IA", "Iowa"},           {"KS", "Kansas"},         {"KY", "Kentucky"},
        {"LA", "Louisiana"},      {"ME", "Maine"},          {"MD", "Maryland"},
        {"MA", "Massachusetts"},  {"MI", "Michigan"},       {"MN", "Minnesota"},
        {"MS", "Mississipi"},     {"MO", "Mossouri"},       {"MT", "Montana"},
        {"NE", "Nebraska"},       {"NV", "Nevada"},         {"NH", "New Hampshire"},
        {"NJ", "New Jersey"},     {"NM", "New Mexico"},     {"NY", "New York"},
        {"NC", "North Carolina"}, {"ND", "North Dakota"},   {"OH", "Ohio"},
        {"OK", "Okalahoma"},      {"OR", "Oregon"},         {"PA", "Pennsylvania"},
        {"RI", "Rhode Island"},   {"SC", "South Carolina"}, {"SD", "South Dakota"},
        {"TN", "Tennessee"},      {"TX", "Texas"},          {"UT", "Utah"},
        {"VT", "Vermont"},        {"VA", "Virginia"},       {"WA", "Washington"},
        {"WI", "Wisconsin"},      {"WY", "Wyoming"},
    };
    auto it = names.find(code);
    return it == names.end() ? code : it->second;
}

// The result is 31 bytes long: 2 + 1 + 27 + 1. Port 2 gives "002" before the 27 zeros, and any
// other port gives "000".
std::string FlagsText(int commPort) {
    return std::string("00") + (commPort == 2 ? "2" : "0") + std::string(27, '0') + '\x1a';
}

SettingsValues ReadSettings(const ProgramState& state, Prompts& prompts) {
    SettingsValues v;
    store::Table inst(state.setupDir, "INSTID");
    store::OpenOrGiveUp(inst, prompts);
    // WriteSettings picks its row by the same tag and First, so both work on the row with the
    // lowest code.
    inst.SetActiveTag("CODE");
    inst.First();
    // With no row in the table the institution members keep their empty defaults, and the INI
    // settings are still read.
    if (!inst.Eof()) {
        auto text = [&](const char* field) { return store::TrimSpaces(inst.AsString(field)); };
        v.college = text("COLLEGE");
        v.address = text("ADDRESS");
        v.city = text("CITY");
        v.state = text("STATE");
        v.zip = text("ZIP");
        v.code = text("CODE");
        v.testAdmin = text("TESTADMIN");
        v.taEmail = text("TA-EMAIL");
        v.instCont = text("INSTCONT");
        v.icEmail = text("IC-EMAIL");
    }
    inst.Close();

    store::IniFile ini(state.appDir / k::ArdmarkIni);
    int type = ini.ReadInteger(k::ScannerType);
    // Out-of-range numbers fall back to a default, here and for the port below: a scanner type of
    // 3 becomes 0 and a port of 7 becomes 1. Values read from the file therefore pass the range
    // tests of CheckSettings.
    v.scannerType = type > 0 && type <= 2 ? type : 0;
    int port = ini.ReadInteger(k::ScannerCommPort);
    v.commPort = port == 2 ? 2 : 1;
    v.readAddress = ini.ReadBool(k::ScanFormReadAddress);
    v.host = ini.ReadString(k::EmailHost);
    v.port = ini.ReadString(k::EmailPort);
    v.userId = ini.ReadString(k::EmailUserId);
    v.name = ini.ReadString(k::EmailName);
    v.emailAddress = ini.ReadString(k::EmailAddress);
    v.security = ini.ReadString(k::EmailSecurity);
    v.login = ini.ReadString(k::EmailAuthUser);
    v.verifyCertificate = ini.ReadBool(k::EmailVerifyCertificate);
    v.caFile = ini.ReadString(k::EmailCaFile);
    fs::path install = store::InstallationPath(state.appDir);
    // Without an installation file the copy recipient stays empty and passwordStored stays false.
    if (fs::exists(install)) {
        store::IniFile settings(install);
        v.copyRecipient = settings.ReadString(mail::kInstallSection, mail::kCopyRecipientKey, "");
        // Only the presence of a password is noted. newPassword stays unset, which later tells
        // WriteSettings to leave the stored one alone.
        v.passwordStored =
            !settings.ReadString(mail::kInstallSection, mail::kPasswordKey, "").empty();
    }
    return v;
}

std::string NormalizeZip(const std::string& zip) {
    std::string text = store::TrimSpaces(zip);
    if (text == "-") return {};
    if (text.size() == 9 && AllDigits(text)) return text.substr(0, 5) + "-" + text.substr(5);
    if (text.size() == 6 && text.back() == '-') text.pop_back();
    return text;
}

std::string CheckInstitutionCode(const std::string& code) {
    if (code.size() != 4 || !AllDigits(code)) return "The Institution Code must be four digits.";
    return {};
}

std::string CheckSettings(const SettingsValues& v) {
    if (auto problem = CheckInstitutionCode(v.code); !problem.empty()) return problem;
    std::string zip = NormalizeZip(v.zip);
    if (!zip.empty()) {
        bool five = zip.size() == 5 && AllDigits(zip);
        bool nine = zip.size() == 10 && zip[5] == '-' && AllDigits(zip.substr(0, 5)) &&
                    AllDigits(zip.substr(6));
        if (!five && !nine) return "The Zip must be written 99999-9999.";
    }
    if (v.scannerType < 0 || v.scannerType > 2) return "The Scanner Type must be 0, 1 or 2.";
    if (v.commPort < 1 || v.commPort > 2) return "The Comm Port must be 1 or 2.";
    std::string security = Upper(store::TrimSpaces(v.security));
    if (security != "NONE" && security != "STARTTLS" && security != "TLS")
        return "The Security must be None, STARTTLS or TLS.";
    for (const std::string* text : {&v.host, &v.port, &v.userId, &v.name, &v.emailAddress, &v.login,
                                    &v.caFile, &v.copyRecipient})
        if (text->find_first_of("\r\n") != std::string::npos)
            return "A setting cannot hold a line break.";
    return {};
}

void WriteSettings(const ProgramState& state, const SettingsValues& v, bool emailShown,
                   Prompts& prompts) {
    store::IniFile ini(state.appDir / k::ArdmarkIni);
    if (emailShown) {
        ini.WriteString(k::EmailHost, v.host);
        ini.WriteString(k::EmailPort, v.port);
        ini.WriteString(k::EmailUserId, v.userId);
        ini.WriteString(k::EmailName, v.name);
        ini.WriteString(k::EmailAddress, v.emailAddress);
        ini.WriteString(k::EmailSecurity, v.security);
        ini.WriteString(k::EmailAuthUser, v.login);
        ini.WriteBool(k::EmailVerifyCertificate, v.verifyCertificate);
        ini.WriteString(k::EmailCaFile, v.caFile);
        ini.Save();
        mail::WriteInstallationValue(state.appDir, mail::kCopyRecipientKey, v.copyRecipient);
        if (v.newPassword)
            mail::WriteInstallationValue(state.appDir, mail::kPasswordKey, *v.newPassword);
    }

    store::WriteFileAtomic(state.appDir / "Flags.asc", FlagsText(v.commPort));

    store::Table inst(state.setupDir, "INSTID");
    store::OpenOrGiveUp(inst, prompts);
    inst.SetActiveTag("CODE");
    inst.First();
    if (inst.Eof())
        inst.Append();
    else
        inst.Edit();
    inst.SetString("COLLEGE", v.college);
    inst.SetString("ADDRESS", v.address);
    inst.SetString("CITY", v.city);
    inst.SetString("STATE", v.state);
    inst.SetString("ZIP", NormalizeZip(v.zip));
    inst.SetString("CODE", v.code);
    if (emailShown) {
        inst.SetString("TESTADMIN", v.testAdmin);
        inst.SetString("TA-EMAIL", v.taEmail);
        inst.SetString("INSTCONT", v.instCont);
        inst.SetString("IC-EMAIL", v.icEmail);
    }
    inst.Post();
    auto text = [&](const char* field) { return store::TrimSpaces(inst.AsString(field)); };

    // Written again after the e-mail keys: the file is read anew so nothing of them is lost.
    store::IniFile again(state.appDir / k::ArdmarkIni);
    again.WriteInteger(k::ScannerType, v.scannerType);
    again.WriteInteger(k::ScannerCommPort, v.commPort);
    again.WriteBool(k::ScanFormReadAddress, v.readAddress);
    again.WriteString(k::InstitutionName, text("COLLEGE"));
    again.WriteString(k::InstitutionCode, text("CODE"));
    again.WriteString(k::InstitutionStreet, text("ADDRESS"));
    again.WriteString(k::InstitutionCity, text("CITY"));
    again.WriteString(k::InstitutionState, StateName(text("STATE")));
    again.WriteString(k::InstitutionZip, text("ZIP"));
    again.Save();
}

// Each entry sets exactly one of the three member pointers. SetSetting tries text, then number,
// and takes the flag otherwise, so an entry with none set would make it use a null member pointer.
const std::vector<SettingEntry>& SettingEntries() {
    using V = SettingsValues;
    static const std::vector<SettingEntry> entries = {
        {"COLLEGE", &V::college},
        {"ADDRESS", &V::address},
        {"CITY", &V::city},
        {"STATE", &V::state},
        {"ZIP", &V::zip},
        {"CODE", &V::code},
        {"TESTADMIN", &V::testAdmin},
        {"TA-EMAIL", &V::taEmail},
        {"INSTCONT", &V::instCont},
        {"IC-EMAIL", &V::icEmail},
        {"Scanner/Scanner Type", nullptr, &V::scannerType},
        {"Scanner/Comm Port", nullptr, &V::commPort},
        {"Scan Form/Read Address", nullptr, nullptr, &V::readAddress},
        {"Email/Host", &V::host},
        {"Email/Port", &V::port},
        {"Email/UserID", &V::userId},
        {"Email/Name", &V::name},
        {"Email/Address", &V::emailAddress},
        {"Email/Security", &V::security},
        {"Email/Login", &V::login},
        {"Email/Verify Certificate", nullptr, nullptr, &V::verifyCertificate},
        {"Email/Certificate Authorities", &V::caFile},
        {"Email/Copy Recipient", &V::copyRecipient},
    };
    return entries;
}

bool SetSetting(SettingsValues& values, const std::string& key, const std::string& value) {
    for (const auto& e : SettingEntries()) {
        // Keys are compared whole, with the section included, so "address" finds the institution's
        // street and "email/address" the e-mail setting.
        if (Upper(e.key) != Upper(key)) continue;
        if (e.text) {
            values.*e.text = value;
        } else if (e.number) {
            std::string t = store::TrimSpaces(value);
            // At most three digits are taken, so stoi cannot overflow, and a sign is refused. The
            // range is left to CheckSettings: 7 for the comm port is stored here and refused
            // there.
            if (t.empty() || t.size() > 3 || !AllDigits(t))
                throw std::invalid_argument(std::string(e.key) + " takes a number.");
            values.*e.number = std::stoi(t);
        } else {
            // Surrounding blanks and letter case do not matter, so " Yes " sets the flag. Any
            // other word throws and leaves the old value in place.
            std::string t = Upper(store::TrimSpaces(value));
            if (t == "1" || t == "YES" || t == "TRUE")
                values.*e.flag = true;
            else if (t == "0" || t == "NO" || t == "FALSE")
                values.*e.flag = false;
            else
                throw std::invalid_argument(std::string(e.key) + " takes yes or no.");
        }
        return true;
    }
    return false;
}

}  // namespace ardmark::admin
