/*
 * Turns the criteria staff enter for students, assessments, scores and placements into SQL
 * condition text, and keeps named sets of them in a text file. A criterion's field is first looked
 * up in the list offered for its kind; the type found there decides how its value is checked and
 * written into the SQL. The same criteria can be laid out as a fixed-width listing, and the
 * period's tables supply pick lists for some fields. Saved sets are blocks of lines: a name, one
 * tab-separated line per criterion and a closing delimiter. The file is read anew for each
 * operation on it, and saving and deleting depend on the same block layout that loading walks
 * through.
 */
#include "reports/Filters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "model/DataModel.h"
#include "store/Date.h"
#include "store/Files.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

namespace {

using store::FieldType;
namespace dm = store::model;

// InfoOf indexes this table with the numeric value of CriterionKind, so the rows must stay in the
// order of the enumerators: student, assessment, score, placement.
const KindInfo kKinds[4] = {
    {"Student Criteria", "Filter Student Criteria", "Student", "Studfilt.flt", "StudTemp",
     "StudMast", 0, ""},
    {"Assessment Criteria", "Filter Assessment Criteria", "Assess", "Assefilt.flt", "AsseTemp",
     "AsseMast", 2, ""},
    {"Score Criteria", "Filter Score Criteria", "Score", "Scorfilt.flt", "ScorTemp", "ScorMast", 2,
     ""},
    // The placement dialog's caption keeps its trailing blank.
    {"Placement Criteria", "Filter Placement Criteria ", "Place", "Placfilt.flt", "PlacTemp",
     "PlacMast", 4, "Duplicate = True"},
};

// Pairs column names with labels and takes each type from the table definition, so the type cannot
// drift from the stored column. A name the definition lacks is left out without an error, and the
// order of `names` is the order of the result. The comparison is exact, letter case included.
std::vector<CriterionField> Offered(const dm::TableDefinition& table,
                                    const std::vector<std::pair<std::string, std::string>>& names) {
    std::vector<CriterionField> out;
    auto fields = table.Fields();
    for (const auto& named : names) {
        const std::string& name = named.first;
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const store::FieldDef& f) { return f.name == name; });
        if (it != fields.end()) out.push_back({name, named.second, it->type});
    }
    return out;
}

bool IsNumber(FieldType t) {
    return t == FieldType::Numeric || t == FieldType::Integer;
}

// An SQL text literal: the quotes of the value doubled, so the value stays text.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// A number field's value: digits with an optional sign and decimal point, nothing else.
std::string NumberLiteral(const CriterionField& f, const std::string& raw) {
    std::string text = store::TrimSpaces(raw);
    double parsed = 0;
    // from_chars stops at the first character it cannot use, so the end check refuses "12abc". The
    // character check is still needed: "1e3" and "inf" parse as doubles, but their letters are
    // refused here. The parsed number serves as a test alone; the text as typed goes into the SQL,
    // which avoids any rounding.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    bool ok =
        !text.empty() && ec == std::errc{} && end == text.data() + text.size() &&
        std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
        });
    if (!ok) throw CriterionError("\"" + raw + "\" is not a number for " + f.label + ".");
    return text;
}

// An empty date is refused like an unreadable one, because the empty field is asked for through
// the exact match with no value, which Condition handles before it gets here.
std::string DateLiteral(const CriterionField& f, const std::string& raw) {
    auto date = store::Date::TryParse(store::TrimSpaces(raw));
    if (!date || date->IsEmpty())
        throw CriterionError("\"" + raw + "\" is not a date for " + f.label + ".");
    return "'" + date->ToIso() + "'";
}

// Numbers stand bare in the SQL, while dates and text are quoted. The field's type decides, not
// the look of the value: "12" for a text field becomes '12'.
std::string Literal(const CriterionField& f, const std::string& raw) {
    if (IsNumber(f.type)) return NumberLiteral(f, raw);
    if (f.type == FieldType::Date) return DateLiteral(f, raw);
    return Quote(store::TrimSpaces(raw));
}

// A LIKE pattern keeps "%" as the wildcard staff type; GLOB (for case-sensitive matches)
// gets the same wildcard with its own special characters taken literally.
std::string GlobPattern(const std::string& pattern) {
    // A special character is made literal by putting it in a bracket set of its own: "%A*" becomes
    // "*A[*]". A "]" needs no such treatment, since it has a meaning only after an open "[".
    std::string out;
    for (char c : pattern) {
        if (c == '%')
            out += '*';
        else if (c == '*' || c == '?' || c == '[')
            out += std::string("[") + c + "]";
        else
            out += c;
    }
    return out;
}

// Builds one bracketed SQL condition. For example, match type 1 with the value "an" on LNAME gives
// (LNAME LIKE '%an%'), or (LNAME GLOB '*an*') when case matters. Bad values and unknown match
// types throw CriterionError, so no half-built condition comes back.
std::string Condition(const CriterionField& f, const Criterion& c) {
    const std::string& name = f.name;
    bool text = !IsNumber(f.type) && f.type != FieldType::Date;
    std::string cond;
    switch (c.matchType) {
        case 0:
        case 1: {
            // Numbers and dates have no partial match, so types 0 and 1 become a plain equality
            // for them. An empty value then fails in Literal instead of matching everything.
            if (!text) {
                cond = name + " = " + Literal(f, c.value);
                break;
            }
            std::string value = store::TrimSpaces(c.value);
            std::string pattern = (c.matchType == 1 ? "%" : "") + value + "%";
            cond = c.caseSensitive ? name + " GLOB " + Quote(GlobPattern(pattern))
                                   : name + " LIKE " + Quote(pattern);
            break;
        }
        case 2:
            // An empty value asks for the empty field (kept as null).
            if (store::TrimSpaces(c.value).empty())
                cond = name + " is null";
            else if (text && !c.caseSensitive)
                cond = "UPPER(" + name + ") = UPPER(" + Literal(f, c.value) + ")";
            else
                cond = name + " = " + Literal(f, c.value);
            break;
        case 4: {
            bool hasMin = !store::TrimSpaces(c.minimum).empty();
            bool hasMax = !store::TrimSpaces(c.maximum).empty();
            if (!hasMin && !hasMax)
                throw CriterionError("Give a minimum or a maximum for " + f.label + ".");
            // Both ends are inclusive and either may be missing: 40 and 60 on SCORE give SCORE >=
            // 40 and SCORE <= 60, while 40 alone gives just the first half.
            if (hasMin) cond = name + " >= " + Literal(f, c.minimum);
            if (hasMax) cond += (hasMin ? " and " : "") + name + " <= " + Literal(f, c.maximum);
            break;
        }
        // Load accepts any whole number as a match type, so a number without a meaning, such as 3,
        // is caught here when the condition is built.
        default:
            throw CriterionError("The match type " + std::to_string(c.matchType) + " of " +
                                 f.label + " is not known.");
    }
    // The brackets make "not" cover both halves of a range, and keep the condition whole when
    // BuildConditionLines puts "and" before the next one.
    return c.nonMatching ? "not (" + cond + ")" : "(" + cond + ")";
}

// The result is exactly `width` characters, cut or padded, which is what keeps the columns of the
// listing aligned.
std::string Column(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

// Empty columns are kept, because Load finds its values by position and the minimum and maximum
// are often empty. Two tabs in a row give an empty column, a tab at the end gives a last empty
// one, and an empty line gives one empty column.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> cols;
    std::size_t start = 0;
    for (;;) {
        auto tab = line.find('\t', start);
        cols.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return cols;
}

// Removes the CR that remains when a CR LF line is read in binary mode. Without this neither a
// filter name nor the delimiter would compare equal to its line.
std::string StripCr(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

const KindInfo& InfoOf(CriterionKind kind) {
    return kKinds[static_cast<int>(kind)];
}

// The four lists are built together on the first call and live until the program ends, so callers
// may keep the reference. A list reflects the table definitions as they were at that first call.
const std::vector<CriterionField>& FieldsOf(CriterionKind kind) {
    static const std::vector<CriterionField> students = [] {
        std::vector<std::pair<std::string, std::string>> names = {{"FNAME", "First Name"},
                                                                  {"MNAME", "Middle Initial"},
                                                                  {"LNAME", "Last Name"},
                                                                  {"SSN", "Soc. Sec. #"},
                                                                  {"BIRTHDATE", "Birth Date"},
                                                                  {"LANGGROUP", "Language Group"},
                                                                  {"ETHNICITY", "Ethnicity"},
                                                                  {"SEX", "Sex"},
                                                                  {"LEVEL", "Level"},
                                                                  {"SPECCODE", "Special Code"},
                                                                  {"INSTID", "Institution Code"}};
        for (int i = 1; i <= 15; ++i)
            names.emplace_back("AQ" + std::to_string(i), "Question " + std::to_string(i));
        return Offered(dm::Students(), names);
    }();
    static const std::vector<CriterionField> assessments =
        Offered(dm::Assessments(), {{"CODE", "Test"},
                                    {"DATE", "Test Date"},
                                    {"CORRECT", "Correct"},
                                    {"ATTEMPT", "Attempted"},
                                    {"TRANSF_SCR", "Scaled Score"}});
    static const std::vector<CriterionField> scores =
        Offered(dm::Scores(), {{"CODE", "Test"}, {"DATE", "Test Date"}, {"SCORE", "Score"}});
    static const std::vector<CriterionField> placements =
        Offered(dm::Placements(), {{"CODE", "Placement"}});
    switch (kind) {
        case CriterionKind::Student:
            return students;
        case CriterionKind::Assessment:
            return assessments;
        case CriterionKind::Score:
            return scores;
        case CriterionKind::Placement:
            return placements;
    }
    // Reached only with a value that is none of the enumerators.
    return students;
}

// Withholding Anywhere from placements is done by this list alone; Condition does not know the
// kind and would still build such a match.
std::vector<MatchType> MatchesOf(CriterionKind kind) {
    if (kind == CriterionKind::Placement)
        return {MatchType::Range, MatchType::Beginning, MatchType::Exact};
    return {MatchType::Beginning, MatchType::Anywhere, MatchType::Exact, MatchType::Range};
}

// The numbers must agree with the cases in Condition. An unknown one is shown as its digits
// instead of throwing, so a listing can still show a criterion that BuildConditionLines refuses.
std::string RelationText(int matchType) {
    switch (matchType) {
        case 0:
            return "Partial Match Beginning";
        case 1:
            return "Partial Match Anywhere";
        case 2:
            return "Exact Match";
        case 4:
            return "Range";
        default:
            return std::to_string(matchType);
    }
}

// Gives one line per criterion, the second and later ones starting with "and ", so the lines read
// in order form a single condition that requires all criteria. No criteria give no lines, and the
// caller must then add no condition. One bad criterion throws and discards the whole result.
std::vector<std::string> BuildConditionLines(CriterionKind kind,
                                             const std::vector<Criterion>& criteria) {
    std::vector<std::string> lines;
    const auto& fields = FieldsOf(kind);
    for (const auto& c : criteria) {
        // The criterion's field text serves only for the search; the SQL takes the column name
        // from the entry found. Text from a saved file therefore never becomes a column name.
        auto it = std::find_if(fields.begin(), fields.end(), [&](const CriterionField& f) {
            return store::NamesEqual(f.name, c.field);
        });
        if (it == fields.end())
            throw CriterionError("The field \"" + c.field + "\" cannot be used in " +
                                 InfoOf(kind).item + ".");
        lines.push_back((lines.empty() ? "" : "and ") + Condition(*it, c));
    }
    return lines;
}

std::vector<std::string> DescribeCriteria(const std::vector<Criterion>& criteria) {
    std::vector<std::string> lines;
    lines.push_back(Column("Field", 12) + Column("Label", 25) + Column("Relation", 20) +
                    Column("Value", 10) + Column("Min Value", 10) + Column("Max Value", 10));
    lines.push_back(Column("---------", 12) + Column(std::string(20, '-'), 25) +
                    Column("-----", 20) + Column("-------", 10) + Column("---------", 10) +
                    Column("---------", 10));
    // The relation is cut to 19 characters plus a blank, which together fill the 20 of its
    // heading. "Partial Match Beginning" has 23 characters and would otherwise run into the value;
    // it shows as "Partial Match Begin". Longer values are cut in this listing alone, not in the
    // criteria.
    for (const auto& c : criteria)
        lines.push_back(Column(c.field, 12) + Column(c.label, 25) +
                        Column(RelationText(c.matchType), 19) + " " + Column(c.value, 10) +
                        Column(c.minimum, 10) + Column(c.maximum, 10));
    return lines;
}

// Each choice holds the text to show first and the bare code second. An empty result means that
// the field has no pick list or that the period's directory lacks the table.
std::vector<LookupChoice> LookupChoices(CriterionKind kind, const std::string& field,
                                        const std::filesystem::path& periodSetupDir) {
    std::vector<LookupChoice> out;
    std::string upper = field;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (kind == CriterionKind::Student) {
        if (upper == "TEST") return {{"VOLRA-1", "VOLRA-1"}, {"VOLRA-2", "VOLRA-2"}};
        if (upper.rfind("AQ", 0) == 0) {
            for (char c = 'A'; c <= 'F'; ++c)
                out.push_back({std::string(1, c), std::string(1, c)});
        }
        return out;
    }
    if (upper != "CODE") return out;
    if (kind == CriterionKind::Placement) {
        store::Table levels(periodSetupDir, "PlacLevl");
        if (!store::Table::Exists(periodSetupDir, "PlacLevl")) return out;
        levels.Open();
        levels.SetActiveTag("CODE");
        for (levels.First(); !levels.Eof(); levels.Next()) {
            std::string code = store::TrimSpaces(levels.AsString("CODE"));
            // Padding to four characters makes the indexes 0 to 3 below valid for short codes, and
            // also cuts longer ones. "E123" is shown as "English 1 2.3 (E123)".
            code.resize(4, ' ');
            std::string subject = code[0] == 'E'   ? "English "
                                  : code[0] == 'L' ? "Language "
                                  : code[0] == 'M' ? "Math "
                                  : code[0] == 'R' ? "Reading "
                                                   : "";
            // The padding is taken off again so that the choice carries the code without trailing
            // blanks.
            std::string trimmed = store::TrimSpaces(code);
            out.push_back(
                {fmt::format("{}{} {}.{} ({})", subject, code[1], code[2], code[3], trimmed),
                 trimmed});
        }
        return out;
    }
    if (!store::Table::Exists(periodSetupDir, "Test")) return out;
    store::Table tests(periodSetupDir, "Test");
    tests.Open();
    tests.SetActiveTag("CODE");
    for (tests.First(); !tests.Eof(); tests.Next()) {
        std::string code = store::TrimSpaces(tests.AsString("CODE"));
        // The Test table serves two kinds: codes starting with "S" are offered for scores, all
        // others for assessments.
        bool score = !code.empty() && code[0] == 'S';
        std::string name = store::TrimSpaces(tests.AsString("TEST"));
        if (kind == CriterionKind::Assessment && !score)
            out.push_back(
                {fmt::format("{} {} ({})", name, store::TrimSpaces(tests.AsString("FORM")), code),
                 code});
        else if (kind == CriterionKind::Score && score)
            out.push_back({fmt::format("{} ({})", name, code), code});
    }
    return out;
}

// A missing or unreadable file gives no lines, the same as an empty one, so the first Save needs
// no file to exist.
std::vector<std::string> SavedFilters::ReadLines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_file, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(StripCr(line));
    return lines;
}

void SavedFilters::WriteLines(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    try {
        store::WriteFileAtomic(m_file, text);
    } catch (const std::exception& e) {
        throw std::runtime_error("The saved filters could not be written to " + m_file.string() +
                                 ": " + e.what());
    }
}

// The first non-empty line after a delimiter, or at the start of the file, is a name. Lines from
// there to the next delimiter are criteria and are passed over.
std::vector<std::string> SavedFilters::Names() const {
    std::vector<std::string> names;
    bool atName = true;
    for (const auto& line : ReadLines()) {
        if (atName) {
            if (line.empty()) continue;
            if (line == m_delimiter) continue;  // a block without a name
            names.push_back(line);
            atName = false;
        } else if (line == m_delimiter) {
            atName = true;
        }
    }
    return names;
}

bool SavedFilters::Exists(const std::string& name) const {
    // Any line of the file equal to the name counts, not only the names of blocks.
    auto lines = ReadLines();
    return std::find(lines.begin(), lines.end(), name) != lines.end();
}

std::string SavedFilters::OverwriteQuestion(const std::string& name) {
    return "\"" + name + "\" already exists.  Overwrite?";
}

bool SavedFilters::Save(const std::string& name, const std::vector<Criterion>& criteria,
                        const std::function<bool(const std::string&)>& overwrite) {
    if (name.empty()) return false;
    // A name line holding a tab or a line break would not read back as one name.
    if (name.find_first_of("\t\r\n") != std::string::npos || name == m_delimiter)
        throw std::runtime_error("A filter name cannot hold a tab or a line break.");
    if (Exists(name)) {
        // Without an `overwrite` callback an existing filter is replaced unasked. A refusal
        // returns false before anything is written.
        if (overwrite && !overwrite(OverwriteQuestion(name))) return false;
        Delete(name);
    }
    // The lines must be read after Delete has rewritten the file; lines read earlier would bring
    // the old block back. A replaced filter thus moves to the end of the file.
    auto lines = ReadLines();
    lines.push_back(name);
    // A tab or line break inside a value would shift the columns or split the line when read back,
    // so each becomes one blank.
    auto clean = [](std::string text) {
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; },
            ' ');
        return text;
    };
    // Load reads these eight columns by position, so the order here and there must change
    // together. A criterion may read: LNAME, Last Name, 0, Sm, two empty columns, False, False,
    // with tabs for the commas.
    for (const auto& c : criteria)
        lines.push_back(
            clean(c.field) + "\t" + clean(c.label) + "\t" + std::to_string(c.matchType) + "\t" +
            clean(c.value) + "\t" + clean(c.minimum) + "\t" + clean(c.maximum) + "\t" +
            (c.caseSensitive ? "True" : "False") + "\t" + (c.nonMatching ? "True" : "False"));
    // The delimiter closes the block even when there are no criteria; without it the next name
    // saved would be read as a criterion of this filter.
    lines.push_back(m_delimiter);
    WriteLines(lines);
    return true;
}

// Copies all lines except the first block with this name and rewrites the file only if one was
// found. A later block of the same name stays, and so do blank lines between blocks.
bool SavedFilters::Delete(const std::string& name) {
    auto lines = ReadLines();
    std::vector<std::string> kept;
    bool found = false, inBlock = false, atName = true;
    for (const auto& line : lines) {
        if (inBlock) {
            // Both assignments belong to the condition: the delimiter is dropped with its block,
            // and the next line is again looked at as a name.
            if (line == m_delimiter) inBlock = false, atName = true;
            continue;
        }
        if (atName && !line.empty() && line != m_delimiter) {
            atName = false;
            if (line == name && !found) {
                found = inBlock = true;
                continue;
            }
        } else if (!atName && line == m_delimiter) {
            atName = true;
        }
        kept.push_back(line);
    }
    if (found) WriteLines(kept);
    return found;
}

// No value means that no block has this name, whereas an empty list means a filter saved without
// criteria. The first block of the name wins, as in Delete.
std::optional<std::vector<Criterion>> SavedFilters::Load(const std::string& name,
                                                         int* skipped) const {
    if (skipped) *skipped = 0;
    bool atName = true, inBlock = false;
    std::vector<Criterion> criteria;
    for (const auto& line : ReadLines()) {
        if (inBlock) {
            if (line == m_delimiter) return criteria;
            auto cols = SplitTabs(line);
            int type = 0;
            // The column count is tested first because the third column is read next. The whole
            // column must be a number, so "2x" and an empty one both fail.
            bool typeOk = cols.size() >= 3 && [&] {
                auto [p, ec] =
                    std::from_chars(cols[2].data(), cols[2].data() + cols[2].size(), type);
                return ec == std::errc{} && p == cols[2].data() + cols[2].size();
            }();
            // Seven columns are enough; a line without the eighth loads as a matching criterion.
            // Shorter or damaged lines, blank ones included, are counted in `skipped` and the rest
            // of the block still loads.
            if (cols.size() < 7 || !typeOk) {
                if (skipped) ++*skipped;
                continue;
            }
            Criterion c;
            c.field = cols[0];
            c.label = cols[1];
            c.matchType = type;
            c.value = cols[3];
            c.minimum = cols[4];
            c.maximum = cols[5];
            c.caseSensitive = store::NamesEqual(cols[6], "True");
            c.nonMatching = cols.size() > 7 && store::NamesEqual(cols[7], "True");
            criteria.push_back(std::move(c));
            continue;
        }
        if (atName && !line.empty() && line != m_delimiter) {
            if (line == name) {
                inBlock = true;
                continue;
            }
            // Another filter's name was passed, so its criteria lines must not be compared as
            // names until its delimiter comes.
            atName = false;
        } else if (!atName && line == m_delimiter) {
            atName = true;
        }
    }
    // A block cut off before its delimiter still gives the criteria it holds.
    if (inBlock) return criteria;
    return std::nullopt;
}

}  // namespace ardmark::reports
