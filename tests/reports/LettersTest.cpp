// Letters, rosters, the ATB outcome rule and the ATB data files.
#include <gtest/gtest.h>

#include <QString>

#include <fmt/format.h>

#include "reports/AtbFiles.h"
#include "reports/Letters.h"
#include "reports/render/ReportRenderer.h"

#include "store/TextHelpers.h"
#include "tests/reports/LetterFixture.h"
#include "tests/reports/QtSupport.h"

namespace ardmark::test {
namespace {

using reports::AssessmentFacts;
using store::Date;

// AssessmentFacts takes the count correct before the scaled score, the reverse of this helper's
// parameters, so A("L01", jul20, 99, 30) is a scaled 99 with 30 correct.
AssessmentFacts A(const char* code, Date date, std::int64_t scaled, std::int64_t correct = 20) {
    return AssessmentFacts{code, date, correct, scaled};
}

// Runs both outcome functions over one table, without a data root. The dates sit on both sides of
// 19 June 2006, where the retest interval drops from 30 to 15 days and the pass mark rises from 90
// to 97. 2 May to 20 May and 2 July to 20 July are both 18 days, so only the rule in force
// differs.
TEST(AtbOutcome, RetestIntervalsPassMarksAndTheRuleInForce) {
    const Date may2(2006, 5, 2), may20(2006, 5, 20), jul2(2006, 7, 2), jul20(2006, 7, 20);
    struct Case {
        const char* what;
        AssessmentFacts a;
        // Except for the one empty list, each history holds the assessment under judgement too, so
        // the rule must not take that record for an earlier test.
        std::vector<AssessmentFacts> history;
        const char* letter;
        const char* email;
    };
    // With no record scanned the letter keeps a mark of 0, so a 5 passes, while the e-mail takes
    // the mark of the assessment's own date, 97, and the same 5 fails.
    const std::vector<Case> cases = {
        {"18 days under the 30-day rule",
         A("L01", may20, 99),
         {A("L01", may2, 80), A("L01", may20, 99)},
         "Invalid Retest",
         "Invalid Retest"},
        {"18 days under the 15-day rule",
         A("L01", jul20, 99),
         {A("L01", jul2, 80), A("L01", jul20, 99)},
         "Passed",
         "Passed"},
        {"another code is no retest",
         A("L02", jul20, 99),
         {A("L01", jul2, 80), A("L02", jul20, 99)},
         "Passed",
         "Passed"},
        {"same day, other count is no retest",
         A("L01", jul20, 99, 30),
         {A("L01", jul20, 80, 10), A("L01", jul20, 99, 30)},
         "Passed",
         "Passed"},
        {"97 passes from 19 June 2006",
         A("L01", jul20, 97),
         {A("L01", jul20, 97)},
         "Passed",
         "Passed"},
        {"96 does not", A("L01", jul20, 96), {A("L01", jul20, 96)}, "Not Passed", "Not passed"},
        {"no record at all: pass mark 0", A("L01", jul20, 5), {}, "Passed", "Not passed"},
        // The letter takes the rule of the last record scanned (an older test, 90), the
        // e-mail that of the assessment's own date (97).
        {"last record scanned decides the letter",
         A("L01", jul20, 92),
         {A("L01", jul20, 92), A("L02", may2, 50)},
         "Passed",
         "Not passed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reports::LetterOutcome(c.a, c.history).text, c.letter) << c.what;
        EXPECT_EQ(reports::EmailOutcome(c.a, c.history).text, c.email) << c.what;
    }
    // Here the note is checked, not the text: a history ending on 20 May 2006 gives Fixed90, one
    // ending on 20 July 2006 gives LowerBlock.
    EXPECT_EQ(reports::LetterOutcome(A("L01", may20, 95), {A("L01", may20, 95)}).note,
              reports::AtbNote::Fixed90);
    EXPECT_EQ(reports::LetterOutcome(A("L01", jul20, 95), {A("L01", jul20, 95)}).note,
              reports::AtbNote::LowerBlock);
}

// GoogleTest constructs a new fixture for each test, so rows added in one test are not there in
// the next.
class LettersTest : public ::testing::Test, public LetterData {
protected:
    LettersTest() { TheApplication(); }

    // Needs tables already opened. Students come in SSN order, which lets the tests match pages
    // and results to students by index.
    std::vector<reports::StudentResults> Results(reports::LetterTables& tables) {
        std::vector<reports::StudentResults> all;
        for (const auto& s : tables.Students(reports::StudentOrder::Ssn))
            all.push_back(tables.Results(s));
        return all;
    }

    // Goes through a real PDF, so the assertions see what reaches the page. Each call writes to
    // the same path, but the text returned earlier is a copy and stays usable.
    std::string Pdf(const reports::ReportContent& content) {
        auto path = root / "out.pdf";
        reports::ExportPdf(content, QString::fromStdString(path.string()));
        return PdfText(path);
    }
};

// Runs of blanks count as one: the layout of pdftotext spaces columns by their positions.
std::string Squeezed(const std::string& text) {
    // Drops a blank only when the last character kept is a blank too, so "To:   MARIA" becomes
    // "To: MARIA". Line breaks and form feeds stay.
    std::string out;
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
}

// Squeezes both sides, so an expected text may itself hold runs of blanks. Since line breaks are
// kept, a phrase that wraps onto a second line is not found.
bool Has(const std::string& text, const std::string& what) {
    return Squeezed(text).find(Squeezed(what)) != std::string::npos;
}

TEST_F(LettersTest, AtbLettersOnePagePerStudentWithOutcomes) {
    Select(999);
    Student("111-11-1111", "GARCIA", "MARIA");
    Student("222-22-2222", "NGUYEN", "");
    Student("333-33-3333", "SMITH", "JOHN");
    Assessment("111-11-1111", "L01", Date(2006, 5, 2), 95);
    // 18 days after the first test, under the 30-day rule in force before 19 June 2006, so even a
    // 99 is an invalid retest, and the minimum printed is 90, not 97.
    Assessment("111-11-1111", "L01", Date(2006, 5, 20), 99);
    Assessment("222-22-2222", "L02", Date(2026, 10, 1), 96);
    Assessment("333-33-3333", "L03", Date(2026, 10, 1), 97);
    reports::LetterTables tables(state, reports::DataSource::Master, prompts);
    tables.Open();
    reports::LetterSettings settings;
    reports::ReadLetterSettings(state, prompts, settings);
    // The run holds the addresses of tables and settings, so both have to outlive it, and a later
    // change to settings shows in the next report built from the same run.
    reports::LetterRun run{&tables, &settings, false, true, clock.Today(), {}};
    auto text = Pdf(reports::BuildLetters(Results(tables), run));

    auto pages = SplitPages(text);
    // Stops the test on a wrong page count, since the lines below index pages 0 to 2.
    ASSERT_EQ(pages.size(), 3u) << text;
    EXPECT_TRUE(Has(pages[0], "To: MARIA GARCIA")) << pages[0];
    EXPECT_TRUE(Has(pages[0], "Invalid Retest")) << pages[0];
    EXPECT_TRUE(Has(pages[0], "A Minimum scaled score of a 90 is required for passing."));
    EXPECT_TRUE(Has(pages[0], "VOLRA 1"));
    EXPECT_TRUE(Has(pages[0], "December 15, 2026"));
    EXPECT_TRUE(Has(pages[1], "NGUYEN")) << pages[1];
    EXPECT_FALSE(Has(pages[1], "NGUYEN,")) << "no comma without a first name";
    EXPECT_TRUE(Has(pages[1], "Not Passed"));
    EXPECT_TRUE(Has(pages[2], "UNKNOWN")) << "L03 has no letter name";
    EXPECT_TRUE(Has(pages[2], "Passed"));
    // Numbering restarts with each student's letter, so each of the three pages is page 1 of 1.
    for (const auto& page : pages)
        EXPECT_TRUE(Has(page, "Page 1 of 1")) << page;
    EXPECT_TRUE(Has(pages[2], "NAME:") && Has(pages[2], "SMITH, JOHN") &&
                Has(pages[2], "333-33-3333") && Has(pages[2], "03/20/1980"));
}

// Building letters tells its progress by students, and a stop leaves no report.
TEST_F(LettersTest, BuildingLettersTellsItsProgressAndStops) {
    Select(999);
    for (const char* ssn : {"111-11-1111", "222-22-2222", "333-33-3333"}) {
        Student(ssn, "STUDENT", "ANY");
        Assessment(ssn, "L01", Date(2026, 10, 1), 97);
    }
    reports::LetterTables tables(state, reports::DataSource::Master, prompts);
    tables.Open();
    reports::LetterSettings settings;
    reports::LetterRun run{&tables, &settings, false, true, clock.Today(), {}};
    std::vector<std::size_t> heard;
    run.progress = [&heard](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, 3u);
        heard.push_back(done);
        return true;
    };
    const auto results = Results(tables);
    EXPECT_EQ(reports::BuildLetters(results, run).sections.size(), 3u);
    // Three students give four calls: one with 0 done, then one more for each student.
    EXPECT_EQ(heard, (std::vector<std::size_t>{0, 1, 2, 3}));
    // Agrees at 0 and 1 and refuses at 2, so the stop comes with a student still to go; the
    // expected result is no sections at all, not the letters built so far.
    run.progress = [](std::size_t done, std::size_t) { return done < 2; };  // Cancel
    EXPECT_TRUE(reports::BuildLetters(results, run).sections.empty());
    EXPECT_TRUE(reports::BuildAssessmentRoster(results, run, {}).sections.empty());
}

// The footer's bold labels stand a blank or more apart from their values.
TEST_F(LettersTest, FooterLabelsStandApartFromTheirValues) {
    Select(999);
    Student("333-33-3333", "SMITH", "JOHN");
    Assessment("333-33-3333", "L01", Date(2026, 10, 1), 97);
    reports::LetterTables tables(state, reports::DataSource::Master, prompts);
    tables.Open();
    reports::LetterSettings settings;
    reports::ReadLetterSettings(state, prompts, settings);
    reports::LetterRun run{&tables, &settings, false, true, clock.Today(), {}};
    const auto pdf = root / "footer.pdf";
    reports::ExportPdf(reports::BuildLetters(Results(tables), run),
                       QString::fromStdString(pdf.string()));
    // Uses word positions rather than text, since Has squeezes blanks and could not measure a gap.
    const auto words = Words(pdf);
    // The name's value is "SMITH," with its comma, because words are split at blanks and only the
    // first one stands beside the label.
    const std::pair<const char*, const char*> pairs[] = {
        {"NAME:", "SMITH,"}, {"ID:", "333-33-3333"}, {"DOB:", "03/20/1980"}};
    // The gap runs from the right edge of the label to the left edge of the value; overlapping
    // words would give a negative number and fail too.
    for (const auto& [label, value] : pairs)
        EXPECT_GE(Find(words, value).xMin - Find(words, label).xMax, 4.0) << label;
}

TEST_F(LettersTest, PlacementsCarryTheSequenceNameOnlyWhenAsked) {
    Select(998);
    Student("111-11-1111", "GARCIA", "MARIA");
    // 80 is the scaled score and 33 the count correct; the letter for this period is expected to
    // show the 33.
    Assessment("111-11-1111", "L01", Date(2026, 9, 1), 80, 33);
    Level("E102", "English", "Enroll in English 101.");
    Level("M101", "Math", "Enroll in Basic Math.");
    Placement("111-11-1111", "E102");
    Placement("111-11-1111", "M101", false);  // not the highest of its sequence
    reports::LetterTables tables(state, reports::DataSource::Master, prompts);
    tables.Open();
    reports::LetterSettings settings;
    reports::ReadLetterSettings(state, prompts, settings);
    reports::LetterRun run{&tables, &settings, true, false, clock.Today(), {}};

    auto text = Pdf(reports::BuildLetters(Results(tables), run));
    EXPECT_TRUE(Has(text, "Your course placements are:")) << text;
    EXPECT_TRUE(Has(text, "English: Enroll in English 101.")) << text;
    EXPECT_FALSE(Has(text, "Basic Math")) << "only the highest valid placement prints";
    EXPECT_TRUE(Has(text, "33")) << "other periods print the count correct";
    EXPECT_FALSE(Has(text, "Outcome"));

    // The run points at this settings object, so the change takes effect without a new run. The
    // prefix "English:" goes, while the message itself stays.
    settings.sequenceNames = false;
    text = Pdf(reports::BuildLetters(Results(tables), run));
    EXPECT_TRUE(Has(text, "Enroll in English 101.")) << text;
    EXPECT_FALSE(Has(text, "English:")) << text;

    run.includePlacement = false;
    text = Pdf(reports::BuildLetters(Results(tables), run));
    EXPECT_FALSE(Has(text, "Your course placements are:"));
}

TEST_F(LettersTest, RostersFollowThePlacementChoice) {
    Select(998);
    Student("111-11-1111", "GARCIA", "MARIA");
    Assessment("111-11-1111", "L01", Date(2026, 9, 1), 80, 33);
    Level("E102", "English", "Enroll in English 101.");
    Placement("111-11-1111", "E102");
    reports::LetterTables tables(state, reports::DataSource::Master, prompts);
    tables.Open();
    // ReadLetterSettings is not called, so the defaults apply, and under them the sequence name is
    // printed.
    reports::LetterSettings settings;
    reports::LetterRun run{&tables, &settings, true, false, clock.Today(), {}};
    auto now = std::chrono::system_clock::now();

    auto with = reports::BuildAssessmentRoster(Results(tables), run, now);
    EXPECT_EQ(with.page.orientation, reports::Orientation::Landscape);
    auto text = Pdf(with);
    EXPECT_TRUE(Has(text, "Volra Assessment and Placement Roster"));
    EXPECT_TRUE(Has(text, "Course Placement"));
    // The roster prints the PLACEMENT and COMMENT fields that Level fills, "ENGL 101" and "Take
    // with lab", whereas the letter prints the message "Enroll in English 101."
    EXPECT_TRUE(Has(text, "English: ENGL 101")) << text;
    EXPECT_TRUE(Has(text, "Take with lab"));
    EXPECT_TRUE(Has(text, "GARCIA, MARIA"));
    EXPECT_TRUE(Has(text, "Page 1"));

    run.includePlacement = false;
    auto without = reports::BuildAssessmentRoster(Results(tables), run, now);
    EXPECT_EQ(without.page.orientation, reports::Orientation::Portrait);
    EXPECT_FALSE(Has(Pdf(without), "Course Placement"));
}

TEST_F(LettersTest, AtbRosterListsOutcomes) {
    Select(999);
    Student("111-11-1111", "GARCIA", "MARIA");
    Assessment("111-11-1111", "L01", Date(2026, 5, 2), 99);
    // Eight days after the first test, short of the 15 required, so this 99 is an invalid retest
    // while the first 99 passes.
    Assessment("111-11-1111", "L01", Date(2026, 5, 10), 99);
    reports::LetterTables tables(state, reports::DataSource::Master, prompts);
    tables.Open();
    reports::LetterSettings settings;
    reports::LetterRun run{&tables, &settings, false, true, clock.Today(), {}};
    auto text =
        Pdf(reports::BuildAtbRoster(Results(tables), run, std::chrono::system_clock::now()));
    EXPECT_TRUE(Has(text, "Volra ATB Roster"));
    EXPECT_TRUE(Has(text, "05/02/2026"));
    EXPECT_TRUE(Has(text, "Passed"));
    EXPECT_TRUE(Has(text, "Invalid Retest"));
}

// The ATB rule at its edges: first tests on 18 and 19 June 2006, retests 29/30 and 14/15 days
// after, pass marks 90/89 and 97/96. The letters take the rule of each record scanned, the
// e-mail files that of the assessment's own date.
TEST_F(LettersTest, AtbRuleAtItsBoundariesInLettersAndEmailFiles) {
    Select(999);
    struct Test {
        Date date;
        int scaled;
        const char* letter;
        const char* email;
    };
    struct Case {
        // Has to ascend through the table, because Results sorts by SSN and the checks below pair
        // results[i] with cases[i].
        const char* ssn;
        Test first, retest;
    };
    const Date jun18(2006, 6, 18), jun19(2006, 6, 19);
    // Apart from the 95s of the fifth student, the scores sit on a pass mark or one below it. For
    // the second student, 18 July is 30 days after 18 June, so the retest is allowed and the 96
    // fails only on the mark of 97.
    const std::vector<Case> cases = {
        // 29 days after a test under the 30-day rule: a retest too soon for the letters; the
        // e-mail judges the retest by its own date, under the 15-day rule.
        {"111-11-1111",
         {jun18, 90, "Not Passed", "Passed"},  // the letter's mark is the last record's, 97
         {Date(2006, 7, 17), 97, "Invalid Retest", "Passed"}},
        {"222-22-2222",
         {jun18, 89, "Not Passed", "Not passed"},
         {Date(2006, 7, 18), 96, "Not Passed", "Not passed"}},  // 30 days: no retest
        // From 19 June 2006: 15 days, pass mark 97.
        {"333-33-3333",
         {jun19, 96, "Not Passed", "Not passed"},
         {Date(2006, 7, 3), 97, "Invalid Retest", "Invalid Retest"}},  // 14 days
        {"444-44-4444",
         {jun19, 97, "Passed", "Passed"},
         {Date(2006, 7, 4), 97, "Passed", "Passed"}},  // 15 days
        // Before 19 June the e-mail takes the 30-day rule and the mark 90 too.
        {"555-55-5555",
         {Date(2006, 5, 20), 95, "Passed", "Passed"},       // the letter's mark: 18 June's, 90
         {jun18, 95, "Invalid Retest", "Invalid Retest"}},  // 29 days
        {"666-66-6666",
         {Date(2006, 5, 19), 90, "Passed", "Passed"},
         {jun18, 90, "Passed", "Passed"}},  // 30 days
    };
    for (const auto& c : cases) {
        Student(c.ssn, "STUDENT", "ANY");
        // Each assessment is stored with the default 20 correct, which the expected line below has
        // as a literal.
        for (const Test* t : {&c.first, &c.retest})
            Assessment(c.ssn, "L01", t->date, t->scaled);
    }
    reports::LetterTables tables(state, reports::DataSource::Master, prompts);
    tables.Open();
    auto results = Results(tables);
    ASSERT_EQ(results.size(), cases.size());
    auto data = reports::CollectAtbEmailData(tables, results, "ABCD");
    reports::WriteAtbDataFiles(root.path(), data);
    const std::string file = ReadFile(root / "ATBFile.txt");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& r = results[i];
        ASSERT_EQ(r.assessments.size(), 2u);
        const Test* tests[] = {&cases[i].first, &cases[i].retest};
        // A line opens with the SSN without its dashes, the last name, the first name and an empty
        // fourth field; the loop then appends the assessments.
        std::string line = "\"" + store::UnformatSSN(cases[i].ssn) + "\",\"STUDENT\",\"ANY\",\"\"";
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(reports::LetterOutcome(r.assessments[k], r.history).text, tests[k]->letter)
                << cases[i].ssn << " test " << k + 1;
            // Adds one group per assessment: test name, date as digits, count correct, scaled
            // score and outcome. For the first student's 18 June test this is "VOLRA
            // 1",20060618,20,90,"Passed".
            line += fmt::format(",\"VOLRA 1\",{},20,{},\"{}\"", tests[k]->date.ToDtos(),
                                tests[k]->scaled, tests[k]->email);
        }
        // The line end is part of the search, so an extra field after the second assessment would
        // fail.
        EXPECT_TRUE(Has(file, line + "\r\n")) << line << "\n" << file;
    }
}

TEST_F(LettersTest, PlainTextLettersAndDataFilesForTheEmail) {
    Select(999);
    Student("111-11-1111", "GARCIA", "MARIA");
    Student("222-22-2222", "NGUYEN", "", "ABCD");
    // Belongs to another institution than the one collected for below and has no assessments, yet
    // still gets a letter.
    Student("333-33-3333", "SMITH", "JOHN", "ZZZZ");
    Assessment("111-11-1111", "L01", Date(2026, 10, 1), 97, 41);
    // Four days after a passing 97, so the higher 98 is an invalid retest.
    Assessment("111-11-1111", "L01", Date(2026, 10, 5), 98, 45);
    Assessment("222-22-2222", "L09", Date(2026, 10, 1), 50, 12);
    reports::LetterTables tables(state, reports::DataSource::Master, prompts);
    tables.Open();
    auto selected = Results(tables);

    auto file = reports::PlainTextLettersFile(
        reports::BuildPlainTextLetters(selected, {"Org", "Street", "City"}, clock.Today()));
    EXPECT_TRUE(Has(file, "To: MARIA GARCIA\r\n"));
    EXPECT_TRUE(Has(file, "To: NGUYEN\r\n"));
    EXPECT_TRUE(Has(file, "NAME: GARCIA, MARIA\r\nID:   111-11-1111\r\nDOB:  03/20/1980"));
    EXPECT_TRUE(Has(file, std::string(68, '-') + "\r\n"));
    EXPECT_TRUE(Has(file, "A minimum scaled score of a 97 is required."));
    EXPECT_TRUE(Has(file, "Invalid Retest"));
    // Form feeds stand between letters and not after the last one, hence two for three.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\f'), 2) << "three letters, three pages";

    auto data = reports::CollectAtbEmailData(tables, selected, "ABCD");
    EXPECT_TRUE(data.mismatch) << "SMITH belongs to ZZZZ";
    EXPECT_EQ(data.students, 2);
    reports::WriteAtbDataFiles(root.path(), data);
    // The count correct comes before the scaled score, so 41 precedes 97. A missing first name
    // remains as an empty field, which keeps the later columns in place.
    const std::string lines =
        "\"111111111\",\"GARCIA\",\"MARIA\",\"\",\"VOLRA 1\",20261001,41,97,\"Passed\","
        "\"VOLRA 1\",20261005,45,98,\"Invalid Retest\"\r\n"
        "\"222222222\",\"NGUYEN\",\"\",\"\",\"Unknown\",20261001,12,50,\"Not passed\"\r\n";
    EXPECT_EQ(ReadFile(root / "ATBFile.txt"), lines);
    // Compared exactly, unlike with Has: the .csv is the .txt with one header line in front.
    EXPECT_EQ(ReadFile(root / "ATBFile.csv"), std::string(reports::kAtbCsvHeader) + "\r\n" + lines);
    EXPECT_EQ(data.summary[2], "Test: VOLRA 1  Date: 10/01/2026  Score:  97  Outcome: Passed");
    auto message = reports::AtbEmailMessage(data, 3, "help@example.org");
    EXPECT_EQ(message[5], "Note: A minimum scaled score of 97 is required for passing.");
    // The 3 comes from the argument, while data.students is 2.
    EXPECT_EQ(message[10], "The tests results, for 3 students, are: ");
}

}  // namespace
}  // namespace ardmark::test
