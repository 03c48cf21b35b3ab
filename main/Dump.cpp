/*
 * Walks a table from first record to last and writes it as CSV. The columns are chosen once; each
 * value then becomes text by its field's type, has its control characters escaped if asked, and is
 * quoted last, so that the quoting fits the final text. The walk moves the table's own cursor and
 * leaves it at the end.
 */
#include "main/Dump.h"

#include <fmt/format.h>

#include <ostream>

#include "store/TextHelpers.h"

namespace ardmark::cli {

using namespace ardmark::store;

namespace {

// Inner quotes are doubled as well as wrapped: a"b becomes "a""b". Text with no comma, quote, CR
// or LF passes unchanged.
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The value must hold the alternative its field type calls for, since std::get throws on a
// mismatch. Nulls are taken out first for that reason.
std::string CellText(const FieldDef& f, const Value& v) {
    if (IsNull(v)) return {};
    switch (f.type) {
        case FieldType::Logical:
            return std::get<bool>(v) ? "T" : "F";
        case FieldType::Date:
            return std::get<Date>(v).ToText();
        case FieldType::DateTime:
            return std::get<store::DateTime>(v).ToText();
        case FieldType::Numeric:
            if (f.decimals > 0) {
                // A field with decimals may hold a double or a whole number, and both get the
                // declared places: 3 with two decimals prints 3.00.
                double x = std::holds_alternative<double>(v)
                               ? std::get<double>(v)
                               : static_cast<double>(std::get<std::int64_t>(v));
                return fmt::format("{:.{}f}", x, f.decimals);
            }
            return std::to_string(std::get<std::int64_t>(v));
        case FieldType::Integer:
            return std::to_string(std::get<std::int64_t>(v));
        case FieldType::Character: {
            std::string s = std::get<std::string>(v);
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            return s;
        }
        case FieldType::Memo:
            return std::get<std::string>(v);
    }
    return {};
}

}  // namespace

void DumpCsv(Table& table, std::ostream& out, const std::vector<std::string>& hidden,
             bool escapeControls) {
    // These pointers lead into the table's field list, which has to stay in place until the last
    // row is written.
    std::vector<const FieldDef*> fields;
    for (const auto& f : table.Fields()) {
        bool hide = false;
        for (const auto& h : hidden)
            hide = hide || NamesEqual(f.name, h);
        if (!hide) fields.push_back(&f);
    }
    for (size_t i = 0; i < fields.size(); ++i)
        out << (i ? "," : "") << CsvField(fields[i]->name);
    out << "\r\n";
    for (table.First(); !table.Eof(); table.Next()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string cell = CellText(*fields[i], table.Get(fields[i]->name));
            if (escapeControls) cell = EscapeControls(cell);
            out << (i ? "," : "") << CsvField(cell);
        }
        out << "\r\n";
    }
}

}  // namespace ardmark::cli
