#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "store/Table.h"

namespace ardmark::placement {

// One criterion row of PlacCrit as stored.
struct CriterionRow {
    std::string code;
    int order = 0;
    std::string open = "None";
    double weight = 1.0;
    std::string variable, relation, value1, value2, valueStr1, valueStr2;
    std::string close = "None";
    std::string connect = "END";
    std::string condition, sqlCond, varField;
};

struct LevelRow {
    std::string subject, sequence, subjectName, level, code;
    std::string message, placement, comment;
};

struct SequenceRow {
    std::string subject, sequence, name, seqCode;
};

// The criterion at the table's current record.
CriterionRow ReadCriterion(const store::Table& crit);

struct Rules {
    std::vector<SequenceRow> sequences;
    std::vector<LevelRow> levels;        // stored order
    std::vector<CriterionRow> criteria;  // CodeOrder order
};

// The rules of a set-up directory. The functions below throw store::GaveUpOpening when the
// user gave up opening a table.
Rules ReadRules(const std::filesystem::path& setupDir, Prompts& prompts);
// Replaces every sequence, level and criterion of the set-up directory with `rules`.
void WriteRules(const std::filesystem::path& setupDir, const Rules& rules, Prompts& prompts);

// "SELECT * FROM PCRITTMP", "WHERE", then each criterion's upper-cased SQLCOND, one per line.
std::string LevelTestText(const std::vector<CriterionRow>& levelCriteria);
std::vector<CriterionRow> CriteriaOf(const Rules& rules, const std::string& levelCode);

// Builds PCRITTMP from the distinct VARFIELDs of PlacCrit (removed when there are none).
void RebuildCriterionTable(const std::filesystem::path& setupDir, Prompts& prompts);

// "Criteria are logical." or "Criteria are illogical.": the level's test run against the
// empty PCRITTMP; "Unconditional." for a level without criteria.
std::string CheckLogic(const std::filesystem::path& setupDir,
                       const std::vector<CriterionRow>& levelCriteria);

}  // namespace ardmark::placement
