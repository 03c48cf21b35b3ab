// The item analysis: its figures against R's psych package on the same sheets, the edge cases
// a real administration brings, and the scope read from the assessment tables.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "intake/ItemAnalysis.h"
#include "intake/ItemReport.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "reports/TextDevice.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using intake::FormData;
using intake::ItemAccumulator;

namespace {

// A small form: five items, keys A to D, a scale of twice the number correct, sub-skills 1 and 2.
FormData SmallForm() {
    // The scale is indexed by the number correct, so it needs one entry more than the key: 4
    // correct gives 8. A 0 in the map means sub-skill 10.
    FormData f;
    f.form = 9;
    f.abbreviation = "TEST-9";
    f.key = "ABCDA";
    f.map = "11220";
    f.scale = {0, 2, 4, 6, 8, 10};
    return f;
}

// The accumulator takes one sheet at a time, and the figures exist only once Finish has seen them
// all.
intake::ItemAnalysis Analyse(const FormData& form, const std::vector<std::string>& sheets) {
    ItemAccumulator sums(form);
    for (const auto& s : sheets)
        sums.Add(s);
    return sums.Finish();
}

// Sheets of students of varied ability on a form's key: some blanks, some doubles, the
// wrong answers spread over the distractors.
std::vector<std::string> SimulatedSheets(const std::string& key, int count, unsigned seed) {
    // The fixed seed makes a run repeatable. Another standard library may draw other sheets, which
    // does no harm where both sides of a comparison get the same ones.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::string> sheets;
    for (int s = 0; s < count; ++s) {
        // One ability is drawn per sheet and used for all its items. That makes the items
        // correlate, without which KR-20 and the item-total correlations would hover near zero.
        double ability = unit(rng);
        std::string r(key.size(), ' ');
        for (std::size_t i = 0; i < key.size(); ++i) {
            double difficulty = static_cast<double>(i % 7) / 7.0;
            // One draw settles the unusual marks: below 0.03 the item stays blank, from 0.03 to
            // 0.05 it becomes a double, and otherwise it is answered.
            double u = unit(rng);
            if (u < 0.03) continue;
            if (u < 0.05) {
                r[i] = '?';
                continue;
            }
            // The chance of a right answer runs from 0.15 at ability 0 to 0.95 at ability 1 on the
            // easiest items. A wrong answer moves the key 1 to 3 letters on, wrapping after D, so
            // it can never hit the key: key C moved by 2 gives A.
            if (unit(rng) < 0.15 + 0.8 * ability * (1 - 0.6 * difficulty))
                r[i] = key[i];
            else
                r[i] =
                    static_cast<char>('A' + (key[i] - 'A' + 1 + static_cast<int>(rng() % 3)) % 4);
        }
        sheets.push_back(r);
    }
    return sheets;
}

// Runs the command through the shell and returns its output, with the exit status in `code`. Error
// output is merged in so that a failed assertion can show it. The pipe is read to its end before
// pclose, or a command with much output could be cut off.
std::string RunCommand(const std::string& command, int& code) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    code = WEXITSTATUS(pclose(p));
    return out;
}

TEST(ItemAnalysis, MatchesRPsychOnTheSameSheets) {
    int code = 0;
    RunCommand("command -v Rscript", code);
    if (code != 0) GTEST_SKIP() << "Rscript is not installed (scripts/bootstrap.sh installs it)";
    const FormData* form = intake::CachedForm(1);
    ASSERT_TRUE(form);
    auto sheets = SimulatedSheets(form->key, 400, 11);
    auto a = Analyse(*form, sheets);
    ASSERT_EQ(a.n, 400);

    test::TempDir dir;
    {
        // The 0/1 matrix and the choices as numbers (A = 1 ... D = 4, NA for an omit).
        std::ofstream scored(dir.path() / "scored.csv"), chosen(dir.path() / "chosen.csv");
        // One row per sheet, with a newline instead of a comma after the last item. The streams
        // close at the end of this block, so R finds complete files.
        for (const auto& s : sheets) {
            for (std::size_t i = 0; i < form->key.size(); ++i) {
                const char* sep = i + 1 < form->key.size() ? "," : "\n";
                scored << (s[i] == form->key[i] ? 1 : 0) << sep;
                // Choices count from 0 here and from 1 in R, hence the added 1. Blanks and doubles
                // become NA, which R counts as missing.
                std::size_t c = intake::ChoiceOf(s[i]);
                chosen << (c < intake::kChoiceOther ? std::to_string(c + 1) : "NA") << sep;
            }
        }
        std::ofstream key(dir.path() / "key.csv");
        for (char k : form->key)
            key << (k - 'A' + 1) << '\n';
    }
    // The temporary stream closes at the end of this statement, before Rscript opens the file. For
    // 0/1 items raw alpha equals KR-20, and r.drop correlates an item with the total of the
    // others. The shares from psych are of the sheets that answered, so they are multiplied by the
    // answered part: 0.5 with a tenth omitted becomes 0.45 of all sheets.
    std::ofstream(dir.path() / "check.R") << R"(
suppressMessages(library(psych))
args <- commandArgs(TRUE)
x <- as.matrix(read.csv(file.path(args[1], "scored.csv"), header = FALSE))
d <- as.matrix(read.csv(file.path(args[1], "chosen.csv"), header = FALSE))
key <- scan(file.path(args[1], "key.csv"), quiet = TRUE)
a <- alpha(x, warnings = FALSE)
total <- rowSums(x)
cat("kr20", a$total$raw_alpha, "\n")
cat("mean", mean(total), "\n")
cat("sd", sd(total), "\n")
cat("median", median(total), "\n")
for (j in seq_len(ncol(x))) cat("p", j, mean(x[, j]), "\n")
for (j in seq_len(ncol(x))) cat("r", j, a$item.stats$r.drop[j], "\n")
m <- score.multiple.choice(key, d, score = FALSE, short = FALSE, digits = 12)
s <- score.multiple.choice(key, d, score = TRUE, short = FALSE, digits = 12)$item.stats
for (j in seq_len(ncol(x))) {
  for (c in 1:4) cat("share", j, c, s[j, as.character(c)] * (1 - s[j, "miss"]), "\n")
  cat("omit", j, s[j, "miss"], "\n")
}
)";
    std::string out = RunCommand(
        "Rscript " + (dir.path() / "check.R").string() + " " + dir.path().string(), code);
    ASSERT_EQ(code, 0) << out;
    std::istringstream lines(out);
    std::string name;
    int compared = 0;
    // Half a unit in the fourth decimal, so the figures agree when shown to four places.
    constexpr double kFourDecimals = 5e-5;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        in >> name;
        if (name == "kr20" || name == "mean" || name == "sd" || name == "median") {
            double v = 0;
            in >> v;
            // A missing figure becomes -9, so the comparison fails with its name instead of
            // reading an empty optional.
            double ours = name == "kr20"   ? a.kr20.value_or(-9)
                          : name == "mean" ? a.correct.mean
                          : name == "sd"   ? a.correct.sd.value_or(-9)
                                           : a.correct.median;
            EXPECT_NEAR(ours, v, kFourDecimals) << name;
        } else if (name == "p" || name == "r" || name == "omit") {
            std::size_t j = 0;
            double v = 0;
            in >> j >> v;
            // R numbers the items from 1. With at(), an item number that could not be read throws
            // instead of reading outside the figures.
            const auto& f = a.figures.at(j - 1);
            double ours = name == "p"   ? f.p
                          : name == "r" ? f.r.value_or(-9)
                                        : f.share[intake::kChoiceOmit];
            EXPECT_NEAR(ours, v, kFourDecimals) << name << " of item " << j;
        } else if (name == "share") {
            std::size_t j = 0, c = 0;
            double v = 0;
            in >> j >> c >> v;
            EXPECT_NEAR(a.figures.at(j - 1).share.at(c - 1), v, kFourDecimals)
                << "share of " << c << " on item " << j;
        } else {
            // Other lines, such as warnings merged from the error output, are skipped and not
            // counted.
            continue;
        }
        // The total is checked after the loop, 4 + 75 * 7 = 529, so a script that printed too
        // little cannot pass.
        ++compared;
    }
    // KR-20, mean, SD, median; p, r and omit per item; four shares per item.
    EXPECT_EQ(compared, 4 + 75 * 7) << out;
}

TEST(ItemAnalysis, UpperAndLowerGroupsAndTheKeyDoubt) {
    // Ten sheets of totals 4 4 4 4 3 2 0 0 1 0: 27 % makes groups of 3, so the upper group
    // takes three quarters of each sheet with 4 correct. Item 5 (key A) draws the upper group
    // to B.
    std::vector<std::string> sheets = {"ABCDB", "ABCDB", "ABCDB", " BCDA", " BC A",
                                       " B  A", " ?   ", "     ", "  C  ", "     "};
    auto a = Analyse(SmallForm(), sheets);
    ASSERT_EQ(a.n, 10);
    // 27 % of 10 is 2.7, rounded to 3. The lower group is exactly the three sheets with total 0,
    // so no weighting is needed there.
    EXPECT_EQ(a.groupSize, 3);
    const auto& first = a.figures[0];
    EXPECT_DOUBLE_EQ(first.p, 0.3);
    EXPECT_DOUBLE_EQ(first.d, 0.75);  // three of the four best have it right, no one below
    EXPECT_FALSE(first.keyDoubt);
    // All four best sheets have item 2 right, 4 * 0.75 / 3 = 1, and none of the lower group does.
    EXPECT_DOUBLE_EQ(a.figures[1].d, 1.0);
    const auto& fifth = a.figures[4];
    // Three of the four best chose B and one chose A, so the upper group gives B 0.75 against 0.25
    // for the key.
    EXPECT_TRUE(fifth.keyDoubt);
    EXPECT_DOUBLE_EQ(fifth.share[1], 0.3);
    EXPECT_DOUBLE_EQ(*fifth.meanTotal[1], 4.0);
    EXPECT_DOUBLE_EQ(fifth.d, 0.25);
    EXPECT_EQ(fifth.Flags(), "key?");
    // The double on item 2 is an omit and wrong.
    EXPECT_DOUBLE_EQ(a.figures[1].share[intake::kChoiceOmit], 0.4);
    EXPECT_DOUBLE_EQ(a.figures[1].p, 0.6);
    // Sub-skill means follow the map: items 1-2 skill 1, 3-4 skill 2, 5 skill 10.
    EXPECT_DOUBLE_EQ(a.subSkillMeans[0], 0.9);
    // A sub-skill's mean is the sum of its items' p: items 3 and 4 give 0.6 + 0.4, as items 1 and
    // 2 give 0.3 + 0.6 above.
    EXPECT_DOUBLE_EQ(a.subSkillMeans[1], 1.0);
    EXPECT_DOUBLE_EQ(a.subSkillMeans[9], 0.3);
    // The best total is 4, which the scale turns into 8. The median lies between the fifth and
    // sixth totals, 2 and 3.
    EXPECT_EQ(a.transformed.max, 8);
    EXPECT_EQ(a.correct.median, 2.5);
}

TEST(ItemAnalysis, UndefinedFiguresAreSaidNotShownAsNumbers) {
    struct Case {
        const char* name;
        std::vector<std::string> sheets;
        bool kr20;
    };
    // The first case has totals 4, 2, 3 and 1, so KR-20 exists although item 3 never varies. The
    // second has total 1 on every sheet and so no variance to divide by.
    const std::vector<Case> cases = {
        {"nobody answers item 3", {"AB DA", "A  D ", "AB  A", " B   "}, true},
        {"every sheet the same total", {"A    ", " B   ", "  C  "}, false},
        {"one sheet", {"ABCD "}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Analyse(SmallForm(), c.sheets);
        EXPECT_EQ(a.kr20.has_value(), c.kr20);
        // The note is filled exactly when KR-20 is missing.
        EXPECT_EQ(a.kr20Note.empty(), c.kr20);
        std::string csv = intake::ItemCsv(a) + intake::SummaryCsv(a);
        EXPECT_EQ(csv.find("nan"), std::string::npos) << csv;
        EXPECT_EQ(csv.find("inf"), std::string::npos) << csv;
    }
    auto unanswered = Analyse(SmallForm(), cases[0].sheets);
    // With no right answer p is a true 0, but a correlation with a constant item is undefined, so
    // r is absent.
    EXPECT_EQ(unanswered.figures[2].p, 0);
    EXPECT_FALSE(unanswered.figures[2].r);
    EXPECT_EQ(unanswered.figures[2].share[intake::kChoiceOmit], 1);
    // An undefined figure is an empty field between commas. The leading newline ties the match to
    // the start of a row.
    EXPECT_NE(intake::ItemCsv(unanswered).find("\n3,C,0.0000,,0.0000,"), std::string::npos);
    auto same = Analyse(SmallForm(), cases[1].sheets);
    EXPECT_NE(same.kr20Note.find("SD 0"), std::string::npos);
    // Equal totals have a defined SD of 0, while a single sheet, below, has no SD at all.
    EXPECT_EQ(*same.correct.sd, 0);
    auto one = Analyse(SmallForm(), cases[2].sheets);
    EXPECT_FALSE(one.correct.sd);
    EXPECT_EQ(one.correct.median, 4);
    // The report still lays out, saying why KR-20 is missing.
    intake::ItemScope scope;
    std::string text = reports::RenderText(intake::BuildItemReport(same, scope, "5", {}));
    EXPECT_NE(text.find("KR-20 is undefined"), std::string::npos) << text;
}

TEST(ItemAnalysis, TheScopeChoosesTablesFormDatesAndInstitution) {
    test::TempDir root;
    test::ScriptedPrompts prompts;
    FixedClock clock(store::Date(2026, 9, 1));
    const auto data = store::PeriodDataDir(root.path(), 5);
    store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
    store::BuildTPDataTables(ctx, data, false);
    const FormData* form = intake::CachedForm(1);
    ASSERT_TRUE(form);
    const std::string right = form->key;
    {
        // The table is closed at the end of this block, before the analysis reads the period's
        // tables.
        store::Table asse(data, "AsseMast");
        asse.Open();
        // Every record carries the same SSN, so the expected counts are of sheets and not of
        // students.
        auto add = [&](const char* code, const char* date, const char* inst) {
            asse.Append();
            asse.SetString("SSN", "111-11-1111");
            asse.SetString("CODE", code);
            asse.SetString("DATE", date);
            asse.SetString("GRPNUMBER", inst);
            asse.SetString("RESPONSES", right);
            asse.Post();
        };
        add("L01", "09/15/2026", "AAA");
        add("L01", "09/20/2026", "BBB");
        add("L01", "10/02/2026", "AAA");
        // The only record of another form; it must stay out of every count below.
        add("L02", "09/15/2026", "AAA");
    }
    struct Case {
        const char* name;
        intake::ItemScope scope;
        std::int64_t sheets;
    };
    using store::Date;
    // Of the three L01 records, two are from AAA. September 16 to 30 leaves only 09/20, and the
    // whole of September with AAA leaves only 09/15.
    const std::vector<Case> cases = {
        {"every form 1 record", {1, true, {}, {}, ""}, 3},
        {"the temporary tables", {1, false, {}, {}, ""}, 0},
        {"one institution", {1, true, {}, {}, "AAA"}, 2},
        {"a date range", {1, true, Date(2026, 9, 16), Date(2026, 9, 30), ""}, 1},
        {"both", {1, true, Date(2026, 9, 1), Date(2026, 9, 30), "AAA"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = intake::AnalyzeItems(data, *form, c.scope, prompts);
        // A scope without records still gives a result, with n at 0.
        ASSERT_TRUE(a);
        EXPECT_EQ(a->n, c.sheets);
        if (c.sheets > 0) {
            // Each record answers the whole key correctly, so the mean equals the key's length.
            EXPECT_EQ(a->correct.mean, static_cast<double>(right.size()));
        }
    }
    auto none = intake::AnalyzeItems(data, *form, {1, false, {}, {}, ""}, prompts);
    EXPECT_EQ(intake::NoRecordsMessage(*none), "No VOLRA-1 records in the scope.");
}

}  // namespace
