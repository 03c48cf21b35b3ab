#pragma once

#include <iosfwd>

#include "store/Table.h"

namespace ardmark::cli {

// Writes the table's records as CSV: a header row of the field names in table order, then
// one row per record (stored order, or the active tag's). Dates MM/DD/YYYY, logicals T or F,
// numbers in plain decimal with the field's declared decimals, text without trailing blanks,
// empty values empty; RFC 4180 quoting and CR LF line ends.
void DumpCsv(store::Table& table, std::ostream& out);

}  // namespace ardmark::cli
