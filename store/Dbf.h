#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/Date.h"
#include "store/FieldDef.h"
#include "store/Value.h"

namespace ardmark::store {

// One record of a .DBF table: its values in field order and its deletion mark.
struct DbfRecord {
    bool deleted = false;
    std::vector<Value> values;

    friend bool operator==(const DbfRecord&, const DbfRecord&) = default;
};

// A whole .DBF table held in memory.
struct DbfTable {
    std::vector<FieldDef> fields;    // in file order
    std::vector<DbfRecord> records;  // in file order, deleted ones included

    friend bool operator==(const DbfTable&, const DbfTable&) = default;
};

// Reads a dBase III/IV or FoxPro/Visual FoxPro table, with the text of its memo fields
// from the .DBT or .FPT file next to it (the name matched without regard to case).
//
// Values: C gives the text without trailing blanks; N and F give int64 when the field has no
// decimals, else double; D gives a Date; L gives bool; M gives the memo text; I gives int64
// (FieldType::Integer); T (Visual FoxPro's date-time) gives a DateTime. A blank value of any
// type, a "00000000" date, a '?' logical, a T of day 0, a memo that is missing or empty
// (also when the memo file itself is missing) and a Visual FoxPro null give std::monostate. Text is
// read as Latin-1 and handed over as UTF-8. F fields come back as FieldType::Numeric.
//
// Throws EngineError naming the file when the table cannot be opened or is damaged: too
// short, a header or record length that does not add up, no field terminator, fewer
// records than the header claims, no fields, an unknown version byte or field type, and a
// value that cannot be read (bad digits, an invalid date, an unknown logical letter). Errors
// about a value also name the record (counting from 1) and the field.
DbfTable ReadDbf(const std::filesystem::path& path);

// Same from bytes already in memory; memo fields read as empty.
DbfTable ParseDbf(std::string_view bytes, const std::string& nameForErrors);

// Writes a dBase III table: version byte 0x03, or 0x83 with a .DBT memo file (512-byte
// blocks) when a memo field exists. An existing table of that path is replaced; both files
// are written to temporaries in the same directory first and then renamed into place, so a
// failed write leaves the old table untouched.
//
// Field names are cut to 10 characters and upper-cased (dBase's rules). Integer fields are
// written as N 11.0, since dBase III has no binary integer type; they read back as Numeric.
// D, L and M fields are written with their fixed lengths (8, 1, 10) whatever the FieldDef
// says; a DateTime field as Visual FoxPro's T (8 bytes: Julian day and milliseconds). Text is
// written as Latin-1; characters outside it become '?'. A text longer than its C field is cut;
// std::monostate is written blank (a blank L field reads back as empty).
//
// Throws DefinitionError for fields dBase III cannot hold (no fields, a bad or repeated
// name, a C length outside 1..254, an N length outside 1..20 or decimals that do not fit),
// ConversionError for a value of the wrong type or one that does not fit its field (named
// with the field and the value, never written as asterisks), and EngineError when the files
// cannot be written.
//
// The header's date of last update is the clock's today (the system's without a clock).
void WriteDbf(const std::filesystem::path& path, const DbfTable& table);
void WriteDbf(const std::filesystem::path& path, const DbfTable& table, const Date& lastUpdate);

namespace detail {

// The bytes WriteDbf puts into the table file and the memo file (memo empty when the table
// has no memo field). Exposed for the fuzz target.
struct DbfImage {
    std::string table;
    std::string memo;
};
DbfImage FormatDbf(const DbfTable& table, const Date& lastUpdate, const std::string& nameForErrors);

}  // namespace detail

}  // namespace ardmark::store
