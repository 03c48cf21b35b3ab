/*
 * Checks scoring from a form number and a response string to sixteen results: six totals and ten
 * sub-skill counts. Expected values come from the shipped keys through FormKey, while small
 * hand-made forms cover sub-skill maps and a missing scale, which the shipped forms cannot show.
 * The last tests fix the rounding of the accuracy and the shape of the shipped scales, on which
 * the transformed scores in the first table depend.
 */
#include <gtest/gtest.h>

#include "intake/Scoring.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark::intake;
using ardmark::test::FormKey;

namespace {

// The key with its first `n` answers kept and the rest replaced by `fill`.
std::string FirstCorrect(int form, int n, char fill = ' ') {
    // A blank or "?" as fill counts as omitted, so the number attempted equals `n`. A letter or
    // digit as fill would count as attempts.
    std::string r = FormKey(form);
    for (size_t i = static_cast<size_t>(n); i < r.size(); ++i)
        r[i] = fill;
    return r;
}

// A wrong letter for every item.
std::string AllWrong(int form) {
    std::string r = FormKey(form);
    for (char& c : r)
        c = c == 'A' ? 'B' : 'A';
    return r;
}

TEST(Scoring, SixteenResultsOfTheShippedForms) {
    struct Case {
        const char* name;
        int form;
        std::string responses;
        // correct, attempted, wrong, omitted, last attempted, transformed
        std::array<int, 6> expected;
    };
    std::string key1 = FormKey(1);
    std::string oneWrongAtEnd = key1;
    // Index 74 is item 75. One wrong answer there leaves the last attempted item at 75.
    oneWrongAtEnd[74] = oneWrongAtEnd[74] == 'A' ? 'B' : 'A';
    std::string lowerCase = key1;
    for (char& c : lowerCase)
        c = static_cast<char>(c - 'A' + 'a');
    // Omitted items also count as wrong: 42 correct of 75 gives 75 - 42 = 33 wrong and 33 omitted.
    // Responses missing from a short text are omissions too, so 10 characters leave 65. A form
    // without a key gives zeros throughout, not 75 wrong.
    const Case cases[] = {
        {"all correct, form 1", 1, key1, {75, 75, 0, 0, 75, 125}},
        {"all correct, form 2", 2, FormKey(2), {75, 75, 0, 0, 75, 126}},
        {"all correct, form 3", 3, FormKey(3), {75, 75, 0, 0, 75, 125}},
        {"all correct, form 4", 4, FormKey(4), {75, 75, 0, 0, 75, 126}},
        {"all blank", 1, std::string(75, ' '), {0, 0, 75, 75, 0, 0}},
        {"multiple marks everywhere", 1, std::string(75, '?'), {0, 0, 75, 75, 0, 0}},
        {"digits are attempts, never correct", 1, std::string(75, '3'), {0, 75, 75, 0, 75, 0}},
        {"E is an attempt", 2, std::string(75, 'E'), {0, 75, 75, 0, 75, 0}},
        {"lower-case letters are omissions", 1, lowerCase, {0, 0, 75, 75, 0, 0}},
        {"all wrong", 1, AllWrong(1), {0, 75, 75, 0, 75, 0}},
        {"one correct, form 1", 1, FirstCorrect(1, 1), {1, 1, 74, 74, 1, 69}},
        {"one correct, form 2", 2, FirstCorrect(2, 1), {1, 1, 74, 74, 1, 71}},
        {"42 correct, form 1", 1, FirstCorrect(1, 42), {42, 42, 33, 33, 42, 100}},
        {"43 correct, form 3", 3, FirstCorrect(3, 43), {43, 43, 32, 32, 43, 100}},
        {"39 correct, form 4", 4, FirstCorrect(4, 39), {39, 39, 36, 36, 39, 100}},
        {"40 correct, then '?'", 2, FirstCorrect(2, 40, '?'), {40, 40, 35, 35, 40, 100}},
        {"last item wrong", 1, oneWrongAtEnd, {74, 75, 1, 0, 75, 125}},
        {"short response text", 1, key1.substr(0, 10), {10, 10, 65, 65, 10, 76}},
        {"form 0 has no key", 0, key1, {0, 0, 0, 0, 0, 0}},
        {"form 5 has no key", 5, key1, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto v = ScoreResponses(c.form, c.responses).Values();
        EXPECT_EQ((std::array<int, 6>{v[0], v[1], v[2], v[3], v[4], v[5]}), c.expected) << c.name;
        for (size_t i = 6; i < 16; ++i)
            EXPECT_EQ(v[i], 0) << c.name << ": the shipped forms have no sub-skill map";
    }
}

TEST(Scoring, LastAttemptedIsTheLastMarkedItem) {
    // Index 60 is item 61, marked with a digit and therefore attempted. The "?" on item 71 is no
    // attempt and does not move the last one.
    std::string r(75, ' ');
    r[4] = 'A';
    r[60] = '5';
    r[70] = '?';
    auto s = ScoreResponses(1, r);
    EXPECT_EQ(s.attempted, 2);
    EXPECT_EQ(s.lastAttempted, 61);
}

TEST(Scoring, SubSkillMapAndMissingScale) {
    FormData f;
    // All six answers are right, so the map decides alone: items 1 and 2 go to sub-skills 1 and 2,
    // items 3 and 5 to 10, item 6 to 9, and item 4 to none. With the first answer wrong, only
    // sub-skill 1 falls to 0.
    f.key = "ABCDAB";
    f.map = "120X09";  // "0" is sub-skill 10; a non-digit names none
    auto s = ScoreResponses(f, "ABCDAB");
    EXPECT_EQ(s.correct, 6);
    EXPECT_EQ(s.transformed, 0) << "no scale: the transformed score stays 0";
    std::array<int, 10> expected{1, 1, 0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(s.subSkills, expected);
    // Only correct answers count towards a sub-skill.
    EXPECT_EQ(ScoreResponses(f, "BBCDAB").subSkills,
              (std::array<int, 10>{0, 1, 0, 0, 0, 0, 0, 0, 1, 2}));
}

TEST(Scoring, AccuracyRoundsHalfToEven) {
    struct Case {
        int correct, attempted, accuracy;
    };
    // A half goes to the even neighbour: 12.5 becomes 12, but 37.5 becomes 38. Rounding halves up
    // would give 13 and 63 for 1/8 and 5/8. Nothing attempted gives 0 and no division by zero.
    const Case cases[] = {
        {0, 0, 0},    {0, 10, 0}, {75, 75, 100}, {1, 2, 50},
        {1, 3, 33},   {2, 3, 67}, {1, 8, 12},  // 12.5
        {3, 8, 38},                            // 37.5
        {5, 8, 62},                            // 62.5
        {7, 8, 88},                            // 87.5
        {1, 200, 0},                           // 0.5
        {3, 200, 2},                           // 1.5
        {41, 75, 55},                          // 54.67
    };
    for (const auto& c : cases)
        EXPECT_EQ(Accuracy(c.correct, c.attempted), c.accuracy) << c.correct << "/" << c.attempted;
}

TEST(Scoring, ShippedScalesAreSharedAndNeverFall) {
    for (int form = 1; form <= 4; ++form) {
        auto f = LoadForm(form);
        ASSERT_TRUE(f) << form;
        EXPECT_EQ(f->key.size(), 75u);
        EXPECT_EQ(f->key.find_first_not_of("ABCD"), std::string::npos);
        // The scale has one entry for each number correct from 0 to 75, hence 76.
        ASSERT_EQ(f->scale.size(), 76u);
        EXPECT_EQ(f->scale.front(), 0);
        // Equal neighbours are allowed: on form 1, 74 and 75 correct both give 125.
        EXPECT_TRUE(std::is_sorted(f->scale.begin(), f->scale.end())) << form;
    }
    EXPECT_EQ(LoadForm(1)->scale, LoadForm(3)->scale);
    EXPECT_EQ(LoadForm(2)->scale, LoadForm(4)->scale);
    EXPECT_NE(LoadForm(1)->scale, LoadForm(2)->scale);
    EXPECT_FALSE(LoadForm(0));
    EXPECT_FALSE(LoadForm(5));
}

}  // namespace
