/*
 * Converts table structures between a text form such as "CODE,C,10;PRICE,N,8,2" and a list of
 * FieldDef values. Parsing cuts the text at semicolons into fields and at commas into name, type,
 * length and decimals, then checks each field and appends it in text order. Bad input ends in a
 * DefinitionError, so a caller gets either a complete list or none. Formatting writes the same
 * syntax with one-letter types, and its output for a parsed list can be parsed again to equal
 * definitions. The functions share no state.
 */
#include "store/FieldDef.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "store/Errors.h"

namespace ardmark::store {

namespace {

// The result is a view into the caller's characters, so it is valid only as long as they are.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Keeps empty pieces: "A;B;" gives "A", "B" and "". Even empty input gives one piece, which is why
// ParseFieldDefs can read items[0] unchecked.
std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

// Accepts a whole decimal number with optional blanks around it. "12x" fails because parsing must
// reach the end, yet it leaves 12 in out, so out counts only when the result is true.
bool ParseInt(std::string_view s, int& out) {
    s = Trim(s);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// Commas, semicolons and blanks are refused, so a name can't break the text that FormatFieldDefs
// writes.
bool ValidName(std::string_view n) {
    if (n.empty() || n.size() > 128) return false;
    for (char c : n) {
        auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '-')) return false;
    }
    return true;
}

}  // namespace

std::string ToUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool NamesEqual(std::string_view a, std::string_view b) {
    // Sizes are compared first because this form of std::equal would otherwise read past the end
    // of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

char TypeLetter(FieldType type) {
    switch (type) {
        case FieldType::Character:
            return 'C';
        case FieldType::Numeric:
            return 'N';
        case FieldType::Date:
            return 'D';
        case FieldType::Logical:
            return 'L';
        case FieldType::Memo:
            return 'M';
        case FieldType::Integer:
            return 'I';
        case FieldType::DateTime:
            return 'T';
    }
    // Reached only by a value outside the listed enumerators; ParseFieldDefs rejects this letter
    // as an unknown type.
    return '?';
}

std::vector<FieldDef> ParseFieldDefs(std::string_view text) {
    std::vector<FieldDef> fields;
    // Always throws, so the code after a failed check never runs; the reads of items[1] below
    // depend on that.
    auto fail = [&](std::string_view part, std::string_view why) -> void {
        throw DefinitionError(
            fmt::format("Invalid field definition \"{}\" in \"{}\": {}", Trim(part), text, why));
    };
    for (std::string_view part : Split(text, ';')) {
        // Blank parts are skipped, which lets a definition end in a semicolon as FormatFieldDefs
        // writes it.
        if (Trim(part).empty()) continue;
        auto items = Split(part, ',');
        FieldDef f;
        f.name = std::string(Trim(items[0]));
        if (!ValidName(f.name)) fail(part, "bad field name");
        if (items.size() < 2) fail(part, "no type");
        std::string type = ToUpper(Trim(items[1]));
        if (type == "C" || type == "CHAR" || type == "CHARACTER") {
            f.type = FieldType::Character;
        } else if (type == "N" || type == "NUMERIC") {
            f.type = FieldType::Numeric;
        } else if (type == "D" || type == "DATE") {
            f.type = FieldType::Date;
        } else if (type == "L" || type == "LOGICAL") {
            f.type = FieldType::Logical;
        } else if (type == "M" || type == "MEMO") {
            f.type = FieldType::Memo;
        } else if (type == "I" || type == "INTEGER") {
            f.type = FieldType::Integer;
        } else if (type == "T" || type == "DATETIME" || type == "TIMESTAMP") {
            f.type = FieldType::DateTime;
        } else {
            fail(part, fmt::format("unknown type \"{}\"", Trim(items[1])));
        }
        if (items.size() > 4) fail(part, "too many parts");
        // The -1 stands for a length that was not given, and the range checks for character and
        // numeric fields turn it into an error.
        int length = -1, decimals = 0;
        if (items.size() >= 3 && !Trim(items[2]).empty() && !ParseInt(items[2], length))
            fail(part, "length is not a number");
        if (items.size() >= 4 && !Trim(items[3]).empty() && !ParseInt(items[3], decimals))
            fail(part, "decimals is not a number");
        // Types with a fixed size overwrite any length and decimals given, so "D,20" ends up with
        // length 8, though a given length must still be a number.
        switch (f.type) {
            case FieldType::Character:
                if (length < 1 || length > 65000) fail(part, "a character field needs a length");
                decimals = 0;
                break;
            case FieldType::Numeric:
                if (length < 1 || length > 20)
                    fail(part, "a numeric field needs a length of 1 to 20");
                // Decimals must leave two places of the length free: length 5 allows up to 3
                // decimals, and length 1 or 2 allows none.
                if (decimals < 0 || (decimals > 0 && decimals > length - 2))
                    fail(part, "decimals do not fit the length");
                break;
            case FieldType::Date:
                length = 8;
                decimals = 0;
                break;
            case FieldType::Logical:
                length = 1;
                decimals = 0;
                break;
            case FieldType::Memo:
                length = 10;
                decimals = 0;
                break;
            case FieldType::Integer:
                length = 4;
                decimals = 0;
                break;
            case FieldType::DateTime:
                length = 8;
                decimals = 0;
                break;
        }
        f.length = length;
        f.decimals = decimals;
        // Names differing only in case count as repeated, so "Code" after "CODE" is refused.
        for (const auto& g : fields)
            if (NamesEqual(g.name, f.name)) fail(part, "the field name is repeated");
        fields.push_back(std::move(f));
    }
    if (fields.empty())
        throw DefinitionError(fmt::format("Invalid field definition \"{}\": no fields", text));
    return fields;
}

// Each field ends in a semicolon, including the last. An empty list gives an empty string, which
// ParseFieldDefs does not accept.
std::string FormatFieldDefs(const std::vector<FieldDef>& fields) {
    std::string out;
    for (const auto& f : fields)
        out += fmt::format("{},{},{},{};", f.name, TypeLetter(f.type), f.length, f.decimals);
    return out;
}

}  // namespace ardmark::store
