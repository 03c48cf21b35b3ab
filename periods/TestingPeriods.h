#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/DatabaseBuild.h"
#include "store/Date.h"

namespace ardmark::periods {

struct PeriodRow {
    int number = 0;
    std::string label;
    store::Date begin, end;
    std::string category;  // "Main" or "Aux"
    std::string description;
};

// Every testing period of TOLKTP in TPCATEGORY order. Throws store::GaveUpOpening when the user
// gave up opening it.
std::vector<PeriodRow> ListPeriods(store::BuildContext& ctx);

// The numbers 1 to 999 that no period uses, ascending.
std::vector<int> FreeNumbers(const std::vector<PeriodRow>& periods);

struct NewPeriod {
    std::optional<int> number;  // none when no number was chosen
    std::string label;
    std::string begin, end;  // as typed, "MM/DD/YYYY"
    std::string description;
};

// The checks of the edit dialog, in their order; the message of the first that fails, or "".
std::string CheckNewPeriod(const NewPeriod& p, const std::vector<PeriodRow>& existing);
// The same checks for a period being modified: its number is fixed, so it is not checked.
std::string CheckPeriodFields(const NewPeriod& p);

// Adds the period: its directories, its tables and its letter blocks, then its row. Returns ""
// or the message that stopped it (a check, or a directory that cannot be created); throws
// store::GaveUpOpening when the user gave up opening a table (the program is to end).
std::string AddPeriod(store::BuildContext& ctx, const NewPeriod& p);

// Changes the label, dates and description of period `number`; its category stays. Returns ""
// or the message that stopped it; throws store::GaveUpOpening as AddPeriod does.
std::string ModifyPeriod(store::BuildContext& ctx, int number, const NewPeriod& p);

// Periods 998 and 999 belong to the system and cannot be deleted.
bool CanDeletePeriod(int number);
std::string DeleteRefusal(const std::string& label);
std::string DeleteQuestion(const std::string& label);
// Wipes the period's set-up and data directories and deletes its row. Returns "" or the
// message that stopped it; throws store::GaveUpOpening as AddPeriod does.
std::string DeletePeriod(store::BuildContext& ctx, int number);

// The files whose presence makes a period's set-up complete: the test and placement tables
// with their tag manifests. (A memo file of its own has no twin here: memos live inside the
// table file.)
const std::vector<std::string>& SetupFiles();
bool SetupComplete(const std::filesystem::path& setupDir);
// The periods whose set-up is complete: the sources "&Install Setup" offers.
std::vector<PeriodRow> PeriodsWithCompleteSetup(const std::filesystem::path& root,
                                                const std::vector<PeriodRow>& periods);

// The report of "&Evaluate" for the periods in list order, the current period's label (empty
// when none) and today.
std::string EvaluationReport(const std::filesystem::path& root,
                             const std::vector<PeriodRow>& periods, const std::string& currentLabel,
                             const store::Date& today);

// What "&Install Setup" copies, in order: the set-up files and the criterion work table.
const std::vector<std::string>& InstallFiles();
std::string InstallQuestionFromDrive(const std::string& drive, const std::string& targetLabel);
std::string InstallQuestionFromPeriod(const std::string& sourceLabel,
                                      const std::string& targetLabel);
// Copies each install file the source directory has into `targetSetupDir`, overwriting the
// file of the same name in any letter case. True when every one of them was there.
bool InstallSetup(const std::filesystem::path& sourceDir,
                  const std::filesystem::path& targetSetupDir);

// Where "&Install Setup" copies from: a drive's directory, or a period's set-up.
struct InstallSource {
    std::string drive;  // "A:" or "B:" when copying from a drive
    std::filesystem::path driveDir;
    const PeriodRow* period = nullptr;  // the period otherwise
};
// "&Install Setup" into `target` once its source is chosen: refuses a period onto itself, asks,
// copies and reports how it went. False when nothing was copied.
bool InstallSetupFrom(const std::filesystem::path& root, const InstallSource& source,
                      const PeriodRow& target, Prompts& prompts);

// Rewrites ARDMARK.ini's sections "Testing Periods" and "Auxiliary Testing Periods": the
// current and default choices (0 and empty when none) and every period in list order.
void WritePeriodChoices(const std::filesystem::path& appDir, const std::vector<PeriodRow>& periods,
                        const PeriodRow* current, const PeriodRow* defaultPeriod);

}  // namespace ardmark::periods
