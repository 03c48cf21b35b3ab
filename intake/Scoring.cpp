/*
 * Loads the answer key, sub-skill map and scale of a form from the program's resources and scores
 * a sheet's responses against them. LoadForm builds one form, CachedForm keeps the loaded forms
 * for the life of the program, and ScoreResponses walks key and responses side by side. The length
 * of the key is the number of items throughout: it bounds the scale and yields the wrong and
 * omitted counts.
 */
#include "intake/Scoring.h"

#include <array>

#include "model/FormResources.h"

namespace ardmark::intake {

namespace {

constexpr std::size_t kMaxKeyLength = 100;
constexpr std::string_view kAttemptMarks = "12345ABCDE";

// A malformed piece gives 0 instead of being dropped, so the values after it keep their place in
// the scale.
int ParseScaleValue(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    if (s.empty() || s.size() > 6) return 0;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// n + 1 values for 0 to n correct; the text ends each value with ",", so a last empty piece
// is not a value.
std::vector<int> ParseScale(std::string_view text, std::size_t items) {
    std::vector<int> values;
    while (values.size() < items + 1 && !text.empty()) {
        auto comma = text.find(',');
        values.push_back(ParseScaleValue(text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return values;
}

}  // namespace

std::optional<FormData> LoadForm(int form) {
    if (form < 1 || form > 9) return std::nullopt;
    int base = store::FormResourceBase(form);
    auto key = store::FormResource(base + 11);
    if (!key) return std::nullopt;
    FormData d;
    d.form = form;
    d.name = store::FormResource(base + 1).value_or("");
    d.formText = store::FormResource(base + 2).value_or("");
    d.abbreviation = store::FormResource(base + 3).value_or("");
    d.items = store::FormResource(base + 4).value_or("");
    // Cut before the scale is parsed, because the key length decides how many scale values are
    // read.
    d.key = key->substr(0, kMaxKeyLength);
    d.map = store::FormResource(base + 12).value_or("");
    if (auto scale = store::FormResource(base + 61)) d.scale = ParseScale(*scale, d.key.size());
    return d;
}

// All forms are loaded on the first call. The pointer leads into the static array, so it stays
// valid and the caller does not free it.
const FormData* CachedForm(int form) {
    static const std::array<std::optional<FormData>, 10> forms = [] {
        std::array<std::optional<FormData>, 10> all;
        for (int f = 1; f <= 9; ++f)
            all[static_cast<std::size_t>(f)] = LoadForm(f);
        return all;
    }();
    if (form < 1 || form > 9) return nullptr;
    const auto& f = forms[static_cast<std::size_t>(form)];
    return f ? &*f : nullptr;
}

std::array<int, 16> ScoreResult::Values() const {
    std::array<int, 16> v{correct, attempted, wrong, omitted, lastAttempted, transformed};
    for (std::size_t i = 0; i < subSkills.size(); ++i)
        v[6 + i] = subSkills[i];
    return v;
}

ScoreResult ScoreResponses(int form, std::string_view responses) {
    const FormData* data = CachedForm(form);
    return data ? ScoreResponses(*data, responses) : ScoreResult{};
}

// With key "ABCD" and responses "AB C", attempted is 3, correct 2, wrong 4 - 2 = 2, omitted 4 - 3
// = 1 and lastAttempted 4. Items beyond the end of the responses count as omitted and wrong.
ScoreResult ScoreResponses(const FormData& form, std::string_view responses) {
    ScoreResult r;
    const std::size_t n = form.key.size();
    for (std::size_t i = 0; i < n && i < responses.size(); ++i) {
        char mark = responses[i];
        if (kAttemptMarks.find(mark) == std::string_view::npos) continue;
        ++r.attempted;
        r.lastAttempted = static_cast<int>(i + 1);
        if (mark != form.key[i]) continue;
        ++r.correct;
        if (i < form.map.size() && form.map[i] >= '0' && form.map[i] <= '9') {
            int d = form.map[i] - '0';
            // Map digit 1 goes to slot 0, 9 to slot 8, and 0 stands for sub-skill 10 in slot 9.
            ++r.subSkills[static_cast<std::size_t>(d == 0 ? 9 : d - 1)];
        }
    }
    r.wrong = static_cast<int>(n) - r.correct;
    r.omitted = static_cast<int>(n) - r.attempted;
    if (static_cast<std::size_t>(r.correct) < form.scale.size())
        r.transformed = form.scale[static_cast<std::size_t>(r.correct)];
    return r;
}

int Accuracy(int correct, int attempted) {
    if (attempted <= 0) return 0;
    int scaled = correct * 100;
    int q = scaled / attempted;
    int twice = 2 * (scaled % attempted);
    // 1 of 8 is 12 remainder 4, a tie, and stays at the even 12; 3 of 8 is 37 remainder 4 and goes
    // up to 38.
    if (twice > attempted || (twice == attempted && q % 2 != 0)) ++q;
    return q;
}

}  // namespace ardmark::intake
