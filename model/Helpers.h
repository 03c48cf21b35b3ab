#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "store/Table.h"

namespace ardmark::store {

// Closes and opens the table (in its exclusive or shared mode). An engine failure is retried
// silently, with a short pause, eleven times; then the user is asked "Unable to open Table:
// ... OK to retry?" (OK starts another series, Cancel ends with "Cancelled.  The program
// will be terminated."). False when the user gave up: the caller ends the program.
bool OpenTableWithRetry(Table& table, Prompts& prompts);

// A command's own words for the question after a series of failed attempts and for giving
// up. Giving up then stops only that command: the program goes on.
struct RetryTexts {
    std::string question;   // OK starts another series, Cancel gives up
    std::string cancelled;  // shown when the user gave up
};
// OpenTableWithRetry with the command's own texts.
bool OpenTableWithRetry(Table& table, Prompts& prompts, const RetryTexts& texts);

// Thrown by OpenOrGiveUp when the user gave up opening a table: the program is to end.
struct GaveUpOpening {};
// OpenTableWithRetry (exclusively when asked) for a run of work that stops as a whole when
// the user gives up.
void OpenOrGiveUp(Table& table, Prompts& prompts, bool exclusive = false);

struct TestingPeriodList {
    std::vector<std::string> labels;
    std::vector<std::string> numbers;  // decimal, no padding
    std::string currentName;           // "Current Name" of TOLKTP.ini beside the table
    bool ok = false;                   // false when the table was missing or not opened
};

// The testing periods of the table TOLKTP in tableDir, in TPCATEGORY order, without the
// auxiliary periods that TOLK_TA.ini of iniDir hides.
TestingPeriodList ListTestingPeriods(const std::filesystem::path& iniDir,
                                     const std::filesystem::path& tableDir, Prompts& prompts);

// "(TPNUMBER <> 997)and (TPNUMBER <> 999)..." for the periods TOLK_TA.ini of `dir` hides;
// empty when all are displayed.
std::string TPFilterExpression(const std::filesystem::path& dir);

// Deletes every file of the directory (entries that cannot be deleted, such as
// sub-directories, stay), then removes the directory; a failure to remove it throws
// std::filesystem::filesystem_error.
void WipeDirectory(const std::filesystem::path& dir);

// One row of a table definition: field name, type letter, length, decimals.
using DefRow = std::array<std::string, 4>;

// The field-definition text of the rows ("NAME,C,11,0;...") and the table created from it,
// replacing a table of that name.
std::string DefRowsToText(const std::vector<DefRow>& rows);
void CreateTableFromDefs(const std::filesystem::path& dir, const std::string& name, TableKind kind,
                         const std::vector<DefRow>& rows);

}  // namespace ardmark::store
