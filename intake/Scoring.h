#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardmark::intake {

// What the program carries for one VOLRA form (resources B+1 to B+4, B+11, B+12, B+61).
struct FormData {
    int form = 0;
    std::string name, formText, abbreviation, items;
    std::string key;         // one letter A to D per item, at most 100
    std::string map;         // sub-skill digit per item; empty when the form has none
    std::vector<int> scale;  // transformed score for 0, 1, ... correct; empty when absent
};

// The form's resources, or nullopt when it has no answer key (form 0, 5 to 9, ...).
std::optional<FormData> LoadForm(int form);
// The same, loaded once per form and kept: the reading scores every sheet against it.
const FormData* CachedForm(int form);

// The sixteen results of one sheet.
struct ScoreResult {
    int correct = 0;
    int attempted = 0;
    int wrong = 0;    // items less correct: omitted items count as wrong
    int omitted = 0;  // items less attempted
    int lastAttempted = 0;
    int transformed = 0;
    std::array<int, 10> subSkills{};  // sub-skill 1 to 10

    // In the order the results are listed: correct, attempted, wrong, omitted, last
    // attempted, transformed, sub-skills 1 to 10.
    std::array<int, 16> Values() const;
    friend bool operator==(const ScoreResult&, const ScoreResult&) = default;
};

// Scores the responses against the form's key; a form without a key gives all zeros.
ScoreResult ScoreResponses(int form, std::string_view responses);
ScoreResult ScoreResponses(const FormData& form, std::string_view responses);

// correct * 100 / attempted rounded to the nearest integer, a half to the even neighbour;
// 0 when nothing was attempted.
int Accuracy(int correct, int attempted);

}  // namespace ardmark::intake
