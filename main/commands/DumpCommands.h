#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "store/Table.h"

namespace ardmark::cli {

// A CSV field as RFC 4180 quotes it: in double quotes when it holds a comma, a quote or a line
// break.
std::string CsvField(const std::string& s);

// Writes the table's records as CSV: a header row of the field names in table order, then
// one row per record (stored order, or the active tag's). Dates MM/DD/YYYY, logicals T or F,
// numbers in plain decimal with the field's declared decimals, text without trailing blanks,
// empty values empty; RFC 4180 quoting and CR LF line ends.
// `hidden` fields are left out (the user table's password hashes); with `escapeControls` (a
// terminal) control characters are written as "\xNN".
void DumpCsv(store::Table& table, std::ostream& out, const std::vector<std::string>& hidden = {},
             bool escapeControls = false);

}  // namespace ardmark::cli
