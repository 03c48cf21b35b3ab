// The settings of the installation that the settings dialog edits: the institution that runs
// it (its row of INSTID and the copies in ARDMARK.ini), the scanner, and the e-mail
// connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/ProgramState.h"
#include "model/Prompts.h"

namespace ardmark::admin {

struct SettingsValues {
    // The institution's row of INSTID.
    std::string college, address, city, state, zip, code;
    std::string testAdmin, taEmail, instCont, icEmail;
    // [Scanner] and [Scan Form].
    int scannerType = 0;  // 0 none chosen, 1 "WKQ" (image scanner), 2 "Optigraf" (serial)
    int commPort = 1;     // 1 "Com 1", 2 "Com 2"
    bool readAddress = false;
    // [Email], and beyond the plain connection: STARTTLS or TLS, a login, certificates.
    std::string host, port = "25", userId, name, emailAddress;
    std::string security = "None", login, caFile;
    bool verifyCertificate = true;
    // Installation settings: the copy recipient and, only when a new one was typed, the
    // login's password (the stored one is never read into a window).
    std::string copyRecipient;
    std::optional<std::string> newPassword;
    bool passwordStored = false;
};

// The name written for a state's postal code in [Institution] State: the 50 states and the
// District of Columbia, "WV" excepted, with the four spellings the letters have always
// carried. Any other text, lower case included, stays as it is.
std::string StateName(const std::string& code);

// "Flags.asc": "00", the comm port ("2" for Com 2, else "0"), 27 "0", and the end-of-file
// byte, without a line end.
std::string FlagsText(int commPort);

// Reads the dialog's values: the first row of INSTID in CODE order (empty values when there
// is none), the INI keys and the installation settings. Throws store::GaveUpOpening when the
// user gave up opening INSTID (the program is to end).
SettingsValues ReadSettings(const ProgramState& state, Prompts& prompts);

// The Zip as it is kept, by the dialog and by `ardmark settings` alike: nine digits get the
// dash after the fifth, a dash with nothing after it (what the dialog's mask leaves of a
// five-digit Zip) goes, blanks around it go. Any other text stays, for CheckSettings.
std::string NormalizeZip(const std::string& zip);

// What the dialog refuses before it writes: an institution code that is not four digits, a
// zip that, normalised, is neither "99999" nor "99999-9999", a scanner type or port out of range, a
// security that is not "None", "STARTTLS" or "TLS". Empty when all is well.
std::string CheckSettings(const SettingsValues& values);
// The first of those checks alone: the institution code is four digits. Empty when it is.
std::string CheckInstitutionCode(const std::string& code);

// The dialog's OK (the Zip normalised): the [Email] keys (only when the e-mail page was shown, that
// is at full access), "Flags.asc", the INSTID row, the [Scanner], [Scan Form] and [Institution]
// keys. Throws std::runtime_error (a file that cannot be written) and store errors; what was
// written before the failure stays. Throws store::GaveUpOpening when the user gave up on
// INSTID.
void WriteSettings(const ProgramState& state, const SettingsValues& values, bool emailShown,
                   Prompts& prompts);

// The settings by the names `ardmark settings` uses, in the dialog's order: the fields of the
// institution's row by their names ("COLLEGE"), the INI keys as "Section/Key"
// ("Email/Host"), the copy recipient as "Email/Copy Recipient".
struct SettingEntry {
    const char* key;
    std::string SettingsValues::*text = nullptr;  // text settings
    int SettingsValues::*number = nullptr;        // integer settings
    bool SettingsValues::*flag = nullptr;         // logical settings
};
const std::vector<SettingEntry>& SettingEntries();
// Sets one entry by its key (matched without regard to case); false for an unknown key.
bool SetSetting(SettingsValues& values, const std::string& key, const std::string& value);

}  // namespace ardmark::admin
