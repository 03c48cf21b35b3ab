#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/Clock.h"
#include "model/Prompts.h"
#include "reports/ExportFields.h"
#include "reports/Report.h"

// The printed structure of an export or upload file: every chosen field with its size and
// its data type (delimited) or its columns in the line (fixed).
namespace ardmark::reports {

inline constexpr const char* kListingTable = "TEMP";
inline constexpr const char* kListingTableFields = "Field,Char,40;Size,Char,4;Type,Char,10;";

struct StructureRow {
    std::string field;  // the tree item's caption
    std::string size;   // the length of its definition
    std::string type;   // "Numerical", "Character", "Date" or "" (delimited); "12-18" (fixed)
};

struct StructureListing {
    std::vector<StructureRow> rows;
    int recordSize = 0;  // the sum of the lengths, in both formats
};

// The rows of the chosen fields in choice order; throws FieldTreeError for a definition that
// does not parse.
StructureListing BuildStructureListing(const FieldTree& tree, FileFormat format);

// "Export File Structure" (export) or "Import File Structure" (upload), the file type, record
// size and file name, then the fields under "Field", "Size" and "Data Type" or "Location";
// the date and "Page n of m" at the foot of each page.
ReportContent StructureReport(const StructureListing& listing, ExportMode mode, FileFormat format,
                              const std::string& fileName, const std::string& date);

// Recreates the listing table TEMP in the set-up directory with the rows and gives the
// report dated by the clock. Throws store::GaveUpOpening when TEMP could not be opened and the
// user gave up (the program is to end), store::StoreError when TEMP cannot be recreated.
ReportContent PrintExportFormat(const std::filesystem::path& setupDir, const FieldTree& tree,
                                ExportMode mode, FileFormat format, const std::string& fileName,
                                const Clock& clock, Prompts& prompts);

}  // namespace ardmark::reports
