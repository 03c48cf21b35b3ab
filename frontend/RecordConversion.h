// Turning what a scanner produced, one text line per sheet, into lines of the flat record
// files the main program reads: the scanning server's line prefix goes, doubtful marks become
// "?", and a few multi-column fields are rewritten into the digit order the reader expects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardmark::frontend {

// Which program made the input lines.
enum class Build {
    Image,       // the image scanner's server: a 40-character prefix, records as long as they come
    Serial,      // the serial scanning program: no prefix
    OlderImage,  // the older image front end: the nominal length after the prefix, no more
};

// The answer sheet, by the scanning application's number.
enum class SheetForm {
    Volra,   // "101"
    Plov,    // "500"
    Raw414,  // "414"
};

// The length the program writes for a form: VOLRA 148, PLOV 136, "414" 432 (its sorted file
// 423). Shorter records are padded with blanks to it before the fix-ups.
std::size_t NominalLength(SheetForm form, Build build);

// One input line (without its line end) made into one record (without its line end).
std::string ConvertRecord(std::string_view line, Build build, SheetForm form);

// The fields rewritten, each on its own (positions are 1-based in the comments).
// A three-character score field: third character first, then "A" (and, from the serial
// scanner, "H") leading becomes "1", "1" and two blanks becomes "100", "?" anywhere "000".
std::string ScoreField(std::string_view field, bool serial);
// VOLRA positions 59 and 60, two one-character columns, as one two-digit value.
std::string TwoColumns(char first, char second);
// A "414" three-character field.
std::string Field414(std::string_view field);
// "414" positions 143-163: the decimal number written as 21 binary digits.
std::string BinaryDigits21(std::string_view field);

// Sorts lines by the nine characters at positions 24-32 the way the program does: a Shell
// sort halving its gap, so lines with equal keys may change order.
void SortByStudentKey(std::vector<std::string>& lines);

// Sheets that are not read cleanly are held out of the record file, so a sheet the reader
// was unsure of never reaches the temporary tables unattended: those the server could not read
// as a sheet (a page that is not a sheet, marks off their bubbles: it says why in
// "<app>.why", and does so too for a mark too faint to be sure of), those whose SSN was not
// read, and those with two marks ("*") in the name, the SSN, the birth date or the form. Two
// marks elsewhere are scored and coded as the reading does. Sheets of the image scanner and of the
// serial scanner are held alike; the serial scanner's are numbered by their line. Each goes to the
// held file as one line of five fields separated by tabs: the batch, the sheet's number in it, its
// kept image (empty when none), the reasons
// ("; " between them) and the record as converted, ended by CR LF.
struct HeldSheets {
    std::filesystem::path file;      // "ardmark.held" beside the record file
    std::string batch;               // the batch's kept data file, or its directory
    std::filesystem::path imageDir;  // the server's "Images" directory
    std::string app;                 // "101": images are "<app>-<sheet and time>.jpg"
    // The server's reasons for its alternate-stacker sheets: "<sheet number> <reason>" lines.
    std::optional<std::filesystem::path> reasons;
    // The server's marks of each sheet, in lines of the same shape.
    std::optional<std::filesystem::path> marks;
};
inline constexpr const char* kHeldFile = "ardmark.held";

// Where a conversion writes.
struct ConversionOutputs {
    std::filesystem::path records;  // "ardmark.asc", "plov.asc", "tolkraw.dat" or "tolkstd.dat"
    // "414" from the image build: the file every run's records are sorted into afterwards.
    std::optional<std::filesystem::path> sorted;
    // VOLRA from the image build: where doubtful sheets go instead of the record file.
    std::optional<HeldSheets> held;
};

// Why a VOLRA record as the scanner gave it (doubtful marks still "*") cannot go to the
// temporary tables unattended ("; " between the reasons), empty when it can. `stackerDigit` is
// the server's ('1' the alternate stacker) and `serverReason` why it could not read the page
// as a sheet (empty when it could).
std::string DoubtsOf(std::string_view record, char stackerDigit, const std::string& serverReason);

// A sheet held out.
struct HeldSheet {
    int sheet = 0;
    std::filesystem::path image;
    std::string reasons;
    std::string batch, record, marks;
};

// The files the front end writes: `currentDir` stands for its current directory,
// `driveRoot` for the root of the current drive, `frontEndDir` for the older build's fixed
// directory ("c:\sheetdesk\").
ConversionOutputs DefaultOutputs(Build build, SheetForm form,
                                 const std::filesystem::path& currentDir,
                                 const std::filesystem::path& driveRoot,
                                 const std::filesystem::path& frontEndDir);

struct ConversionResult {
    bool ok = false;
    std::size_t records = 0;      // records appended by this run
    std::vector<HeldSheet> held;  // sheets held out instead
    std::string error;            // why it stopped, when it did
};
// The sheets of a held file from byte `offset` on (what a batch added).
std::vector<HeldSheet> ReadHeldSheets(const std::filesystem::path& file, std::uintmax_t offset = 0);
// "Sheet 3: no SSN (image .../101-000003....jpg)", one line per held sheet.
std::string HeldList(const std::vector<HeldSheet>& held);

// Converts every line of `input` and appends the records to the output, each with CR LF; for
// the image build's "414" the whole raw file is then sorted and appended to the sorted file.
// Records appended before a failure stay; an output is never rewritten. A missing input
// writes nothing.
ConversionResult ConvertFile(const std::filesystem::path& input, Build build, SheetForm form,
                             const ConversionOutputs& outputs);

}  // namespace ardmark::frontend
