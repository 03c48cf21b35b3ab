/*
 * Turns answer sheets into item statistics and writes them as CSV text. AnalyzeItems walks the
 * table and passes each response string in scope to ItemAccumulator::Add, which keeps only counts;
 * Finish derives the figures from those counts once the last sheet is in. Choices are counted
 * separately for each number-correct total, so the upper and lower groups can be chosen at the end
 * without keeping the sheets. ItemCsv and SummaryCsv format the result, and WriteItemCsvs stores
 * both.
 */
#include "intake/ItemAnalysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "model/Helpers.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::intake {

namespace {

// The share of sheets in the upper group and again in the lower one: 100 sheets give two groups of
// 27.
constexpr double kGroupShare = 0.27;

// Mean, sample SD, median, minimum and maximum of values given with their counts, ascending.
Distribution Describe(const std::vector<std::pair<int, std::int64_t>>& counts, std::int64_t n) {
    // Expects n to be the sum of the counts. With no sheets, the default result is returned before
    // any division.
    Distribution d;
    if (n == 0) return d;
    double sum = 0;
    for (auto [v, c] : counts)
        sum += static_cast<double>(v) * static_cast<double>(c);
    d.mean = sum / static_cast<double>(n);
    double squares = 0;
    for (auto [v, c] : counts)
        squares += static_cast<double>(c) * (v - d.mean) * (v - d.mean);
    // The sample SD divides by n - 1, so a single sheet has none.
    if (n > 1) d.sd = std::sqrt(squares / static_cast<double>(n - 1));
    // The values at 0-based positions (n - 1) / 2 and n / 2, averaged.
    auto at = [&](std::int64_t position) {
        for (auto [v, c] : counts) {
            if (position < c) return v;
            position -= c;
        }
        return counts.back().first;
    };
    // For counts {2: 2 sheets, 5: 2 sheets}, n is 4, positions 1 and 2 hold 2 and 5, and the
    // median is 3.5. For odd n both positions are the same.
    d.median = (at((n - 1) / 2) + at(n / 2)) / 2.0;
    // The totals list includes scores nobody reached, so the ends are the first and last values
    // with a count above zero.
    auto held = [](const auto& vc) { return vc.second > 0; };
    d.min = std::find_if(counts.begin(), counts.end(), held)->first;
    d.max = std::find_if(counts.rbegin(), counts.rend(), held)->first;
    return d;
}

std::string Fixed(std::optional<double> v) {
    return v ? fmt::format("{:.4f}", *v) : std::string();
}

}  // namespace

// The result is used as an index into the counts, so every character must map to a choice. 'C'
// gives kChoiceA + 2; blanks, lower-case letters and other marks count as omitted.
std::size_t ChoiceOf(char mark) {
    if (mark >= 'A' && mark <= 'D') return kChoiceA + static_cast<std::size_t>(mark - 'A');
    if (mark == 'E' || (mark >= '1' && mark <= '5')) return kChoiceOther;
    return kChoiceOmit;
}

std::string ItemFigures::Flags() const {
    std::string text;
    auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!text.empty()) text += ' ';
        text += name;
    };
    add(hard, "hard");
    add(easy, "easy");
    add(lowDiscrimination, "low-D");
    add(keyDoubt, "key?");
    return text;
}

// One cell for each total, item and choice. Totals run from 0 to m_items, hence the extra one: 40
// items need 41 totals.
ItemAccumulator::ItemAccumulator(const FormData& form)
    : m_form(form),
      m_items(form.key.size()),
      m_byTotal((m_items + 1) * m_items * kChoices),
      m_totals(m_items + 1) {}

// Scores the sheet first, because its total decides which cells to count in. That total must lie
// between 0 and m_items, as it indexes m_totals directly.
void ItemAccumulator::Add(std::string_view responses) {
    const ScoreResult score = ScoreResponses(m_form, responses);
    ++m_n;
    ++m_totals[static_cast<std::size_t>(score.correct)];
    // Items past the end of a short response string count as omitted, so each item's counts add up
    // to the number of sheets.
    for (std::size_t j = 0; j < m_items; ++j)
        ++Cell(score.correct, j, j < responses.size() ? ChoiceOf(responses[j]) : kChoiceOmit);
    // Inserts at the sorted position, since Describe needs ascending values. With 10 and 14
    // present, 12 goes between them with count 0 and is then raised to 1.
    auto at = std::lower_bound(m_transformed.begin(), m_transformed.end(), score.transformed,
                               [](const auto& vc, int v) { return vc.first < v; });
    if (at == m_transformed.end() || at->first != score.transformed)
        at = m_transformed.insert(at, {score.transformed, 0});
    ++at->second;
    for (std::size_t s = 0; s < m_subSkills.size(); ++s)
        m_subSkills[s] += score.subSkills[s];
}

// Gives each total the fraction of its sheets that belongs to the group, filling from the top or
// the bottom. For size 3 with 2 sheets at the highest total and 4 at the next, the weights are 1
// and 0.25. Sharing the tied total evenly makes the result independent of the order of the sheets.
std::vector<double> ItemAccumulator::GroupWeights(bool upper, double size) const {
    std::vector<double> weights(m_totals.size());
    double left = size;
    for (std::size_t i = 0; i < m_totals.size() && left > 0; ++i) {
        std::size_t t = upper ? m_totals.size() - 1 - i : i;
        if (m_totals[t] == 0) continue;
        double taken = std::min(left, static_cast<double>(m_totals[t]));
        weights[t] = taken / static_cast<double>(m_totals[t]);
        left -= taken;
    }
    return weights;
}

ItemAnalysis ItemAccumulator::Finish() const {
    ItemAnalysis a;
    a.form = m_form.form;
    a.formName = m_form.abbreviation.empty() ? m_form.name : m_form.abbreviation;
    a.items = static_cast<int>(m_items);
    a.n = m_n;
    a.correctCounts = m_totals;
    a.transformedCounts = m_transformed;
    a.hasSubSkills = !m_form.map.empty();
    if (m_n == 0) return a;
    const auto n = static_cast<double>(m_n);

    std::vector<std::pair<int, std::int64_t>> totals;
    std::int64_t sumX = 0, sumXX = 0;
    for (std::size_t t = 0; t < m_totals.size(); ++t) {
        totals.emplace_back(static_cast<int>(t), m_totals[t]);
        sumX += static_cast<std::int64_t>(t) * m_totals[t];
        sumXX += static_cast<std::int64_t>(t * t) * m_totals[t];
    }
    a.correct = Describe(totals, m_n);
    a.transformed = Describe(m_transformed, m_n);
    for (std::size_t s = 0; s < m_subSkills.size(); ++s)
        a.subSkillMeans[s] = static_cast<double>(m_subSkills[s]) / n;

    // At least one sheet, since D divides by this: one sheet would otherwise round to 0.
    a.groupSize = std::max(1.0, std::round(kGroupShare * n));
    const auto upper = GroupWeights(true, a.groupSize), lower = GroupWeights(false, a.groupSize);
    double sumPq = 0;
    for (std::size_t j = 0; j < m_items; ++j) {
        ItemFigures f;
        f.item = static_cast<int>(j + 1);
        f.key = m_form.key[j];
        const std::size_t key = ChoiceOf(f.key);
        std::array<double, kChoices> inUpper{};
        double inLower = 0;
        for (std::size_t c = 0; c < kChoices; ++c) {
            std::int64_t chose = 0, totalSum = 0;
            for (std::size_t t = 0; t < m_totals.size(); ++t) {
                std::int64_t cell = CellAt(static_cast<int>(t), j, c);
                chose += cell;
                totalSum += static_cast<std::int64_t>(t) * cell;
                inUpper[c] += upper[t] * static_cast<double>(cell);
                if (c == key) inLower += lower[t] * static_cast<double>(cell);
            }
            f.share[c] = static_cast<double>(chose) / n;
            if (chose > 0)
                f.meanTotal[c] = static_cast<double>(totalSum) / static_cast<double>(chose);
            if (c != key) continue;
            // The item x against the rest Y = X - x, from exact integer sums.
            const std::int64_t sx = chose, sxX = totalSum, sy = sumX - sx;
            const std::int64_t syy = sumXX - 2 * sxX + sx, sxy = sxX - sx;
            const double cov = static_cast<double>(m_n * sxy - sx * sy);
            const double vx = static_cast<double>(m_n * sx - sx * sx);
            const double vy = static_cast<double>(m_n * syy - sy * sy);
            // Without variation in the item or in the rest, r is undefined and stays unset.
            if (vx > 0 && vy > 0) f.r = cov / std::sqrt(vx * vy);
            f.p = f.share[c];
        }
        if (key < kChoiceOther) {
            f.d = (inUpper[key] - inLower) / a.groupSize;
            // Doubts the key when another lettered choice drew more of the upper group. The margin
            // keeps rounding in the fractional weights from turning a tie into a doubt.
            for (std::size_t c = 0; c < kChoiceOther; ++c)
                if (c != key && inUpper[c] > inUpper[key] + 1e-9) f.keyDoubt = true;
        }
        f.hard = f.p < kHardBelow;
        f.easy = f.p > kEasyAbove;
        f.lowDiscrimination = f.d < kLowDiscrimination;
        sumPq += f.p * (1 - f.p);
        a.figures.push_back(f);
    }

    // Divides by n, not n - 1, to match p * (1 - p), which is an item's variance on the same
    // basis. Totals 3, 2, 1, 0 give (4 * 14 - 36) / 16 = 1.25.
    const double variance = static_cast<double>(m_n * sumXX - sumX * sumX) / (n * n);
    if (m_items < 2)
        a.kr20Note = "KR-20 needs two items or more.";
    else if (m_n < 2)
        a.kr20Note = "KR-20 is undefined for one sheet.";
    else if (variance <= 0)
        a.kr20Note = "Every sheet has the same number correct (SD 0): KR-20 is undefined.";
    if (a.kr20Note.empty()) {
        const double k = static_cast<double>(m_items);
        // With 3 items, sumPq 0.7 and variance 1.25, this is 1.5 * (1 - 0.56) = 0.66.
        a.kr20 = k / (k - 1) * (1 - sumPq / variance);
        // The test keeps the square root's argument from going negative. The SD is set here, as
        // fewer than two sheets already left a note.
        if (*a.kr20 <= 1) a.sem = *a.correct.sd * std::sqrt(1 - *a.kr20);
    }
    return a;
}

// Returns nullopt only when the table was not opened; a scope without records gives an analysis
// with n = 0.
std::optional<ItemAnalysis> AnalyzeItems(const std::filesystem::path& dataDir, const FormData& form,
                                         const ItemScope& scope, Prompts& prompts) {
    store::Table asse(dataDir, scope.master ? "AsseMast" : "AsseTemp");
    if (!store::OpenTableWithRetry(asse, prompts)) return std::nullopt;
    const std::string code = fmt::format("L0{}", scope.form);
    const std::string institution = store::TrimSpaces(scope.institution);
    ItemAccumulator sums(form);
    // One walk over the form's records, all of them as they stand when it begins.
    asse.BeginRead();
    asse.SetActiveTag("CODE");
    if (asse.FindKey({store::Value{code}})) {
        // The CODE tag keeps equal codes together, so the first different code ends the walk. Each
        // continue below still advances through the loop's Next().
        for (; !asse.Eof() && store::TrimSpaces(asse.AsString("CODE")) == code; asse.Next()) {
            if (scope.from || scope.to) {
                store::Date date = asse.AsDate("DATE");
                // Both limits are inclusive. A record without a date is left out as soon as either
                // limit is set, but counted when there is none.
                if (scope.from && (date.IsEmpty() || date < *scope.from)) continue;
                if (scope.to && (date.IsEmpty() || *scope.to < date)) continue;
            }
            if (!institution.empty() &&
                store::TrimSpaces(asse.AsString("GRPNUMBER")) != institution)
                continue;
            sums.Add(asse.AsString("RESPONSES"));
        }
    }
    asse.Commit();
    return sums.Finish();
}

std::string ItemCsv(const ItemAnalysis& a) {
    std::string out =
        "item,key,p,r,D,share_A,share_B,share_C,share_D,share_other,share_omit,flags\n";
    for (const auto& f : a.figures) {
        out += fmt::format("{},{},{:.4f},{},{:.4f}", f.item, f.key, f.p, Fixed(f.r), f.d);
        for (double s : f.share)
            out += fmt::format(",{:.4f}", s);
        out += "," + f.Flags() + "\n";
    }
    return out;
}

// Derives the second name from the first: "items.csv" gives "items-summary.csv". The item file is
// written first, so it remains if the summary fails.
void WriteItemCsvs(const ItemAnalysis& a, const std::filesystem::path& items) {
    const std::filesystem::path summary =
        items.parent_path() / (items.stem().string() + "-summary" + items.extension().string());
    for (const auto& [file, text] : {std::pair{items, ItemCsv(a)}, {summary, SummaryCsv(a)}}) {
        try {
            store::WriteFileAtomic(file, text);
        } catch (const store::EngineError&) {
            throw store::EngineError("Cannot write " + file.string());
        }
    }
}

std::string SummaryCsv(const ItemAnalysis& a) {
    std::string out = "figure,value\n";
    auto row = [&](std::string_view name, const std::string& value) {
        out += fmt::format("{},{}\n", name, value);
    };
    row("form", std::to_string(a.form));
    // Quoted so that a comma in the name does not split the field.
    row("test", '"' + a.formName + '"');
    row("items", std::to_string(a.items));
    row("sheets", std::to_string(a.n));
    for (auto [name, d] : {std::pair{"correct", &a.correct}, {"transformed", &a.transformed}}) {
        if (a.n == 0) break;
        row(fmt::format("{}_mean", name), Fixed(d->mean));
        row(fmt::format("{}_sd", name), Fixed(d->sd));
        row(fmt::format("{}_median", name), Fixed(d->median));
        row(fmt::format("{}_min", name), std::to_string(d->min));
        row(fmt::format("{}_max", name), std::to_string(d->max));
    }
    // An undefined figure leaves its value blank; the note row below then gives the reason.
    row("kr20", Fixed(a.kr20));
    row("sem", Fixed(a.sem));
    if (!a.kr20Note.empty()) row("kr20_note", '"' + a.kr20Note + '"');
    row("group_size", Fixed(a.groupSize));
    if (a.hasSubSkills)
        for (std::size_t s = 0; s < a.subSkillMeans.size(); ++s)
            row(fmt::format("subskill{}_mean", s + 1), Fixed(a.subSkillMeans[s]));
    return out;
}

std::string NoRecordsMessage(const ItemAnalysis& a) {
    return fmt::format("No {} records in the scope.",
                       a.formName.empty() ? fmt::format("form {}", a.form) : a.formName);
}

}  // namespace ardmark::intake
