// Taking records over from the test-administration program (its dBase tables): the period
// lists, the choice of dates and of records through the work tables DATEIMPT and TESTIMPT in
// the data root, and the request the transfer to the temporary tables is given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "intake/SendToTemp.h"
#include "model/Prompts.h"
#include "store/Date.h"

namespace ardmark::imports {

// The five options the settings dialog shows and keeps; the import itself does not use them.
struct QtaOptions {
    int placementMethod = 0;  // 0 highest score, 1 most recent score
    bool searchTemporary = true;
    bool searchMaster = true;
    bool postUpdatesFromDuplicateAddress = false;
    bool postUpdatesFromDuplicateQuestionnaire = false;

    friend bool operator==(const QtaOptions&, const QtaOptions&) = default;
};

// What the import window reads from ARDMARK.ini when it is created.
struct QtaImportSettings {
    std::filesystem::path tempDir;  // "Station Path"
    std::filesystem::path qtaDir;   // "TOLK_CPT Path"
    QtaOptions options;
    std::string lastQtaPeriod, lastArdmarkPeriod;  // [Testing Periods] TOLK_CPT, ARDMARK
};

QtaImportSettings ReadQtaImportSettings(const std::filesystem::path& appDir);
// "TOLK_CPT Path" and the five options, as the settings dialog leaves them.
void WriteQtaSettings(const std::filesystem::path& appDir, const std::filesystem::path& qtaDir,
                      const QtaOptions& options);
// The numbers chosen last (an empty text leaves that key alone).
void WriteChosenPeriods(const std::filesystem::path& appDir, const std::string& qtaPeriod,
                        const std::string& ardmarkPeriod);

// The program's directory holds its program file "TOLK_CPT.EXE" (any letter case).
bool IsQtaDirectory(const std::filesystem::path& dir);
inline constexpr const char* kInvalidQtaDirectory =
    "The directory path to TOLK_CPT is not valid. Try again.";
inline constexpr const char* kQtaPathNotSet = "Path to TOLK_CPT is not set.";
inline constexpr const char* kArdmarkPeriodsMissing =
    "The Testing Periods of ARDMARK could not be found (SETUP\\TOLKTP.ADT is missing).";

struct PeriodEntry {
    int number = 0;
    std::string label;
    store::Date begin, end;
};

// The line of a period list: number + ".  " + tab + the label in 22 characters + tab + the
// dates in brackets.
std::string PeriodListLine(const PeriodEntry& period);
// number + ". " + label, as the question names the period.
std::string PeriodChoiceText(const PeriodEntry& period);

// The program's periods (TOLKSET/TOLKTP.DBF, in category order, without those its TOLK_TA.ini
// hides); nullopt after "Path to TOLK_CPT is not set." when the table is missing. Throws
// store::GaveUpOpening when the user gave up opening it.
std::optional<std::vector<PeriodEntry>> LoadQtaPeriods(const std::filesystem::path& qtaDir,
                                                       Prompts& prompts);
// Our own periods, unfiltered; nullopt after an error box when the table is missing. Throws
// store::GaveUpOpening when the user gave up opening it.
std::optional<std::vector<PeriodEntry>> LoadArdmarkPeriods(const std::filesystem::path& appDir,
                                                           Prompts& prompts);

// The question before the import.
std::string ImportQuestion(const PeriodEntry& qtaPeriod, const PeriodEntry& ardmarkPeriod);

inline constexpr const char* kNoQtaPeriod = "You must select a Testing Period from TOLK_CPT.";
inline constexpr const char* kNoArdmarkPeriod = "You must select a Testing Period from ARDMARK.";
inline constexpr const char* kNoDateSelected = "At least one date must be selected.";
inline constexpr const char* kNoRecordSelected = "At least one record must be selected.";
inline constexpr const char* kUnknown = "[Unknown]";

// Rebuilds DATEIMPT in appDir from the test dates of the period's assessment, score and
// student tables and returns its dates, each once, newest first. Records marked deleted are
// not taken. Throws store::StoreError for a table the engine cannot read; a table the user
// gave up opening throws store::GaveUpOpening.
std::vector<store::Date> BuildDateImport(const std::filesystem::path& appDir,
                                         const std::filesystem::path& qtaDir, int qtaPeriod,
                                         Prompts& prompts);

// One row of TESTIMPT: a student's tests of one date.
struct ImportRow {
    std::string ssn;
    std::string name;  // "Last, First M" or "[Unknown]"
    std::string code;  // the first assessment's code; empty when only score records
    std::string test;  // the tests' abbreviations joined with ","
    store::Date date;

    friend bool operator==(const ImportRow&, const ImportRow&) = default;
};

// The orders of the record list: its tags NAME, SSN and DATE.
enum class RowOrder { Name, Id, TestDate };

// Rebuilds TESTIMPT in appDir from the period's assessment records and then its score records
// dated on one of `dates`, and returns its rows in `order`. The test table is TEST when
// "Use NUVA Setup" of the program's TOLK_TA.ini is on, else TESTS. Errors as BuildDateImport.
std::vector<ImportRow> BuildTestImport(const std::filesystem::path& appDir,
                                       const std::filesystem::path& qtaDir, int qtaPeriod,
                                       const std::vector<store::Date>& dates, Prompts& prompts,
                                       RowOrder order = RowOrder::Name);

// The rows in another order (stable: rows of equal keys keep their order).
void SortRows(std::vector<ImportRow>& rows, RowOrder order);

// The transfer's request for the chosen rows, in the order given.
intake::SendRequest MakeSendRequest(int qtaPeriod, int ardmarkPeriod,
                                    const std::vector<ImportRow>& chosen);

}  // namespace ardmark::imports
