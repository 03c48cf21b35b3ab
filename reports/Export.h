#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "reports/DataSource.h"
#include "reports/ExportFields.h"
#include "store/Table.h"

// Export and upload files: the intermediate table EXPORT.DBF built from the chosen fields,
// one record per student or per assessment, and the text file written from it.
namespace ardmark::reports {

using ExportSource = DataSource;
// Which records the letter window hands over: the rows chosen on "&Multiple", or every
// student of the list on "Selectio&n".
enum class ExportPage { Multiple, Selection };

inline constexpr const char* kExportTable = "EXPORT.DBF";
inline constexpr const char* kNoRecordsSelected = "No records are selected.";
inline constexpr const char* kNoRecordsAvailable = "No records are available.";
inline constexpr const char* kNoFieldsChosen =
    "No fields are selected.  Use Select Fields to choose the fields of the file.";

struct ExportParams {
    ProgramState state;  // the period's data directory, and DataDir for EXPORT.DBF
    ExportSource source = ExportSource::Master;
    ExportMode mode = ExportMode::Export;
    ExportPage page = ExportPage::Multiple;
    // The chosen field definitions ("SSN,C,9,0"), in the order of the file's fields.
    std::vector<std::string> definitions;
    // The students' SSNs as stored ("123-45-6789"): on Multiple the selected rows in the order
    // they were selected, on Selection every student of the list in list order.
    std::vector<std::string> ssns;
    // The table the students are read from; empty: StudMast or StudTemp of the period (a
    // selection set's copy of the students lives elsewhere).
    std::filesystem::path studentDir;
    std::string studentTable;
    std::filesystem::path output;
    FileFormat format = FileFormat::Delimited;
    // The window tells of the written file in a box; a command reports it in its own words.
    bool announce = true;
};

struct ExportResult {
    std::int64_t records = 0;  // written to EXPORT.DBF
    bool fileWritten = false;  // the text file was written and the completion shown
};

// Called after each student (the window repaints): students done and their number.
using ExportProgress = std::function<void(std::size_t done, std::size_t total)>;

// The age in whole years on `today`; one above 99 or below 0 is 0, as is an unknown birth date.
int AgeOn(const store::Date& birthDate, const store::Date& today);

// "VOLRA 1" to "VOLRA 4" for the codes "L01" to "L04", else empty.
std::string TestName(std::string_view code);

// Rebuilds EXPORT.DBF in DataDir from the chosen definitions, fills it with one record per
// student or assessment and writes the text file from it. Every message goes through
// `prompts`: "No records are selected." / "No records are available." (EXPORT.DBF is then
// already rebuilt, and empty), the writer's errors, and on success "Export  file: " + name +
// line break + "was created containing: " + n + " records.". With no field chosen nothing is
// rebuilt: the export is refused with kNoFieldsChosen, so an older EXPORT.DBF is never
// written out again. A table error that is not the writer's is shown with the engine's text.
// Throws store::GaveUpOpening when the user gave up opening a table (the program is to end).
ExportResult RunExport(const ExportParams& params, Prompts& prompts, const Clock& clock,
                       const ExportProgress& progress = {});

// Writes the text file from every record of the open table in table order, one line ended
// by CR LF per record:
// - delimited: fields separated by ","; character fields in double quotes (quotes inside the
//   value are not doubled); numbers as their text;
// - fixed: character fields cut or padded with blanks on the right to the field's length,
//   numbers cut (their first characters) or padded with blanks on the left;
// - dates as yyyymmdd in both; an empty date is eight blanks in fixed format and nothing in
//   delimited format (never the date zero); logicals "T" or "F"; a length of 0 or less
//   counts as 80. Text is written in Latin-1, as in the table, so that widths count bytes.
// After the last line one byte 0x1A follows. With no records no file is left (an older file
// of that name is removed).
//
// The file is written to a temporary file beside it and renamed into place, so a failed
// write leaves no partial file and an older file of that name untouched. A table that cannot
// be read shows "Unable to read database file." + CR LF + "(Message: ...)", a file that
// cannot be written "Unable to write to text file. " + CR LF + "(Message: ...)"; both give
// false. Other errors pass on to the caller.
bool WriteTextFile(store::Table& table, const std::filesystem::path& file, FileFormat format,
                   Prompts& prompts);

}  // namespace ardmark::reports
