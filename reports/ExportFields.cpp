/*
 * Builds the tree of exportable fields and keeps an ordered choice among them, stored as numbers
 * in the items themselves: 0 for not chosen, 1 to n for the place. A tree comes either from the
 * built-in list or from a choice file, whose lines are parsed into items and then checked as a
 * whole before a tree exists. Problems with a tree are raised as FieldTreeError, which the loading
 * code turns into a message and a fall back to the built-in tree. The rest reads and writes the
 * settings of each mode in the ini file and sorts field names into the groups their values come
 * from.
 */
#include "reports/ExportFields.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>

#include "model/IniKeys.h"
#include "store/Errors.h"
#include "store/FieldDef.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

namespace fs = std::filesystem;

namespace {

// Compared as a whole line when a file is read, so changing any character here makes files saved
// earlier count as foreign.
constexpr std::string_view kChoiceHeader = "ARDMARK FIELD CHOICE 1";
// A choice file is a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t kMaxChoiceFileSize = 1 << 20;

FieldItem Group(std::string caption, std::string definition = {}) {
    return {std::move(caption), std::move(definition), true, 0};
}

FieldItem Field(std::string caption, std::string definition) {
    return {std::move(caption), std::move(definition), false, 0};
}

// The order matters beyond display: FieldTree::BuiltIn picks its preset fields by position, so an
// item inserted near the top shifts that choice. These items do not pass through FromItems, so a
// wrong definition here is not caught when the built-in tree is made.
std::vector<FieldItem> BuiltInItems() {
    std::vector<FieldItem> items = {
        Group("Student Identification"),
        Field("Social Security Number", "SSN,C,9,0"),
        Field("Last Name", "LNAME,C,31,0"),
        Field("First Name", "FNAME,C,24,0"),
        Field("Birth Date", "BIRTHDATE,D,8,0"),
        Field("Age", "AGE,N,2,0"),
        Field("Language Group", "LANGGROUP,C,2,0"),
        Field("Ethnicity", "ETHNICITY,C,1,0"),
        Field("Sex", "SEX,C,1,0"),
        Group("Additional Questions", "AQ,C,1,0"),
    };
    // The first question's caption has always carried a trailing blank.
    items.push_back(Field("AQ1 ", "AQ1,C,1,0"));
    for (int i = 2; i <= 15; ++i)
        items.push_back(Field(fmt::format("AQ{}", i), fmt::format("AQ{},C,1,0", i)));
    // The loop variable is a copy, because the elements of an initializer list are const and could
    // not be moved from directly.
    for (FieldItem item : {
             Group("Assessment Scores"),
             Field("Test", "TEST,C,7,0"),
             Field("Test Date", "DATE,D,8,0"),
             Field("Correct", "CORRECT,N,3,0"),
             Field("Attempted", "ATTEMPT,N,3,0"),
             Field("Accuracy", "ACCURACY,N,3,0"),
             Field("Scaled Score", "TRANSF_SCR,N,3,0"),
             Field("Responses", "RESPONSES,C,100,0"),
             Group("Scores"),
             Field("Score 1 Value", "S01,N,4,0"),
             Field("Score 2 Value", "S02,N,4,0"),
             Field("Score 3 Value", "S03,N,4,0"),
             Field("Score 4 - Level or Class", "S04,N,4,0"),
             Field("Score 5 - Special Code", "S05,N,4,0"),
         })
        items.push_back(std::move(item));
    return items;
}

// Tabs separate the parts of a line in the choice file and line breaks separate its items, so a
// caption or definition holding one could not be read back as written.
bool HasLineBreakOrTab(std::string_view s) {
    return s.find_first_of("\t\r\n") != std::string_view::npos;
}

// The field of a field item's definition, checked against what a dBase table holds.
store::FieldDef CheckedField(const FieldItem& item) {
    // The definition text may describe several fields, hence a vector; anything but exactly one is
    // refused below.
    std::vector<store::FieldDef> defs;
    try {
        defs = store::ParseFieldDefs(item.definition);
    } catch (const store::StoreError& e) {
        // Rethrown as FieldTreeError because LoadChoiceFile catches only that type; a StoreError
        // would pass it by instead of leading to the built-in tree.
        throw FieldTreeError(fmt::format("field \"{}\": {}", item.caption, e.what()));
    }
    // This helper throws every time, so the code after a failed check is not reached. That is why
    // front() below can rely on one element, and why the default case needs no break.
    auto bad = [&](const std::string& why) {
        throw FieldTreeError(fmt::format("field \"{}\" has the definition \"{}\": {}", item.caption,
                                         item.definition, why));
    };
    if (defs.size() != 1) bad("it must name exactly one field");
    const store::FieldDef& f = defs.front();
    if (f.name.size() > 10) bad("a dBase field name has at most 10 characters");
    switch (f.type) {
        case store::FieldType::Character:
            if (f.length < 1 || f.length > 254) bad("a character field takes 1 to 254");
            break;
        case store::FieldType::Numeric:
            if (f.length < 1 || f.length > 20) bad("a numeric field takes 1 to 20");
            // Two places are kept back for the decimal point and one digit before it. With length
            // 5 up to 3 decimals fit (9.999); length 3 with 2 decimals is refused, since 2 is more
            // than 3 - 2.
            if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.length - 2))
                bad("the decimals do not fit the length");
            break;
        // The length given for a date or logical field is not checked here.
        case store::FieldType::Date:
        case store::FieldType::Logical:
            break;
        default:
            bad("only character, numeric, date and logical fields can be exported");
    }
    return f;
}

// Gives the form in which captions are compared. The lambda takes unsigned char because
// std::tolower is undefined for negative values, which a plain char holds for accented letters
// where char is signed.
std::string Lowered(std::string_view s) {
    std::string out = store::TrimSpaces(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

const char* ModeWord(ExportMode mode) {
    return mode == ExportMode::Export ? "Export" : "Upload";
}

const char* ChoiceFileName(ExportMode mode) {
    return mode == ExportMode::Export ? "EXPORT.TVW" : "UPLOAD.TVW";
}

// ---------------------------------------------------------------------------------------------
// The tree

FieldTree FieldTree::BuiltIn() {
    FieldTree tree;
    tree.m_items = BuiltInItems();
    // Index 0 is the group heading, so the first two fields are at 1 and 2. The places are set
    // directly and must stay gapless from 1, as Choose counts on that.
    tree.m_items[1].chosen = 1;  // Social Security Number
    tree.m_items[2].chosen = 2;  // Last Name
    return tree;
}

// Checks every item before a tree is made, so a caller gets either a complete, consistent tree or
// an exception. The items may carry gaps or repeated places; these are evened out at the end.
FieldTree FieldTree::FromItems(std::vector<FieldItem> items) {
    bool inGroup = false;
    bool anyField = false;
    std::set<std::string> names;
    for (const auto& item : items) {
        if (item.caption.empty() || HasLineBreakOrTab(item.caption))
            throw FieldTreeError(
                fmt::format("the caption \"{}\" is empty or holds a tab or line "
                            "break",
                            item.caption));
        if (HasLineBreakOrTab(item.definition))
            throw FieldTreeError(
                fmt::format("the definition of \"{}\" holds a tab or line break", item.caption));
        if (item.chosen < 0)
            throw FieldTreeError(fmt::format("\"{}\" has a negative place", item.caption));
        // A group's definition is only searched for tabs and line breaks; it is not parsed as a
        // field and its name does not take part in the duplicate check.
        if (item.group) {
            if (item.chosen != 0)
                throw FieldTreeError(fmt::format("the group \"{}\" is chosen", item.caption));
            inGroup = true;
            continue;
        }
        if (!inGroup)
            throw FieldTreeError(fmt::format("the field \"{}\" is in no group", item.caption));
        // Names are compared in upper case, so "ssn" and "SSN" count as the same field. The second
        // member of insert's result is false when the name was already in the set.
        if (!names.insert(store::ToUpper(CheckedField(item).name)).second)
            throw FieldTreeError(
                fmt::format("the field \"{}\" repeats the name of another field", item.caption));
        anyField = true;
    }
    if (!anyField) throw FieldTreeError("the tree has no field");
    FieldTree tree;
    tree.m_items = std::move(items);
    tree.Renumber();
    return tree;
}

std::vector<std::size_t> FieldTree::Chosen() const {
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (!m_items[i].group && m_items[i].chosen > 0) chosen.push_back(i);
    // A stable sort keeps fields with equal places in tree order. Places 5, 2, 2 on the items at
    // 1, 2 and 3 give the order 2, 3, 1.
    std::stable_sort(chosen.begin(), chosen.end(), [this](std::size_t a, std::size_t b) {
        return m_items[a].chosen < m_items[b].chosen;
    });
    return chosen;
}

int FieldTree::ChosenCount() const {
    return static_cast<int>(Chosen().size());
}

std::vector<std::string> FieldTree::ChosenDefinitions() const {
    std::vector<std::string> defs;
    for (std::size_t i : Chosen())
        defs.push_back(m_items[i].definition);
    return defs;
}

std::vector<std::string> FieldTree::ChosenCaptions() const {
    std::vector<std::string> captions;
    for (std::size_t i : Chosen())
        captions.push_back(m_items[i].caption);
    return captions;
}

bool FieldTree::Choose(std::size_t index) {
    FieldItem& item = m_items.at(index);
    if (item.group || item.chosen > 0) return false;
    // The item's own place is still 0 here and is not counted, so with two fields chosen it
    // becomes 3. This gives a free place only while the existing ones run from 1 to n, which is
    // why Unchoose renumbers.
    item.chosen = ChosenCount() + 1;
    return true;
}

void FieldTree::Unchoose(std::size_t index) {
    // An index outside the tree throws std::out_of_range. For a field that is not chosen, or a
    // group, the choice stays as it was.
    m_items.at(index).chosen = 0;
    Renumber();
}

void FieldTree::ClearChoice() {
    for (auto& item : m_items)
        item.chosen = 0;
}

// Only the numbers change, not which fields are chosen: places 3, 0, 1, 2 down the tree become 1,
// 0, 2, 3.
void FieldTree::ChoiceInTreeOrder() {
    int n = 0;
    for (auto& item : m_items)
        if (!item.group && item.chosen > 0) item.chosen = ++n;
}

// All captions are looked up before the old choice is cleared, so an unknown or repeated caption
// leaves the choice untouched. An empty list clears it.
void FieldTree::ChooseByCaptions(const std::vector<std::string>& captions) {
    std::vector<std::size_t> picked;
    for (const auto& caption : captions) {
        std::string wanted = Lowered(caption);
        auto it = std::find_if(m_items.begin(), m_items.end(), [&](const FieldItem& item) {
            // Unique captions are not enforced when a tree is built; if two fields share one, the
            // first in the tree is taken.
            return !item.group && Lowered(item.caption) == wanted;
        });
        if (it == m_items.end())
            throw FieldTreeError(fmt::format("\"{}\" is not a field that can be exported",
                                             store::TrimSpaces(caption)));
        auto index = static_cast<std::size_t>(it - m_items.begin());
        // Without this check the repeat would go unnoticed, as Choose merely returns false for a
        // field already chosen.
        if (std::find(picked.begin(), picked.end(), index) != picked.end())
            throw FieldTreeError(
                fmt::format("the field \"{}\" is given twice", store::TrimSpaces(caption)));
        picked.push_back(index);
    }
    ClearChoice();
    for (std::size_t i : picked)
        Choose(i);
}

// Places 1..n in the present order, whatever numbers the choice carried.
void FieldTree::Renumber() {
    int n = 0;
    // Chosen() is evaluated once and returns its own list of indexes, so rewriting the places
    // inside the loop does not disturb the order being walked.
    for (std::size_t i : Chosen())
        m_items[i].chosen = ++n;
}

// ---------------------------------------------------------------------------------------------
// The choice file

std::string FormatChoiceFile(const FieldTree& tree) {
    std::string text(kChoiceHeader);
    text += '\n';
    for (const auto& item : tree.Items())
        text += fmt::format("{}\t{}\t{}\t{}\n", item.group ? 'G' : 'F', item.chosen, item.caption,
                            item.definition);
    return text;
}

// Splits the text into lines and each line into four parts, leaving the checks on captions,
// definitions and groups to FromItems. Errors found here name the line; those from FromItems name
// the caption instead.
FieldTree ParseChoiceFile(std::string_view text) {
    std::vector<FieldItem> items;
    int lineNo = 0;
    bool headerSeen = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack its line break; it then runs to the end of the text.
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto fail = [&](const std::string& why) {
            throw FieldTreeError(fmt::format("line {}: {}", lineNo, why));
        };
        if (!headerSeen) {
            if (line != kChoiceHeader) fail("not a field choice file");
            headerSeen = true;
            continue;
        }
        if (line.empty()) continue;
        std::array<std::string_view, 4> parts;
        std::size_t from = 0;
        // The first three parts must each end at a tab and the fourth takes the rest of the line.
        // "F", tab, "1", tab, "Last Name", tab, "LNAME,C,31,0" gives those four; a group line
        // needs its third tab even when the definition is empty. A fifth part shows up as a tab
        // left inside the fourth.
        for (std::size_t k = 0; k < parts.size(); ++k) {
            std::size_t tab = line.find('\t', from);
            if (k + 1 < parts.size() && tab == std::string_view::npos)
                fail("an item needs its kind, place, caption and definition");
            parts[k] = k + 1 < parts.size() ? line.substr(from, tab - from) : line.substr(from);
            from = tab + 1;
        }
        if (parts[3].find('\t') != std::string_view::npos) fail("too many parts");
        if (parts[0] != "G" && parts[0] != "F") fail("the kind must be G or F");
        // Digits only, and at most four, so the place lies between 0 and 9999: std::stoi can
        // neither fail nor overflow, and a minus sign is refused here.
        if (parts[1].empty() || parts[1].size() > 4 ||
            !std::all_of(parts[1].begin(), parts[1].end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            fail("the place must be a number");
        items.push_back({std::string(parts[2]), std::string(parts[3]), parts[0] == "G",
                         std::stoi(std::string(parts[1]))});
    }
    if (!headerSeen) throw FieldTreeError("the file is empty");
    FieldTree tree = FieldTree::FromItems(std::move(items));
    // Replaces the order that was saved: if the first field has place 2 and the second place 1,
    // they come back as 1 and 2.
    tree.ChoiceInTreeOrder();
    return tree;
}

std::optional<fs::path> FindChoiceFile(const fs::path& setupDir, ExportMode mode) {
    return store::FindNoCase(setupDir, ChoiceFileName(mode));
}

// There are three outcomes: nullopt without a message when no file exists, the parsed tree, or the
// built-in tree after an error message. A caller can therefore tell a missing file from an
// unusable one only by the missing result.
std::optional<FieldTree> LoadChoiceFile(const fs::path& setupDir, ExportMode mode,
                                        Prompts& prompts) {
    auto path = FindChoiceFile(setupDir, mode);
    if (!path) return std::nullopt;
    std::string why;
    try {
        // With an error code, file_size reports failure without throwing a filesystem_error, which
        // the handler below would not catch.
        std::error_code ec;
        auto size = fs::file_size(*path, ec);
        if (ec) throw FieldTreeError(ec.message());
        // The size is checked before reading, so a huge file is not loaded into memory first.
        if (size > kMaxChoiceFileSize) throw FieldTreeError("the file is too large");
        std::ifstream in(*path, std::ios::binary);
        if (!in) throw FieldTreeError("the file cannot be read");
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return ParseChoiceFile(text);
    } catch (const FieldTreeError& e) {
        why = e.what();
    }
    prompts.Error(
        fmt::format("The field choice file {} cannot be used ({}).{}The fields "
                    "offered by the program are used instead.",
                    path->string(), why, kLineBreak));
    return FieldTree::BuiltIn();
}

// An unusable file has already been reported and replaced inside LoadChoiceFile, so the fallback
// here serves only the case of no file.
FieldTree LoadFieldChoice(const fs::path& setupDir, ExportMode mode, Prompts& prompts) {
    if (auto tree = LoadChoiceFile(setupDir, mode, prompts)) return *tree;
    return FieldTree::BuiltIn();
}

void SaveChoiceFile(const fs::path& setupDir, ExportMode mode, const FieldTree& tree) {
    // An existing file is written under the name it was found by. On a case-sensitive file system,
    // "export.tvw" is thus replaced rather than joined by a second file in capitals, which would
    // leave the next search with two matches.
    fs::path path = FindChoiceFile(setupDir, mode).value_or(setupDir / ChoiceFileName(mode));
    store::WriteFileAtomic(path, FormatChoiceFile(tree));
}

// ---------------------------------------------------------------------------------------------
// Settings

namespace {

const store::IniKey& FilenameKey(ExportMode mode) {
    return mode == ExportMode::Export ? store::inikeys::ExportFilename
                                      : store::inikeys::UploadFilename;
}

const store::IniKey& FileTypeKey(ExportMode mode) {
    return mode == ExportMode::Export ? store::inikeys::ExportFileType
                                      : store::inikeys::UploadFileType;
}

}  // namespace

ExportSettings ReadExportSettings(const fs::path& appDir, ExportMode mode) {
    store::IniFile ini(appDir / store::inikeys::ArdmarkIni);
    ini.SetAppDir(appDir.string());
    ExportSettings s;
    s.filename = ini.ReadString(FilenameKey(mode));
    s.format = ini.ReadInteger(FileTypeKey(mode)) == 1 ? FileFormat::Delimited : FileFormat::Fixed;
    return s;
}

void WriteExportFilename(const fs::path& appDir, ExportMode mode, const std::string& filename) {
    store::IniFile ini(appDir / store::inikeys::ArdmarkIni);
    ini.WriteString(FilenameKey(mode), filename);
    ini.UpdateFile();
}

void WriteExportSettings(const fs::path& appDir, ExportMode mode, const ExportSettings& settings) {
    store::IniFile ini(appDir / store::inikeys::ArdmarkIni);
    // An empty name leaves the stored file name as it is rather than blanking it.
    if (!settings.filename.empty()) ini.WriteString(FilenameKey(mode), settings.filename);
    ini.WriteInteger(FileTypeKey(mode), settings.format == FileFormat::Delimited ? 1 : 2);
    ini.UpdateFile();
}

// ---------------------------------------------------------------------------------------------
// Field groups

FieldGroup ClassifyField(std::string_view name) {
    // The sets hold capitals only, so the name is trimmed and raised to upper case before any
    // test.
    const std::string n = store::ToUpper(store::TrimSpaces(name));
    static const std::set<std::string> student = {"SSN",       "LNAME", "FNAME",    "MNAME",
                                                  "BIRTHDATE", "AGE",   "IDNUMBER", "LANGGROUP",
                                                  "ETHNICITY", "SEX",   "LEVEL"};
    static const std::set<std::string> address = {"STREET", "CITY", "STATE", "ZIP", "PHONE"};
    static const std::set<std::string> assessment = {"CODE",     "TEST",       "DATE",
                                                     "CORRECT",  "ATTEMPT",    "TRANSF_SCR",
                                                     "ACCURACY", "PERCENTILE", "RESPONSES"};
    // Tested before the score rule, which takes any three-character name starting with S and would
    // otherwise claim SSN and SEX. The prefix test covers AQ1 to AQ15, but also any other name
    // that starts with AQ.
    if (student.contains(n) || n.starts_with("AQ")) return FieldGroup::Student;
    // The language levels LA to LF and their dates.
    if (n.size() >= 2 && n[0] == 'L' && n[1] >= 'A' && n[1] <= 'F' &&
        (n.size() == 2 || n.substr(2) == "_DATE"))
        return FieldGroup::Student;
    if (address.contains(n)) return FieldGroup::Address;
    if (assessment.contains(n)) return FieldGroup::Assessment;
    // Matches by shape alone: "S01" is a score, and so is any other three-character name with S in
    // front that no earlier test took.
    if (n.size() == 3 && n[0] == 'S') return FieldGroup::Score;
    return FieldGroup::Other;
}

}  // namespace ardmark::reports
