/*
 * Turns the scanner's data lines into fixed-width records and appends them to a record file.
 * ConvertRecord drops the server's prefix, pads the record, turns "*" into "?" and rewrites the
 * fields of the given form; ConvertFile runs it over a whole file. When a held destination is
 * given, Volra sheets that DoubtsOf objects to go to a tab-separated held file instead, which
 * ReadHeldSheets reads back. With a sorted destination, the finished record file is then read
 * again, sorted by student key and appended there. Positions passed to the field helpers are
 * 1-based.
 */
#include "frontend/RecordConversion.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>

namespace ardmark::frontend {

namespace fs = std::filesystem;

namespace {

// The server's characters before the record. ConvertFile takes the sheet number from the first
// six, the stacker digit from index 18 and the image name from the first 18.
constexpr std::size_t kServerPrefix = 40;

// Looks for "?" and not "*", so the record's stars must have been replaced before the fix-ups run.
bool HasMark(std::string_view field) {
    return field.find('?') != std::string_view::npos;
}

// Writes `value` over the record from 1-based position `pos`.
void Put(std::string& rec, std::size_t pos, std::string_view value) {
    // Values are as wide as the field they replace, so the later positions stay put. The record
    // must already reach `pos`, which the padding in ConvertRecord ensures.
    rec.replace(pos - 1, value.size(), value);
}

// The view points into `rec` and holds only until the record changes; the fix-ups build their new
// value from it before Put writes.
std::string_view At(const std::string& rec, std::size_t pos, std::size_t length) {
    return std::string_view(rec).substr(pos - 1, length);
}

// A field of `n` characters, blanks making up for what is missing.
std::string Padded(std::string_view field, std::size_t n) {
    // Longer input is cut to `n` characters.
    std::string s(field.substr(0, n));
    s.resize(n, ' ');
    return s;
}

// Score fields: the third character first, then the characters that stand for a leading 1.
std::string Score(std::string_view text, std::string_view leadsToOne) {
    // With "A" as a leading letter, "50A" is turned to "A50" and becomes "150"; "85 " becomes "
    // 85". A lone "A" in the third place gives "1  " and so "100", which is why the letter is
    // replaced before that test. A "?" anywhere makes the whole score "000".
    const std::string field = Padded(text, 3);
    std::string v{field[2], field[0], field[1]};
    if (leadsToOne.find(v[0]) != std::string_view::npos) v[0] = '1';
    if (v == "1  ") v = "100";
    if (HasMark(v)) v = "000";
    return v;
}

// One unclear mark spoils its whole field: positions 39-40 and 61-64 then hold blanks and a final
// "?". Positions 59-60 are two columns merged into one number, and three scores of three
// characters start at 65, 68 and 71. The serial build also accepts "H" for a leading 1.
void FixVolra(std::string& rec, Build build) {
    if (HasMark(At(rec, 39, 2))) Put(rec, 39, " ?");
    Put(rec, 59, TwoColumns(rec[58], rec[59]));
    if (HasMark(At(rec, 61, 4))) Put(rec, 61, "   ?");
    const std::string_view leads = build == Build::Serial ? "AH" : "A";
    for (std::size_t pos : {65, 68, 71})
        Put(rec, pos, Score(At(rec, pos, 3), leads));
}

// No letter stands for a leading 1 here, but the third character still moves to the front: "851"
// becomes "185".
void FixPlov(std::string& rec) {
    if (HasMark(At(rec, 44, 4))) Put(rec, 44, "   ?");
    for (std::size_t pos : {48, 51, 54})
        Put(rec, pos, Score(At(rec, pos, 3), ""));
}

// Five three-character fields fill positions 52-66.
void Fix414(std::string& rec) {
    for (std::size_t pos : {52, 55, 58, 61, 64})
        Put(rec, pos, Field414(At(rec, pos, 3)));
    // Positions 143-163 hold a decimal number, replaced by its 21 binary digits in the same width.
    Put(rec, 143, BinaryDigits21(At(rec, 143, 21)));
}

// The lines of a file without their line ends; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    // The loop ends both at the end of the file and on a read error; only the latter sets bad.
    if (in.bad()) return std::nullopt;
    return lines;
}

// Opens a file for appending, making its directory when it is missing.
bool OpenForAppending(std::ofstream& out, const fs::path& file) {
    // A failure to make the directory is not examined here, since the open that follows then fails
    // and is reported.
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    out.open(file, std::ios::binary | std::ios::app);
    return static_cast<bool>(out);
}

}  // namespace

// The shortest length a converted record may have. For the older image build it is also the
// longest, as ConvertRecord cuts to it.
std::size_t NominalLength(SheetForm form, Build build) {
    switch (form) {
        case SheetForm::Volra:
            return 148;
        case SheetForm::Plov:
            return 136;
        case SheetForm::Raw414:
            return build == Build::OlderImage ? 423 : 432;
    }
    return 0;
}

std::string ScoreField(std::string_view field, bool serial) {
    return Score(field, serial ? "AH" : "A");
}

// A mark in the first column means 0-9 and one in the second 10-19: '7' and blank give "07", blank
// and '2' give "12". Marks in both give " ?". A "?" alone in a column passes through, as in "0?".
std::string TwoColumns(char first, char second) {
    bool a = first != ' ', b = second != ' ';
    if (a && b) return " ?";
    if (a) return std::string{'0', first};
    if (b) return std::string{'1', second};
    return "  ";
}

// An "A" in the third place adds a leading 1, and the two digits move to the right: "12A" gives
// "112", "12 " gives " 12", " 5A" gives "105" and " 5 " gives "  5". "A" alone is "100", an empty
// field stays blank, and any "?" gives "  ?". Other third characters are dropped.
std::string Field414(std::string_view text) {
    const std::string field = Padded(text, 3);
    if (HasMark(field)) return "  ?";
    const char c1 = field[0], c2 = field[1], c3 = field[2];
    const bool a = c3 == 'A';
    if (c1 != ' ') return std::string{a ? '1' : ' ', c1, c2};
    if (c2 == ' ') return a ? "100" : "   ";
    return a ? std::string{'1', '0', c2} : std::string{' ', ' ', c2};
}

std::string BinaryDigits21(std::string_view field) {
    // Leading blanks, a sign and the digits up to the first other character; no digits
    // read as 0. The number is a 32-bit integer: larger ones keep their low 32 bits.
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
    std::uint32_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(field[i] - '0');
    // Unsigned negation gives the two's complement pattern, so "-1" becomes 32 one bits and ends
    // as 21 ones.
    if (negative) value = 0u - value;
    std::string digits;
    // Lowest bit first, each put in front: 5 gives "101". Zero gives no digits and is filled up
    // with zeros below.
    for (; value != 0; value >>= 1)
        digits.insert(digits.begin(), (value & 1u) ? '1' : '0');
    // Only the low 21 bits fit the field; higher ones are dropped.
    if (digits.size() > 21) digits.erase(0, digits.size() - 21);
    return std::string(21 - digits.size(), '0') + digits;
}

// The order matters: the prefix goes first so that positions count from the record, padding makes
// every field addressable, and stars become "?" before the fix-ups look for it. A server line of
// 40 characters or fewer leaves an all-blank record. The Image and Serial builds keep characters
// beyond the nominal length.
std::string ConvertRecord(std::string_view line, Build build, SheetForm form) {
    const std::size_t nominal = NominalLength(form, build);
    std::string rec;
    switch (build) {
        case Build::Image:
            if (line.size() > kServerPrefix) rec = line.substr(kServerPrefix);
            break;
        case Build::Serial:
            rec = line;
            break;
        case Build::OlderImage:
            if (line.size() > kServerPrefix) rec = line.substr(kServerPrefix, nominal);
            break;
    }
    // A record shorter than its form (a damaged line) is padded so every field is there.
    if (rec.size() < nominal) rec.append(nominal - rec.size(), ' ');
    for (char& c : rec)
        if (c == '*') c = '?';
    switch (form) {
        case SheetForm::Volra:
            FixVolra(rec, build);
            break;
        case SheetForm::Plov:
            FixPlov(rec);
            break;
        case SheetForm::Raw414:
            // The older image build leaves this form's fields as they were read, apart from the
            // stars.
            if (build != Build::OlderImage) Fix414(rec);
            break;
    }
    return rec;
}

void SortByStudentKey(std::vector<std::string>& lines) {
    // Index 23 is position 24, the nine-character field DoubtsOf checks as the SSN. Lines too
    // short to reach it get an empty key and sort to the front.
    auto key = [](const std::string& s) {
        return s.size() > 23 ? std::string_view(s).substr(23, 9) : std::string_view{};
    };
    // A shell sort in place, with the gap halved each round: five lines are sorted with gaps 2 and
    // 1. It is not stable, so lines with equal keys may change their order.
    for (std::size_t gap = lines.size() / 2; gap > 0; gap /= 2) {
        for (std::size_t i = gap; i < lines.size(); ++i) {
            for (std::size_t j = i; j >= gap && key(lines[j - gap]) > key(lines[j]); j -= gap)
                std::swap(lines[j - gap], lines[j]);
        }
    }
}

// The second place is the sorted file, given only for Raw414 outside the older build, which writes
// tolkstd.dat directly and unsorted. No held destination is set here; without one ConvertFile
// holds no sheet back.
ConversionOutputs DefaultOutputs(Build build, SheetForm form, const fs::path& currentDir,
                                 const fs::path& driveRoot, const fs::path& frontEndDir) {
    const fs::path tolk = driveRoot / "tolk";
    if (build == Build::OlderImage) {
        switch (form) {
            case SheetForm::Volra:
                return {frontEndDir / "ardmark.asc", std::nullopt, std::nullopt};
            case SheetForm::Plov:
                return {frontEndDir / "plov.asc", std::nullopt, std::nullopt};
            case SheetForm::Raw414:
                return {tolk / "tolkstd.dat", std::nullopt, std::nullopt};
        }
    }
    switch (form) {
        case SheetForm::Volra:
            return {currentDir / "ardmark.asc", std::nullopt, std::nullopt};
        case SheetForm::Plov:
            return {driveRoot / "plov.asc", std::nullopt, std::nullopt};
        case SheetForm::Raw414:
            break;
    }
    return {tolk / "tolkraw.dat", tolk / "tolkstd.dat", std::nullopt};
}

// Expects the record as scanned, with its stars and without the prefix. An empty result means no
// doubt, and ConvertFile then writes the sheet as a normal record. Otherwise the reasons are
// joined, as in "no SSN; a doubtful mark in the name".
std::string DoubtsOf(std::string_view record, char stackerDigit, const std::string& serverReason) {
    std::vector<std::string> why;
    // The server says why it could not read a page as a sheet; its record is then no one's.
    if (stackerDigit == '1' && !serverReason.empty()) {
        // Trailing dots and blanks go, so "No page." reads "alternate stacker: No page".
        std::string said = serverReason;
        while (!said.empty() && (said.back() == '.' || said.back() == ' '))
            said.pop_back();
        return "alternate stacker: " + said;
    }
    // A position past the end gives an empty view, where substr would throw; a short record thus
    // counts as lacking the field.
    auto field = [&](std::size_t position, std::size_t length) {
        return position - 1 < record.size() ? record.substr(position - 1, length)
                                            : std::string_view();
    };
    auto doubtful = [](std::string_view f) { return f.find('*') != std::string_view::npos; };
    // One reason at most for the SSN: a star comes first, then an empty or all-blank field is "no
    // SSN", and a short one or one with a non-digit, such as "123 56789", is "SSN incomplete".
    std::string_view ssn = field(24, 9);
    if (doubtful(ssn))
        why.emplace_back("a doubtful mark in the SSN");
    else if (ssn.size() < 9 || ssn.find_first_not_of("0123456789") != std::string_view::npos)
        why.emplace_back(ssn.find_first_not_of(' ') == std::string_view::npos ? "no SSN"
                                                                              : "SSN incomplete");
    struct Part {
        const char* what;
        std::size_t position, length;
    };
    // A "*" is two marks in one group (or one the reader found too faint, which the server
    // says itself): in what names the student or the sheet, a person decides. Elsewhere two
    // marks are scored and coded as the reading does (a score field with them reads 000).
    static const Part parts[] = {
        {"the name", 1, 23}, {"the birth date", 33, 6}, {"the form", 43, 1}};
    for (const auto& p : parts)
        if (doubtful(field(p.position, p.length)))
            why.push_back(std::string("a doubtful mark in ") + p.what);
    std::string joined;
    for (const auto& w : why)
        joined += (joined.empty() ? "" : "; ") + w;
    return joined;
}

// `offset` is a byte position and should be the start of a line; passing the file's size from
// before a conversion yields just the sheets added since. A file that cannot be opened gives an
// empty list.
std::vector<HeldSheet> ReadHeldSheets(const fs::path& file, std::uintmax_t offset) {
    std::vector<HeldSheet> held;
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            auto tab = line.find('\t', from);
            // Without a further tab the count is npos, which takes the rest of the line as the
            // last field.
            fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        // The sixth field, the marks, may be absent and is then empty; fewer than five fields is
        // no held sheet.
        if (fields.size() < 5) continue;
        fields.resize(6);
        // The file's order is batch, sheet, image, reasons, record, marks; the struct takes the
        // sheet number first and the batch fourth.
        held.push_back(
            {std::atoi(fields[1].c_str()), fields[2], fields[3], fields[0], fields[4], fields[5]});
    }
    return held;
}

std::string HeldList(const std::vector<HeldSheet>& held) {
    std::string text;
    for (const auto& h : held) {
        text += "Sheet " + std::to_string(h.sheet) + ": " + h.reasons;
        if (!h.image.empty()) text += " (image " + h.image.string() + ")";
        text += "\n";
    }
    return text;
}

namespace {

// The lines the server keeps beside its data file ("<sheet number> <text>": why a sheet went aside,
// its marks), by sheet number.
std::map<int, std::string> NumberedLines(const std::optional<fs::path>& file) {
    // No file, or one that cannot be opened, gives an empty map. Leading zeros do not matter, so
    // "000012 text" is filed under 12, and a later line for the same sheet replaces the earlier
    // one.
    std::map<int, std::string> reasons;
    if (!file) return reasons;
    std::ifstream in(*file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto blank = line.find(' ');
        if (blank == std::string::npos || blank == 0) continue;
        int n = std::atoi(line.substr(0, blank).c_str());
        if (n > 0) reasons[n] = line.substr(blank + 1);
    }
    return reasons;
}

// Tabs and line ends would break the held file's fields.
std::string OneField(std::string text) {
    // Replaced one for one, so a fixed-width record keeps its length and positions.
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace

// Works line by line and appends as it goes, so after an error the records already written stay in
// the files. `ok` is set at the very end, once everything asked for is written.
ConversionResult ConvertFile(const fs::path& input, Build build, SheetForm form,
                             const ConversionOutputs& outputs) {
    ConversionResult result;
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        result.error = "The scanner's data file " + input.string() + " cannot be read.";
        return result;
    }
    std::ofstream out;
    if (!OpenForAppending(out, outputs.records)) {
        result.error = "The record file " + outputs.records.string() + " cannot be opened.";
        return result;
    }
    // The serial scanner's lines have no server prefix: a sheet is numbered by its line, and
    // has no image or stacker of the server's.
    const bool holding = outputs.held && form == SheetForm::Volra &&
                         (build == Build::Image || build == Build::Serial);
    const std::size_t prefix = build == Build::Serial ? 0 : 40;
    int lineNumber = 0;
    std::map<int, std::string> serverReasons;
    // Opened at the first doubtful sheet, so a run without doubts creates no held file.
    std::ofstream heldOut;
    std::map<int, std::string> serverMarks;
    if (holding) {
        serverReasons = NumberedLines(outputs.held->reasons);
        serverMarks = NumberedLines(outputs.held->marks);
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string record = ConvertRecord(line, build, form);
        // Counts every line, held or not, so that a serial sheet's number is its line in the
        // input.
        ++lineNumber;
        // The length test keeps the substr below from throwing and guarantees that index 18 exists
        // on a server line.
        if (holding && line.size() >= prefix) {
            int sheet = prefix > 0 ? std::atoi(line.substr(0, 6).c_str()) : lineNumber;
            auto said = serverReasons.find(sheet);
            // Judged on the sheet as the scanner gave it: the conversion's fix-ups turn some
            // doubts into plain values (a score field holding "*" becomes 000).
            std::string doubts =
                DoubtsOf(std::string_view(line).substr(prefix), prefix > 0 ? line[18] : '0',
                         said == serverReasons.end() ? "" : said->second);
            if (!doubts.empty()) {
                if (!heldOut.is_open() && !OpenForAppending(heldOut, outputs.held->file)) {
                    result.error = "The held sheets' file " + outputs.held->file.string() +
                                   " cannot be opened.";
                    return result;
                }
                fs::path image;
                if (prefix > 0) {
                    // The name is the application, a dash and the line's first 18 characters; a
                    // sheet whose image is not there is held without one.
                    image = outputs.held->imageDir /
                            (outputs.held->app + "-" + line.substr(0, 18) + ".jpg");
                    std::error_code ec;
                    if (!fs::is_regular_file(image, ec)) image.clear();
                }
                auto marks = serverMarks.find(sheet);
                std::string drawn = marks == serverMarks.end() ? "" : OneField(marks->second);
                // These columns are the ones ReadHeldSheets expects. The flush brings a write
                // failure to light before the sheet is listed as held.
                heldOut << OneField(outputs.held->batch) << '\t' << sheet << '\t'
                        << OneField(image.string()) << '\t' << OneField(doubts) << '\t'
                        << OneField(record) << '\t' << drawn << "\r\n"
                        << std::flush;
                if (!heldOut) {
                    result.error = "The held sheets' file " + outputs.held->file.string() +
                                   " cannot be written.";
                    return result;
                }
                result.held.push_back({sheet, image, doubts, outputs.held->batch, record, drawn});
                // A held sheet goes neither into the record file nor into the count of records.
                continue;
            }
        }
        out << record << "\r\n";
        if (!out) {
            result.error = "The record file " + outputs.records.string() + " cannot be written.";
            return result;
        }
        ++result.records;
    }
    if (in.bad()) {
        result.error = "The scanner's data file " + input.string() + " cannot be read.";
        return result;
    }
    // Closing writes out what is still buffered, so a late failure shows in the test below, and
    // the sorting step reads a complete file.
    out.close();
    if (!out) {
        result.error = "The record file " + outputs.records.string() + " cannot be written.";
        return result;
    }

    if (outputs.sorted) {
        // Every record the raw file holds, earlier runs' too, sorted and appended.
        auto lines = ReadLines(outputs.records);
        if (!lines) {
            result.error = "The record file " + outputs.records.string() + " cannot be read.";
            return result;
        }
        // Sorted in memory only; the raw file keeps its scanning order.
        SortByStudentKey(*lines);
        std::ofstream sorted;
        if (!OpenForAppending(sorted, *outputs.sorted)) {
            result.error = "The sorted file " + outputs.sorted->string() + " cannot be opened.";
            return result;
        }
        for (const auto& line : *lines)
            sorted << line << "\r\n";
        sorted.close();
        if (!sorted) {
            result.error = "The sorted file " + outputs.sorted->string() + " cannot be written.";
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace ardmark::frontend
