// A deck file: ready out records, one sheet each, standing in for a scanner's hopper. Lines
// (LF or CR LF; blank lines and lines starting "#" are skipped):
//   EVENT n        the next sheet's status event (8 unless given; 12 and 512 too)
//   STACKER name   OUTSTACK, ALTSEL or PRIMSEL (OUTSTACK unless given)
//   DIAG n         the diagnosis value (1 unless given; 0 or -1: no timing marks)
//   FRONT hex      one front image row, one hexadecimal digit (mark darkness) per position
//   BACK hex       one back image row
//   RECORD text    the out record, to the end of the line; ends the sheet
//   JAM text       the scanner fails here with this message
// The file is read as it grows, so sheets can be added while the server waits for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ardmark::scanserver {

struct DeckSheet {
    std::uint16_t event = 8;
    std::uint16_t stacker = 0;  // status bits: 1 ALTSEL, 2 PRIMSEL
    std::int16_t diagnosis = 1;
    std::vector<std::string> front;  // rows of 48 bytes, values 0-15
    std::vector<std::string> back;
    std::string record;
    std::string keptImage;  // JPEG of the page, downscaled, for sheets read from images
    std::string reason;     // why the reader sent it to the alternate stacker
    std::string marks;      // the marks as read, to be drawn over the kept image
};

// The scanner failed: why, in words for the operator.
struct DeckFailure {
    std::string message;
};

// Where sheets come from: the deck file, or page images (ImageSource.h).
class SheetSource {
public:
    virtual ~SheetSource() = default;
    // The next sheet, a failure that stops scanning, or nothing while none is waiting.
    virtual std::variant<std::monostate, DeckSheet, DeckFailure> Next() = 0;
    // Whether a sheet is on its way though none is waiting (a scanner scanning), so that an
    // empty source is not yet the end of a batch.
    virtual bool Coming() const { return false; }
};

// Turns deck lines into sheets; a line it cannot take is a failure naming its number.
class DeckParser {
public:
    // One line without its end. A finished sheet, a failure, or nothing yet.
    std::variant<std::monostate, DeckSheet, DeckFailure> Line(std::string_view line);

private:
    DeckSheet m_sheet;
    long m_lineNumber = 0;
};

// A deck file read as it grows.
class DeckFile final : public SheetSource {
public:
    explicit DeckFile(std::filesystem::path path) : m_path(std::move(path)) {}
    // The next sheet, a failure (the file cannot be read, a line is not a record), or nothing
    // while no whole sheet has arrived yet.
    std::variant<std::monostate, DeckSheet, DeckFailure> Next() override;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::uintmax_t m_offset = 0;
    std::string m_partial;
    std::vector<std::string> m_lines;
    std::size_t m_nextLine = 0;
    DeckParser m_parser;
};

}  // namespace ardmark::scanserver
