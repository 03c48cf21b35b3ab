#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ardmark::store {

enum class FieldType {
    Character,  // C n: text of n characters, blank padded
    Numeric,    // N n.d
    Date,       // D
    Logical,    // L
    Memo,       // M: text of any length
    Integer,    // a 32-bit integer (ADT "Integer")
    DateTime,   // T: a date and the time of day (ADT "TimeStamp", FoxPro "DateTime")
};

struct FieldDef {
    std::string name;
    FieldType type = FieldType::Character;
    int length = 0;
    int decimals = 0;

    friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

// The one-letter type code of a field type ("C", "N", "D", "L", "M", "I", "T").
char TypeLetter(FieldType type);

// Parses a field-definition text: fields separated by ";", each "name,type[,length[,decimals]]"
// with blanks allowed around every part; the type as a letter (C N D L M I T) or a long form
// (Char, Character, Numeric, Date, Logical, Memo, Integer, DateTime, TimeStamp). The last
// ";" is optional.
// Throws DefinitionError naming the text and the field on an unknown type, a missing or
// out-of-range length, or a repeated name.
std::vector<FieldDef> ParseFieldDefs(std::string_view text);

// The canonical text of a list of fields: "NAME,C,11,0;..." (parses back to the same list).
std::string FormatFieldDefs(const std::vector<FieldDef>& fields);

// Case-insensitive comparison of field, table and file names.
bool NamesEqual(std::string_view a, std::string_view b);
std::string ToUpper(std::string_view s);

}  // namespace ardmark::store
