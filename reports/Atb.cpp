/*
 * Judges an assessment as passed, not passed or repeated too soon. DayNumber makes dates
 * comparable, RuleOn turns a date into a waiting time, pass mark and note, and IsInvalidRetest
 * holds two assessments against that wait. LetterOutcome and EmailOutcome share these steps but
 * take the rule from different dates, so they can disagree on the same facts.
 */
#include "reports/Atb.h"

#include "store/TextHelpers.h"

namespace ardmark::reports {

namespace {

struct Rule {
    int interval;
    int passMark;
    AtbNote note;
};

// An empty date is day 0 and so falls under the older rule.
Rule RuleOn(const store::Date& date) {
    static const std::int64_t change = DayNumber(store::Date(2006, 6, 19));
    if (DayNumber(date) < change) return {30, 90, AtbNote::Fixed90};
    return {15, 97, AtbNote::LowerBlock};
}

bool SameCode(const std::string& a, const std::string& b) {
    return store::TrimSpaces(a) == store::TrimSpaces(b);
}

bool IsInvalidRetest(const AssessmentFacts& a, const AssessmentFacts& r, int interval) {
    // The assessment itself is passed over; so is the same test on the same day.
    if (a.date == r.date && SameCode(a.code, r.code) && a.correct == r.correct) return false;
    if (!SameCode(a.code, r.code)) return false;
    std::int64_t days = DayNumber(a.date) - DayNumber(r.date);
    // With an interval of 15, a gap of 14 days is too soon and 15 is not; records of the same day
    // or later than `a` do not count.
    return days > 0 && days < interval;
}

}  // namespace

int RetestInterval(const store::Date& date) {
    return RuleOn(date).interval;
}

std::int64_t DayNumber(const store::Date& date) {
    if (date.IsEmpty()) return 0;
    static const auto origin = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);
    return (date.Days() - origin).count();
}

std::string LetterTestName(const std::string& code) {
    auto c = store::TrimSpaces(code);
    if (c == "L01") return "VOLRA 1";
    if (c == "L02") return "VOLRA 2";
    return "UNKNOWN";
}

AtbOutcome LetterOutcome(const AssessmentFacts& a, const std::vector<AssessmentFacts>& history) {
    AtbOutcome result;
    bool invalid = false;
    for (const auto& r : history) {
        // For a test on 10 June 2006 repeated on 30 June, the earlier record brings the 30-day
        // rule here, so 20 days is too soon; EmailOutcome applies 15 and accepts it.
        Rule rule = RuleOn(r.date);
        result.passMark = rule.passMark;
        result.note = rule.note;
        if (IsInvalidRetest(a, r, rule.interval)) invalid = true;
    }
    if (invalid)
        result.text = "Invalid Retest";
    else
        result.text = a.scaled < result.passMark ? "Not Passed" : "Passed";
    return result;
}

AtbOutcome EmailOutcome(const AssessmentFacts& a, const std::vector<AssessmentFacts>& history) {
    Rule rule = RuleOn(a.date);
    AtbOutcome result{"", rule.passMark, rule.note};
    bool invalid = false;
    for (const auto& r : history)
        if (IsInvalidRetest(a, r, rule.interval)) invalid = true;
    if (invalid)
        result.text = "Invalid Retest";
    else
        result.text = a.scaled < rule.passMark ? "Not passed" : "Passed";
    return result;
}

}  // namespace ardmark::reports
