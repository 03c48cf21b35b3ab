#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/FieldDef.h"

// Record selection criteria of the letter window: the four kinds of criteria, the criteria
// as staff state them, the WHERE condition they become, their readable description, and the
// saved-filter files that keep them under a name.
namespace ardmark::reports {

enum class CriterionKind { Student = 0, Assessment = 1, Score = 2, Placement = 3 };

// Match types as the criterion dialog keeps them.
enum class MatchType { Beginning = 0, Anywhere = 1, Exact = 2, Range = 4 };

struct Criterion {
    std::string field;  // the field name ("LNAME")
    std::string label;  // its display label ("Last Name")
    int matchType = 2;  // a MatchType; other numbers are kept as read
    std::string value, minimum, maximum;
    // The two options: text comparisons respect letter case; the criterion selects the
    // records that do not match.
    bool caseSensitive = false;
    bool nonMatching = false;

    friend bool operator==(const Criterion&, const Criterion&) = default;
};

// One choice of a field's look-up: the text shown and the code it stands for.
struct LookupChoice {
    std::string text, code;
};

// A field a criterion dialog offers.
struct CriterionField {
    std::string name, label;
    store::FieldType type = store::FieldType::Character;
};

// What each kind is called and where its criteria and saved filters live.
struct KindInfo {
    const char* item;        // "Student Criteria"
    const char* caption;     // "Filter Student Criteria"
    const char* logTable;    // "Student"
    const char* filterFile;  // "Studfilt.flt"
    const char* tempTable;   // "StudTemp" (the master table: `masterTable`)
    const char* masterTable;
    int defaultMatch;  // the match a new criterion starts with
    // The condition the master criterion query holds before any criteria (empty for none):
    // placements select only the highest placement of each subject.
    const char* masterCondition;
};
const KindInfo& InfoOf(CriterionKind kind);
// The fields each kind offers, in the dialog's order.
const std::vector<CriterionField>& FieldsOf(CriterionKind kind);
// The match types a kind offers (the placement dialog has no "anywhere").
std::vector<MatchType> MatchesOf(CriterionKind kind);
// "Partial Match Beginning", ..., or the number of any other type.
std::string RelationText(int matchType);

// A criterion whose value cannot stand for its field (a number field given letters, a date
// that is no date, a field the kind does not offer). The text says which.
class CriterionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The WHERE condition of the criteria (joined by "and"), one line per criterion. Field names
// come only from the kind's own list; every value is written as an SQL literal (text quoted
// with its quotes doubled, numbers and dates checked), so a value selects by its text and
// never changes the statement. Dates are written "yyyy-mm-dd". Throws CriterionError.
std::vector<std::string> BuildConditionLines(CriterionKind kind,
                                             const std::vector<Criterion>& criteria);

// The description of the criteria as the filter log keeps it: head line, dashes, one line
// per criterion in fixed columns.
std::vector<std::string> DescribeCriteria(const std::vector<Criterion>& criteria);

// The look-up choices of a field, read from the period's set-up tables (tests and levels):
// empty for a field without a look-up.
std::vector<LookupChoice> LookupChoices(CriterionKind kind, const std::string& field,
                                        const std::filesystem::path& periodSetupDir);

// A saved-filter file: blocks of a name line, one tab-separated line per criterion and the
// delimiter line.
class SavedFilters {
public:
    explicit SavedFilters(std::filesystem::path file, std::string delimiter = "///")
        : m_file(std::move(file)), m_delimiter(std::move(delimiter)) {}

    const std::filesystem::path& File() const { return m_file; }
    // The names in file order; a missing file has none.
    std::vector<std::string> Names() const;
    // True when any line of the file equals the name.
    bool Exists(const std::string& name) const;
    // Saves the criteria under `name` at the end of the file. An empty name does nothing
    // (false). When the name exists (Exists), `overwrite` is asked (when given) and false
    // keeps the old block and saves nothing. Throws std::runtime_error when the file cannot be
    // written.
    bool Save(const std::string& name, const std::vector<Criterion>& criteria,
              const std::function<bool(const std::string&)>& overwrite = {});
    // Removes the block from its name line through the next delimiter line; false when the
    // name is not there.
    bool Delete(const std::string& name);
    // The criteria of the block, nullopt when the name is not there. A line of fewer than
    // seven columns is no criterion (it is skipped and counted in `skipped`); a missing eighth
    // column reads as false.
    std::optional<std::vector<Criterion>> Load(const std::string& name,
                                               int* skipped = nullptr) const;

    // The question asked before a block is replaced.
    static std::string OverwriteQuestion(const std::string& name);

private:
    std::vector<std::string> ReadLines() const;
    void WriteLines(const std::vector<std::string>& lines) const;

    std::filesystem::path m_file;
    std::string m_delimiter;
};

}  // namespace ardmark::reports
