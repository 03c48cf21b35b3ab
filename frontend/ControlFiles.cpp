/*
 * Turns comma-separated control files into batches, scanner flags and a page definition, and
 * derives an application number from the last two. The three readers share one path: the whole
 * file is loaded, cut into a flat list of fields, and then taken in fixed groups of 4 or 14, or by
 * its first field alone. Line ends separate fields but do not bound a group, so a record may span
 * lines. Failures come back as text in the result with ok left false, naming the file and, for bad
 * contents, the line.
 */
#include "frontend/ControlFiles.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace ardmark::frontend {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    // An all-blank text has no first character to cut from; without this return, substr would
    // throw on npos.
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::optional<std::string> ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole trimmed text must be a number that fits an int: "+12" gives 12, while "12a", "1.5", an
// empty text and an overflowing value give nullopt. The plus sign is taken off first because
// from_chars does not accept one.
std::optional<int> Integer(const std::string& text) {
    std::string t = Trim(text);
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    int value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

std::string Where(const fs::path& file, int line) {
    return file.filename().string() + ", line " + std::to_string(line);
}

std::string Missing(const fs::path& file) {
    return "The control file " + file.string() + " cannot be read.";
}

}  // namespace

// One pass with i always at the next unread character. The text 1, "A, B", gives three fields: 1,
// then A, B with its comma kept, then an empty one for the comma at the end.
std::vector<ListField> ReadListFields(const std::string& text) {
    std::vector<ListField> fields;
    std::size_t i = 0;
    int line = 1;
    while (i < text.size()) {
        // Blanks before a field.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size()) break;
        char c = text[i];
        if (c == '\r' || c == '\n') {  // an empty line holds no field
            // A CR LF pair counts as one line end; otherwise the line numbers in error messages
            // would run double.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            ++line;
            continue;
        }
        ListField field;
        // Set before the text is consumed, so a quoted field running over several lines reports
        // the line it began on.
        field.line = line;
        if (c == '"') {
            std::size_t close = text.find('"', i + 1);
            // A quote that is never closed takes everything to the end of the text.
            std::size_t stop = close == std::string::npos ? text.size() : close;
            field.text = text.substr(i + 1, stop - i - 1);
            for (char q : field.text)
                if (q == '\n') ++line;
            i = close == std::string::npos ? text.size() : close + 1;
            // Whatever follows the closing quote up to the separator is dropped.
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                ++i;
        } else {
            std::size_t start = i;
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                ++i;
            field.text = Trim(text.substr(start, i - start));
        }
        fields.push_back(field);
        // Only the comma is consumed here. A line end is left for the next round, which counts the
        // line.
        if (i < text.size() && text[i] == ',') {
            ++i;
            // A comma at the end of a line promises one more (empty) field.
            std::size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (j >= text.size() || text[j] == '\r' || text[j] == '\n')
                fields.push_back({"", line});
        }
    }
    return fields;
}

BatchList ReadBatches(const fs::path& file) {
    BatchList list;
    auto text = ReadWhole(file);
    if (!text) {
        list.error = Missing(file);
        return list;
    }
    auto fields = ReadListFields(*text);
    // An empty file passes with zero batches. A nonzero remainder means there is at least one
    // field, so fields.back() is valid below.
    if (fields.size() % 4 != 0) {
        list.error = Where(file, fields.back().line) +
                     ": a batch needs four fields (number of batches, batch number, two texts).";
        return list;
    }
    for (std::size_t i = 0; i < fields.size(); i += 4) {
        auto total = Integer(fields[i].text);
        auto number = Integer(fields[i + 1].text);
        if (!total) {
            list.error = Where(file, fields[i].line) + ": the number of batches \"" +
                         fields[i].text + "\" is not a number.";
            return list;
        }
        if (!number) {
            list.error = Where(file, fields[i + 1].line) + ": the batch number \"" +
                         fields[i + 1].text + "\" is not a number.";
            return list;
        }
        // Each record overwrites the total, so the last one stands.
        list.count = *total;
        // The number is written from its parsed value: the fields 4, 03, Spring and A give the
        // entry "3. SpringA". BatchNumberFromEntry relies on the number coming first with a "."
        // after it.
        list.batches.push_back(
            {*number, std::to_string(*number) + ". " + fields[i + 2].text + fields[i + 3].text});
    }
    list.ok = true;
    return list;
}

Flags ReadFlags(const fs::path& file) {
    Flags flags;
    auto text = ReadWhole(file);
    if (!text) {
        flags.error = Missing(file);
        return flags;
    }
    auto fields = ReadListFields(*text);
    std::string first = fields.empty() || fields.front().line != 1 ? "" : fields.front().text;
    if (first.empty()) {
        flags.error = Where(file, 1) + ": the scanner flags are missing.";
        return flags;
    }
    // Pads a short text and cuts a long one, so positions 1 to 30 all exist.
    first.resize(30, ' ');
    flags.characters = first;
    flags.ok = true;
    return flags;
}

PageDefinitionRead FindPageDefinition(const fs::path& file, int batchNumber, int batchCount) {
    PageDefinitionRead read;
    auto text = ReadWhole(file);
    if (!text) {
        read.error = Missing(file);
        return read;
    }
    auto fields = ReadListFields(*text);
    int records = 0;
    // Records are 14 fields apart. The search ends at a match, after batchCount records or at the
    // end of the fields, whichever comes first.
    for (std::size_t i = 0; records < batchCount; i += 14, ++records) {
        if (i >= fields.size()) break;
        if (i + 14 > fields.size()) {
            read.error = Where(file, fields[i].line) + ": a page definition needs 14 fields.";
            return read;
        }
        // Both numbers are checked before the batch is compared, so a bad number in an earlier
        // record stops the search with an error.
        auto number = Integer(fields[i].text);
        auto second = Integer(fields[i + 1].text);
        if (!number || !second) {
            const ListField& bad = number ? fields[i + 1] : fields[i];
            read.error = Where(file, bad.line) + ": \"" + bad.text + "\" is not a number.";
            return read;
        }
        if (*number == batchNumber) {
            read.definition = {true, *second, fields[i + 3].text};
            break;
        }
    }
    // Also reached when no record matched; the caller tells the two apart by definition.found.
    read.ok = true;
    return read;
}

std::string ApplicationNumber(const Flags& flags, const PageDefinition& page) {
    // Without a found definition the kind is false whatever the other members hold, which leaves
    // "142" or "214".
    bool kind = page.found && (page.kind == "2" || page.kind == "3" || page.secondNumber > 2);
    bool flag16 = flags.At(16) == '2';
    if (flag16 && kind) return "144";
    if (flag16) return "142";
    if (kind) return "414";
    return "214";
}

// "7. Spring" gives 7 and "12. Spring" gives 12. A lone digit is accepted as it is, while "7x"
// gives 0 because the second character is neither a dot nor a digit.
int BatchNumberFromEntry(const std::string& entry) {
    if (entry.empty() || entry[0] < '0' || entry[0] > '9') return 0;
    if (entry.size() < 2 || entry[1] == '.') return entry[0] - '0';
    if (entry[1] < '0' || entry[1] > '9') return 0;
    return (entry[0] - '0') * 10 + (entry[1] - '0');
}

}  // namespace ardmark::frontend
