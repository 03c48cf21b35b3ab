/*
 * Turns sheet definitions from JSON text into structs and back, and works out where the marks of a
 * sheet lie on the page. A definition describes the record as fields and, with a page geometry,
 * each field as blocks of bubbles on a grid. SheetGroups unfolds the blocks into cells with a
 * record offset, a grid place and a page point, and ParseSheetDefinition runs the same unfolding
 * to check the finished definition. The shipped sheets are built in code by small helpers at the
 * end.
 */
#include "scanserver/SheetDefinition.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace ardmark::scanserver {

namespace {

using Json = nlohmann::json;

// False for a missing key, a text or a number written as 5.0, with `out` untouched. For optional
// keys the callers test contains() first, so that absence is no error.
bool IntField(const Json& o, const char* key, int& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return false;
    out = it->get<int>();
    return true;
}

// An optional number: absent keeps `out`; present must be a number.
bool NumberField(const Json& o, const char* key, double& out) {
    auto it = o.find(key);
    if (it == o.end()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

std::optional<SheetGeometry> ParseGeometry(const Json& j, std::string& why) {
    SheetGeometry g;
    // Each entry pairs a JSON key with the member it fills. A new number needs a line here and one
    // in WriteSheetDefinition, or it is lost when a definition is written and read again.
    static constexpr std::pair<const char*, double SheetGeometry::*> kNumbers[] = {
        {"pageWidth", &SheetGeometry::pageWidth},
        {"pageHeight", &SheetGeometry::pageHeight},
        {"left", &SheetGeometry::left},
        {"top", &SheetGeometry::top},
        {"columnPitch", &SheetGeometry::columnPitch},
        {"rowPitch", &SheetGeometry::rowPitch},
        {"bubbleWidth", &SheetGeometry::bubbleWidth},
        {"bubbleHeight", &SheetGeometry::bubbleHeight},
        {"timingX", &SheetGeometry::timingX},
        {"timingWidth", &SheetGeometry::timingWidth},
        {"timingHeight", &SheetGeometry::timingHeight},
        {"cornerSize", &SheetGeometry::cornerSize},
        {"cornerInset", &SheetGeometry::cornerInset}};
    for (const auto& [key, member] : kNumbers) {
        if (!NumberField(j, key, g.*member)) {
            why = fmt::format("\"page\": \"{}\" must be a number", key);
            return std::nullopt;
        }
    }
    if (!IntField(j, "rows", g.rows) || g.rows < 1 || g.rows > 140) {
        why = "\"page\": \"rows\" must be a number from 1 to 140";
        return std::nullopt;
    }
    if (j.contains("columns") &&
        (!IntField(j, "columns", g.columns) || g.columns < 1 || g.columns > 44)) {
        why = "\"page\": \"columns\" must be a number from 1 to 44";
        return std::nullopt;
    }
    if (g.pageWidth < 72 || g.pageHeight < 72 || g.pageWidth > 2000 || g.pageHeight > 2000 ||
        g.columnPitch <= 0 || g.rowPitch <= 0 || g.bubbleWidth <= 0 || g.bubbleHeight <= 0 ||
        g.timingWidth <= 0 || g.timingHeight <= 0 || g.cornerSize <= 0) {
        why = "\"page\": sizes and pitches must be above 0 and the page at least an inch";
        return std::nullopt;
    }
    // With positive pitches the last point is the farthest one, so it stands for the whole grid.
    // In the shipped 52-row layout with 44 columns it is x = 66 + 43 * 11.8 = 573.4, y = 60 + 51 *
    // 13.2 = 733.2.
    SheetPoint last = GridPoint(g, g.rows - 1, g.columns - 1);
    if (g.left < 0 || g.top < 0 || last.x > g.pageWidth || last.y > g.pageHeight || g.timingX < 0 ||
        g.timingX > g.pageWidth) {
        why = "\"page\": the grid lies outside the page";
        return std::nullopt;
    }
    return g;
}

std::optional<SheetBlock> ParseBlock(const Json& b, std::string& why) {
    SheetBlock k;
    if (!b.is_object() || !IntField(b, "positions", k.positions) || k.positions < 1 ||
        !NumberField(b, "row", k.row) || !NumberField(b, "column", k.column)) {
        why = "every block needs \"positions\" (above 0), \"row\" and \"column\"";
        return std::nullopt;
    }
    if (auto a = b.find("along"); a != b.end()) {
        if (*a != "down" && *a != "across") {
            why = "\"along\" is \"down\" or \"across\"";
            return std::nullopt;
        }
        k.across = *a == "across";
    }
    auto chars = b.find("characters");
    // A string gives one choice per character, so "ABCD" gives four; a list gives one choice per
    // text, which is how a single bubble can stand for "ALL RIGHT". Any other type leaves the
    // choices empty and fails below.
    if (chars != b.end() && chars->is_string()) {
        for (char c : chars->get<std::string>())
            k.characters.emplace_back(1, c);
    } else if (chars != b.end() && chars->is_array()) {
        for (const auto& t : *chars) {
            if (!t.is_string() || t.get<std::string>().empty()) {
                why = "\"characters\" must be texts";
                return std::nullopt;
            }
            k.characters.push_back(t.get<std::string>());
        }
    }
    if (k.characters.empty()) {
        why = "every block needs \"characters\"";
        return std::nullopt;
    }
    auto whole = [](double v) { return std::floor(v) == v; };
    if (!whole(k.row) || !whole(k.column) || !whole(k.wrapStep)) {
        why = "bubbles sit on the grid: \"row\", \"column\" and \"wrapStep\" are whole numbers";
        return std::nullopt;
    }
    // `width` is the number of record characters one position fills, and `wrap` the number of
    // positions in a lap, with 0 for no laps.
    if ((b.contains("width") && (!IntField(b, "width", k.width) || k.width < 1)) ||
        (b.contains("wrap") && (!IntField(b, "wrap", k.wrap) || k.wrap < 0)) ||
        !NumberField(b, "wrapStep", k.wrapStep) ||
        (b.contains("firstNumber") && !IntField(b, "firstNumber", k.firstNumber))) {
        why = "\"width\", \"wrap\", \"wrapStep\" and \"firstNumber\" must be numbers";
        return std::nullopt;
    }
    return k;
}

// The groups of one block, their record offsets from `offset` on.
void AddBlockGroups(const SheetGeometry& g, const SheetBlock& k, int offset,
                    std::vector<SheetGroup>& out) {
    for (int p = 0; p < k.positions; ++p) {
        // Take 75 positions across from row 32, column 1, with wrap 19 and step 6. Position 20,
        // counted from 0, is in lap 1 at place 1, so it gets row 33 and column 7, and its four
        // choices take columns 7 to 10.
        int lap = k.wrap > 0 ? p / k.wrap : 0;
        int within = k.wrap > 0 ? p % k.wrap : p;
        // `across` is the direction of the choices, so the positions of such a block follow each
        // other down the rows. In a "down" block the positions go from column to column and the
        // choices run down.
        double row = k.row + (k.across ? within : (lap * k.wrapStep));
        double column = k.column + (k.across ? lap * k.wrapStep : within);
        SheetGroup group{offset + p * k.width, k.width, {}};
        for (std::size_t c = 0; c < k.characters.size(); ++c) {
            double r = k.across ? row : row + static_cast<double>(c);
            double col = k.across ? column + static_cast<double>(c) : column;
            group.cells.push_back({static_cast<int>(std::lround(r)),
                                   static_cast<int>(std::lround(col)), GridPoint(g, r, col),
                                   k.characters[c]});
        }
        out.push_back(std::move(group));
    }
}

}  // namespace

// Row and column count from 0, so `left` and `top` give the point of the first cell itself. Column
// 2 of the shipped layout lies at 66 + 2 * 11.8 = 89.6.
SheetPoint GridPoint(const SheetGeometry& g, double row, double column) {
    return {g.left + column * g.columnPitch, g.top + row * g.rowPitch};
}

// The inset ends where the mark begins, so half the mark is added to reach its centre: 18 + 14 / 2
// = 25. The order is top left, top right, bottom left, bottom right, and nothing else tells the
// points apart.
std::vector<SheetPoint> CornerCentres(const SheetGeometry& g) {
    double near = g.cornerInset + g.cornerSize / 2;
    return {{near, near},
            {g.pageWidth - near, near},
            {near, g.pageHeight - near},
            {g.pageWidth - near, g.pageHeight - near}};
}

// The identity marks share the height of the top corner marks and spread evenly to both sides of
// the page's middle.
std::vector<SheetPoint> IdentityCentres(const SheetGeometry& g) {
    double y = g.cornerInset + g.cornerSize / 2, pitch = 2 * kIdentitySide;
    std::vector<SheetPoint> out;
    out.reserve(kIdentitySlots);
    for (int k = 0; k < kIdentitySlots; ++k)
        out.push_back({g.pageWidth / 2 + (k - (kIdentitySlots - 1) / 2.0) * pitch, y});
    return out;
}

// The first and last slots are set for every application and frame the number, which stands
// between them with its highest bit first. Application 5 thus ends in 1, 0, 1 before the closing
// slot.
std::vector<bool> IdentityBits(int application) {
    std::vector<bool> bits(kIdentitySlots, false);
    bits.front() = bits.back() = true;
    constexpr int kValueBits = kIdentitySlots - 2;
    for (int b = 0; b < kValueBits; ++b)
        bits[1 + static_cast<std::size_t>(b)] = ((application >> (kValueBits - 1 - b)) & 1) != 0;
    return bits;
}

// The inverse of IdentityBits: each bit doubles the value so far, so 1, 0, 1 at the end give 1, 2,
// 5. An unset outer slot or a wrong count gives nothing. The number is not compared with the known
// sheets.
std::optional<int> IdentityApplication(const std::vector<bool>& bits) {
    if (bits.size() != kIdentitySlots || !bits.front() || !bits.back()) return std::nullopt;
    int value = 0;
    for (std::size_t b = 1; b + 1 < bits.size(); ++b)
        value = value * 2 + (bits[b] ? 1 : 0);
    return value;
}

// `start` counts from 1 and offsets from 0, so a field that starts at 74 begins at offset 73, and
// each block goes on where the one before it ended. Without a page geometry the list is empty.
std::vector<SheetGroup> SheetGroups(const SheetDefinition& def) {
    std::vector<SheetGroup> out;
    if (!def.geometry) return out;
    for (const auto& f : def.fields) {
        int offset = f.start - 1;
        for (const auto& k : f.blocks) {
            AddBlockGroups(*def.geometry, k, offset, out);
            offset += k.positions * k.width;
        }
    }
    return out;
}

std::string SheetDefinitionName(int application) {
    return fmt::format("Z{:03d}.sds", application);
}

std::optional<SheetDefinition> ParseSheetDefinition(const std::string& text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<SheetDefinition> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // the next line turns into an error.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
    SheetDefinition d;
    if (!IntField(j, "application", d.application) || d.application <= 0)
        return fail("\"application\" must be a number above 0");
    if (!IntField(j, "recordLength", d.recordLength) || d.recordLength <= 0 ||
        d.recordLength > 65535)
        return fail("\"recordLength\" must be a number from 1 to 65535");
    if (auto t = j.find("title"); t != j.end() && t->is_string()) d.title = t->get<std::string>();
    std::string why;
    // A definition without "page" is valid; it describes the record only, and its fields need no
    // blocks.
    if (auto p = j.find("page"); p != j.end()) {
        if (!p->is_object()) return fail("\"page\" must be an object");
        d.geometry = ParseGeometry(*p, why);
        if (!d.geometry) return fail(why);
    }
    auto fields = j.find("fields");
    if (fields == j.end() || !fields->is_array()) return fail("\"fields\" must be a list");
    for (const auto& f : *fields) {
        SheetField sf;
        // The order of these tests matters: on a const object `f["name"]` needs the key to be
        // there, which contains() has settled by then.
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
            !IntField(f, "start", sf.start) || !IntField(f, "length", sf.length))
            return fail("every field needs \"name\", \"start\" and \"length\"");
        sf.name = f["name"].get<std::string>();
        // A field that starts at 74 with 75 characters ends at 74 - 1 + 75 = 148 and just fits a
        // record of 148.
        if (sf.start < 1 || sf.length < 1 || sf.start - 1 + sf.length > d.recordLength)
            return fail(fmt::format("field {} lies outside the record of {} characters", sf.name,
                                    d.recordLength));
        if (auto c = f.find("caption"); c != f.end() && c->is_string())
            sf.caption = c->get<std::string>();
        if (auto bs = f.find("blocks"); bs != f.end()) {
            if (!bs->is_array()) return fail("\"blocks\" must be a list");
            // Blocks must fill their field exactly, no more and no less: one position of width 20
            // fills a field of 20, as do 20 positions of width 1.
            int filled = 0;
            for (const auto& b : *bs) {
                auto block = ParseBlock(b, why);
                if (!block) return fail(fmt::format("field {}: {}", sf.name, why));
                filled += block->positions * block->width;
                sf.blocks.push_back(std::move(*block));
            }
            if (filled != sf.length)
                return fail(fmt::format("field {}: its blocks give {} characters, not {}", sf.name,
                                        filled, sf.length));
        } else if (d.geometry) {
            return fail(fmt::format("field {} has no blocks on the sheet", sf.name));
        }
        d.fields.push_back(std::move(sf));
    }
    if (d.geometry) {
        // This waits until all fields are read, because bubbles of different fields can claim the
        // same cell too. The insert reports false for a cell already taken. Messages add 1 to the
        // offset so that positions count from 1, like `start`.
        std::set<std::pair<int, int>> taken;
        for (const auto& group : SheetGroups(d)) {
            for (const auto& c : group.cells) {
                if (c.gridRow < 0 || c.gridRow >= d.geometry->rows || c.gridColumn < 0 ||
                    c.gridColumn >= d.geometry->columns)
                    return fail(fmt::format("record position {}: a bubble lies off the grid",
                                            group.offset + 1));
                if (!taken.insert({c.gridRow, c.gridColumn}).second)
                    return fail(
                        fmt::format("record position {}: two bubbles share row {}, column {}",
                                    group.offset + 1, c.gridRow, c.gridColumn));
            }
        }
    }
    return d;
}

std::optional<SheetDefinition> LoadSheetDefinition(const std::filesystem::path& file,
                                                   std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + file.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto d = ParseSheetDefinition(text.str(), &why);
    if (!d && error) *error = file.string() + ": " + why;
    return d;
}

// ordered_json keeps the keys in the order they are set here, where plain json would sort them. An
// optional key may be left out only if the struct's default gives the same value on reading.
std::string WriteSheetDefinition(const SheetDefinition& d) {
    nlohmann::ordered_json j;
    j["application"] = d.application;
    j["title"] = d.title;
    j["recordLength"] = d.recordLength;
    if (d.geometry) {
        const auto& g = *d.geometry;
        j["page"] = {{"pageWidth", g.pageWidth},
                     {"pageHeight", g.pageHeight},
                     {"rows", g.rows},
                     {"columns", g.columns},
                     {"left", g.left},
                     {"top", g.top},
                     {"columnPitch", g.columnPitch},
                     {"rowPitch", g.rowPitch},
                     {"bubbleWidth", g.bubbleWidth},
                     {"bubbleHeight", g.bubbleHeight},
                     {"timingX", g.timingX},
                     {"timingWidth", g.timingWidth},
                     {"timingHeight", g.timingHeight},
                     {"cornerSize", g.cornerSize},
                     {"cornerInset", g.cornerInset}};
    }
    j["fields"] = nlohmann::ordered_json::array();
    for (const auto& f : d.fields) {
        nlohmann::ordered_json jf = {{"name", f.name}, {"start", f.start}, {"length", f.length}};
        if (!f.caption.empty()) jf["caption"] = f.caption;
        if (!f.blocks.empty()) {
            jf["blocks"] = nlohmann::ordered_json::array();
            for (const auto& k : f.blocks) {
                nlohmann::ordered_json jb = {{"positions", k.positions},
                                             {"row", k.row},
                                             {"column", k.column},
                                             {"along", k.across ? "across" : "down"}};
                // Joined into one string, longer texts would come back split into single
                // characters, so one such text makes the whole set a list.
                bool single = true;
                std::string joined;
                for (const auto& c : k.characters) {
                    single = single && c.size() == 1;
                    joined += c;
                }
                if (single)
                    jb["characters"] = joined;
                else
                    jb["characters"] = k.characters;
                if (k.width != 1) jb["width"] = k.width;
                if (k.wrap != 0) {
                    jb["wrap"] = k.wrap;
                    jb["wrapStep"] = k.wrapStep;
                }
                if (k.firstNumber != 1) jb["firstNumber"] = k.firstNumber;
                jf["blocks"].push_back(std::move(jb));
            }
        }
        j["fields"].push_back(std::move(jf));
    }
    return j.dump(2) + "\n";
}

namespace {

const char* const kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ-";
const char* const kDigits = "0123456789";

// The choices set the depth of the block: the 27 characters of kLetters from row 3 cover rows 3 to
// 29, and ten digits rows 3 to 12.
SheetBlock Down(int positions, double row, double column, const char* characters) {
    SheetBlock k;
    k.positions = positions;
    k.row = row;
    k.column = column;
    for (const char* c = characters; *c; ++c)
        k.characters.emplace_back(1, *c);
    return k;
}

SheetBlock Across(int positions, double row, double column, const char* characters, int wrap,
                  double wrapStep) {
    SheetBlock k = Down(positions, row, column, characters);
    k.across = true;
    k.wrap = wrap;
    k.wrapStep = wrapStep;
    return k;
}

// Letter size, 44 positions a row, a timing mark per row down the left edge.
SheetGeometry LetterGeometry(int rows) {
    SheetGeometry g;
    g.rows = rows;
    g.left = 66;
    g.top = 60;
    g.columnPitch = 11.8;
    g.rowPitch = 13.2;
    g.bubbleWidth = 9;
    g.bubbleHeight = 7.5;
    g.timingX = 38;
    g.timingWidth = 14;
    g.timingHeight = 5;
    g.cornerSize = 14;
    g.cornerInset = 18;
    return g;
}

// Names, SSN, birth date, language, ethnicity, sex and form: the same on both placement sheets.
std::vector<SheetField> StudentFields() {
    // These fields fill record positions 1 to 43, so the sheets that append to them go on at 44.
    // The three single digits start at row 15, below the SSN block, which ends at row 12.
    return {{"LNAME", 1, 13, "LAST NAME", {Down(13, 3, 0, kLetters)}},
            {"FNAME", 14, 10, "FIRST NAME", {Down(10, 3, 14, kLetters)}},
            {"SSN", 24, 9, "SOCIAL SECURITY NO.", {Down(9, 3, 25, kDigits)}},
            {"BIRTHDATE", 33, 6, "BIRTH MMDDYY", {Down(6, 3, 35, kDigits)}},
            {"LANGUAGE", 39, 2, "LANG", {Down(2, 3, 42, kDigits)}},
            {"ETHNIC", 41, 1, "E", {Down(1, 15, 25, kDigits)}},
            {"SEX", 42, 1, "S", {Down(1, 15, 26, kDigits)}},
            {"FORM", 43, 1, "F", {Down(1, 15, 27, kDigits)}}};
}

}  // namespace

std::vector<SheetDefinition> ShippedSheetDefinitions() {
    // Nothing here checks these tables, so a change must keep what ParseSheetDefinition demands,
    // or the file written from them will not load. The 75 responses make four laps that begin at
    // columns 1, 7, 13 and 19; the last ends at column 22, clear of the scores at 25.
    SheetDefinition volra{101, "VOLRA", 148, StudentFields(), LetterGeometry(52)};
    volra.fields.insert(
        volra.fields.end(),
        {{"QUESTIONS", 44, 15, "QUESTIONS A-I", {Across(15, 27, 35, "ABCDEFGHI", 0, 0)}},
         {"LEVEL", 59, 2, "LEVEL", {Down(2, 15, 29, kDigits)}},
         {"SPECIAL", 61, 4, "SPECIAL", {Down(4, 15, 32, kDigits)}},
         {"SCORES", 65, 9, "OTHER SCORES", {Down(9, 27, 25, kDigits)}},
         {"RESPONSES", 74, 75, "RESPONSES", {Across(75, 32, 1, "ABCD", 19, 6)}}});
    SheetDefinition plov{500, "PLOV", 136, StudentFields(), LetterGeometry(53)};
    plov.fields.insert(plov.fields.end(),
                       {{"SPECIAL", 44, 4, "SPECIAL", {Down(4, 15, 32, kDigits)}},
                        {"SCORES", 48, 9, "OTHER SCORES", {Down(9, 27, 25, kDigits)}},
                        {"RESPONSES", 57, 80, "RESPONSES", {Across(80, 32, 1, "ABCD", 20, 6)}}});
    // Down takes single characters only, so the block starts with none and gets its four whole
    // texts afterwards. Its one position fills all 20 characters of the field.
    SheetBlock result = Down(1, 3, 38, "");
    result.characters = {"ALL RIGHT", "HALF RIGHT", "QUARTER RIGHT", "ALL WRONG"};
    result.width = 20;
    SheetDefinition sample{701,
                           "Sample",
                           60,
                           {{"NAME", 1, 20, "NAME", {Down(20, 3, 0, kLetters)}},
                            {"ID", 21, 9, "ID NUMBER", {Down(9, 3, 21, kDigits)}},
                            {"ANSWERS", 30, 11, "ANSWERS", {Across(11, 15, 32, "ABCD", 0, 0)}},
                            {"RESULT", 41, 20, "RESULT", {result}}},
                           LetterGeometry(32)};
    return {volra, plov, sample};
}

// Builds the whole list anew and returns a copy of the match; a number without a shipped sheet
// gives nothing.
std::optional<SheetDefinition> ShippedSheetDefinition(int application) {
    for (auto& d : ShippedSheetDefinitions())
        if (d.application == application) return d;
    return std::nullopt;
}

}  // namespace ardmark::scanserver
