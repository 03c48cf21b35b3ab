// How each question and each VOLRA form performed: item difficulty, discrimination and the
// choices drawn, with the form's score distribution and reliability, over a scope of
// assessment records.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "intake/Scoring.h"
#include "model/Prompts.h"
#include "store/Date.h"

namespace ardmark::intake {

struct ItemScope {
    int form = 1;
    bool master = true;  // AsseMast, else AsseTemp
    std::optional<store::Date> from, to;
    std::string institution;  // the batch's group number; empty: every one
};

// Where a mark counts: A to D, another attempt mark (E, 1 to 5), or omitted (blank, '?' for
// two marks, anything else).
inline constexpr std::size_t kChoiceA = 0, kChoiceOther = 4, kChoiceOmit = 5, kChoices = 6;
std::size_t ChoiceOf(char mark);

struct ItemFigures {
    int item = 0;  // 1-based
    char key = ' ';
    double p = 0;             // proportion correct
    std::optional<double> r;  // with the total without the item; none when either is constant
    double d = 0;             // upper less lower group's proportion correct
    std::array<double, kChoices> share{};                     // of all sheets
    std::array<std::optional<double>, kChoices> meanTotal{};  // of those choosing it
    bool hard = false, easy = false, lowDiscrimination = false, keyDoubt = false;

    // "hard", "easy", "low-D", "key?" as they apply, separated by blanks.
    std::string Flags() const;
    bool Flagged() const { return hard || easy || lowDiscrimination || keyDoubt; }
};

struct Distribution {
    double mean = 0;
    std::optional<double> sd;  // sample (n - 1); none for one sheet
    double median = 0;
    int min = 0, max = 0;
};

struct ItemAnalysis {
    int form = 0;
    std::string formName;
    int items = 0;
    std::int64_t n = 0;  // sheets in the scope
    Distribution correct, transformed;
    std::optional<double> kr20, sem;
    std::string kr20Note;  // why KR-20 is undefined, when it is
    bool hasSubSkills = false;
    std::array<double, 10> subSkillMeans{};
    std::vector<std::int64_t> correctCounts;                      // sheets by number correct
    std::vector<std::pair<int, std::int64_t>> transformedCounts;  // by transformed score
    double groupSize = 0;  // sheets in each of the upper and lower groups
    std::vector<ItemFigures> figures;
};

inline constexpr double kHardBelow = 0.20, kEasyAbove = 0.95, kLowDiscrimination = 0.10;

// Sums over the sheets, kept per number correct so that the upper and lower groups come out
// of one pass: memory grows with the items squared, never with the number of sheets.
class ItemAccumulator {
public:
    explicit ItemAccumulator(const FormData& form);
    void Add(std::string_view responses);
    std::int64_t Count() const { return m_n; }
    ItemAnalysis Finish() const;

private:
    std::int64_t& Cell(int total, std::size_t item, std::size_t choice) {
        return m_byTotal[(static_cast<std::size_t>(total) * m_items + item) * kChoices + choice];
    }
    std::int64_t CellAt(int total, std::size_t item, std::size_t choice) const {
        return m_byTotal[(static_cast<std::size_t>(total) * m_items + item) * kChoices + choice];
    }
    // Sheets of each total in the upper (or lower) 27 %, a boundary total taken in part.
    std::vector<double> GroupWeights(bool upper, double size) const;

    const FormData& m_form;
    std::size_t m_items;
    std::int64_t m_n = 0;
    std::vector<std::int64_t> m_byTotal;  // [total][item][choice]
    std::vector<std::int64_t> m_totals;   // sheets by total
    std::vector<std::pair<int, std::int64_t>> m_transformed;
    std::array<std::int64_t, 10> m_subSkills{};
};

// The form's records in the scope, read in one pass; nullopt when the user gave up opening
// the table.
std::optional<ItemAnalysis> AnalyzeItems(const std::filesystem::path& dataDir, const FormData& form,
                                         const ItemScope& scope, Prompts& prompts);

// One row per item: item, key, p, r, D, the shares of A to D, other and omit, the flags.
std::string ItemCsv(const ItemAnalysis& a);
// The form's figures as name,value rows.
std::string SummaryCsv(const ItemAnalysis& a);
// Both CSVs as files: the items at `items`, the summary beside it ("items.csv" and
// "items-summary.csv"), each written whole. Throws store::EngineError naming a file that
// cannot be written.
void WriteItemCsvs(const ItemAnalysis& a, const std::filesystem::path& items);
// "No VOLRA-1 records in the scope." and the like: said when the scope holds no sheet.
std::string NoRecordsMessage(const ItemAnalysis& a);

}  // namespace ardmark::intake
