// Copying a testing period's data tables to a removable medium, one zip archive per period.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "periods/TestingPeriods.h"

namespace ardmark::intake {

// The tables a backup takes (the placement tables are not backed up).
inline constexpr const char* kBackupTables[] = {"StudTemp", "AddrTemp", "ScorTemp", "AsseTemp",
                                                "StudMast", "AddrMast", "ScorMast", "AsseMast"};

// The periods a backup offers: the main ones, in begin-date order.
std::vector<periods::PeriodRow> BackupPeriods(const std::vector<periods::PeriodRow>& all);

// A period as the backup lists it: label padded to 22, number to 5, begin date to 12, end.
std::string BackupLine(const periods::PeriodRow& period);

// "DATA" + the three-digit number + ".ZIP".
std::string ArchiveName(int period);

struct BackupResult {
    bool ok = false;
    std::string error;                            // why it stopped
    std::vector<std::filesystem::path> archives;  // written, in order
};

// Writes one archive per chosen period to `medium` (which must exist: a drive without its
// medium is an error), after deleting every older archive there and the list of
// "Backup.ini"; `announce` is told each archive's name before it is written. Each table is
// copied while no other program can write to it, so the copy is a committed state. Throws
// store::GaveUpOpening when the user gave up opening a table (the program is to end); that
// period's archive is not written.
BackupResult BackupPeriodsTo(const std::filesystem::path& root,
                             const std::vector<periods::PeriodRow>& chosen,
                             const std::filesystem::path& medium, Prompts& prompts,
                             const std::function<void(const std::string&)>& announce = {});

}  // namespace ardmark::intake
