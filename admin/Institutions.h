// The institutions that send ATB tests: their rows of INSTID, their test units and the list
// of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "reports/Report.h"
#include "store/Value.h"

namespace ardmark::admin {

// A column of the institutions grid: the field, its width in characters and its title.
struct InstitutionColumn {
    const char* field;
    int width;
    const char* title;
};
const std::vector<InstitutionColumn>& InstitutionColumns();

// The flags the record view shows under their field names.
const std::vector<const char*>& InstitutionFlags();

enum class InstitutionOrder { Institution, Code };  // by the tag COLLEGE or CODE

// One row of INSTID: its record number and every field by name.
struct InstitutionRow {
    std::int64_t recNo = 0;  // 0 for a row not stored yet
    std::vector<std::pair<std::string, store::Value>> values;
    const store::Value& Get(std::string_view field) const;
    std::string Text(std::string_view field) const;
};

// Every row of INSTID in the order. Throws store::GaveUpOpening when the user gave up opening
// it (the program is to end).
std::vector<InstitutionRow> ReadInstitutions(const std::filesystem::path& setupDir,
                                             InstitutionOrder order, Prompts& prompts);

// The changes below open INSTID through OpenTableWithRetry and throw store::GaveUpOpening
// when the user gave up (the program is to end).

// Writes one field of a stored row, or appends the row with it (recNo 0; the new record
// number is set). Throws store::StoreError (a value that does not fit the field included).
void WriteInstitutionField(const std::filesystem::path& setupDir, InstitutionRow& row,
                           const std::string& field, const store::Value& value, Prompts& prompts);

// Deletes a stored row.
void DeleteInstitution(const std::filesystem::path& setupDir, const InstitutionRow& row,
                       Prompts& prompts);

// The answer of "&Add Units" as a whole number (a sign allowed); nullopt when it is not one.
std::optional<std::int64_t> ParseUnits(const std::string& text);
// The message of an answer that is not a whole number.
std::string UnitsError(const std::string& text);
// No_Ordered += units on the stored row; No_Used and No_Remain stay.
void AddUnits(const std::filesystem::path& setupDir, InstitutionRow& row, std::int64_t units,
              Prompts& prompts);

// "List of ARDMARK Users": code, institution, contact and e-mail of each row in order.
reports::ReportContent BuildInstitutionList(const std::vector<InstitutionRow>& rows);

}  // namespace ardmark::admin
