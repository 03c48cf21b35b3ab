/*
 * Checks the export of student data by comparing the files it writes with literal bytes. The
 * fixture's tests put rows straight into the tables of a period and call RunExport, which collects
 * the chosen fields in the table EXPORT and writes that out as text. The remaining tests take
 * single steps without the fixture: the age, the text writer, the field tree with its choice file,
 * the settings and the structure listing. Message boxes pile up in the scripted prompts, so a test
 * that counts them over several runs clears them in between. Ages and report dates come from a
 * fixed clock.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "model/DataModel.h"
#include "reports/Export.h"
#include "reports/ExportFields.h"
#include "reports/ExportListing.h"
#include "reports/TextDevice.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::reports;
using store::Date;
using store::Table;
using test::ReadFile;
using test::ScriptedPrompts;
using test::TempDir;
using test::WriteFile;

namespace fs = std::filesystem;

namespace {

// A field definition reads name, type, size and decimals: C for characters, N for numbers, D for
// dates. These three make a fixed record of 9 + 2 + 7 = 18 characters.
const std::string kSsnAgeTest[] = {"SSN,C,9,0", "AGE,N,2,0", "TEST,C,7,0"};

// A data root with period 7's student, assessment and score tables, master and temporary.
class ExportFixture : public ::testing::Test {
protected:
    // The period is selected before the directories are made, because the state names the
    // directory that holds the period's tables.
    void SetUp() override {
        state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(7, "Fall");
        for (const auto& dir : {state.dataDir, state.setupDir, state.currentTPDataDir})
            fs::create_directories(dir);
        // The three definitions each have a master and a temporary name. Both tables get the same
        // fields, so an export can read either set with the same field names.
        for (const auto* def :
             {&store::model::Students(), &store::model::Assessments(), &store::model::Scores()})
            for (const std::string& name : {def->name, def->masterName}) {
                Table::Create(state.currentTPDataDir, name, def->Fields());
                Table t(state.currentTPDataDir, name);
                t.Open();
                // The tags are asked for by table name, as a master table and its temporary twin
                // may not have the same ones. They are created while the table is still empty, so
                // later rows enter them as they are posted.
                for (const auto& tag : def->TagsOf(name))
                    t.CreateTag(tag);
            }
    }

    // The row is stored as given, with no checks. The number keeps its dashes here, and the tests
    // that follow find it in the export without them.
    void AddStudent(const std::string& ssn, const std::string& last, Date birth,
                    const char* table = "StudMast") {
        Table t(state.currentTPDataDir, table);
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("LNAME", last);
        t.SetDate("BIRTHDATE", birth);
        t.Post();
    }

    // Nothing but the text of the number links an assessment to its student, so it has to be
    // written the same way in both tables. The scaled score is kept in TRANSF_SCR.
    void AddAssessment(const std::string& ssn, const std::string& code, Date date, int scaled) {
        Table t(state.currentTPDataDir, "AsseMast");
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("CODE", code);
        t.SetDate("DATE", date);
        t.SetInteger("TRANSF_SCR", scaled);
        t.Post();
    }

    // A score belongs to a student, a code and a date. The export finds it by all three, so a date
    // that is one day off leaves the field blank.
    void AddScore(const std::string& ssn, const std::string& code, Date date, int score) {
        Table t(state.currentTPDataDir, "ScorMast");
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("CODE", code);
        t.SetDate("DATE", date);
        t.SetInteger("SCORE", score);
        t.Post();
    }

    ExportResult Run(std::vector<std::string> definitions, std::vector<std::string> ssns,
                     FileFormat format, ExportPage page = ExportPage::Multiple,
                     ExportSource source = ExportSource::Master) {
        // A file left by an earlier run in the same test would otherwise pass for the result of
        // this one, above all where a test expects no file.
        fs::remove(Output());
        ExportParams p;
        p.state = state;
        p.source = source;
        p.page = page;
        p.definitions = std::move(definitions);
        p.ssns = std::move(ssns);
        p.output = Output();
        p.format = format;
        return RunExport(p, prompts, clock);
    }

    fs::path Output() const { return root / "Export.txt"; }
    std::string Written() const { return ReadFile(Output()); }
    // Gives the texts of the boxes shown since the prompts were last cleared, so that one
    // comparison checks their number, order and wording.
    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const auto& s : prompts.shown)
            texts.push_back(s.text);
        return texts;
    }

    // The directory is the first member and so the last to be destroyed, after the members that
    // were set up with paths inside it.
    TempDir root;
    ProgramState state;
    ScriptedPrompts prompts;
    FixedClock clock{Date(2026, 3, 20)};
};

// ---------------------------------------------------------------------------------------------
// The file

TEST_F(ExportFixture, SsnAgeAndTestInBothFormats) {
    // Today is 20 March 2026. GARCIA turns 26 on this very day, while SMITH, born in July 1990, is
    // still 35.
    AddStudent("123-45-6789", "GARCIA", Date(2000, 3, 20));
    AddAssessment("123-45-6789", "L01", Date(2026, 2, 1), 95);
    AddStudent("987-65-4321", "SMITH", Date(1990, 7, 4));
    AddAssessment("987-65-4321", "L09", Date(2026, 2, 1), 80);  // no VOLRA name
    struct Case {
        FileFormat format;
        std::string bytes;
    };
    // A fixed record pads the missing test name with seven blanks, and a delimited one writes it
    // as an empty pair of quotes. Numbers have no quotes. Both kinds end their lines with a
    // carriage return and a line feed, and the file with the byte 1A.
    for (const auto& c : {
             Case{FileFormat::Fixed, "98765432135       \r\n12345678926VOLRA 1\r\n\x1A"},
             Case{FileFormat::Delimited,
                  "\"987654321\",35,\"\"\r\n\"123456789\",26,\"VOLRA 1\"\r\n\x1A"},
         }) {
        // Shown is compared as a whole further down, so the box from the first format must not be
        // there in the second pass.
        prompts.shown.clear();
        // Multiple keeps the order the rows were selected in.
        ExportResult r = Run({std::begin(kSsnAgeTest), std::end(kSsnAgeTest)},
                             {"987-65-4321", "123-45-6789"}, c.format);
        EXPECT_EQ(r.records, 2);
        EXPECT_TRUE(r.fileWritten);
        EXPECT_EQ(Written(), c.bytes);
        EXPECT_EQ(Shown(), std::vector<std::string>{"Export  file: " + Output().string() +
                                                    "\n\rwas created containing: 2 records."});
    }
}

TEST_F(ExportFixture, AgeTurnsOnTheBirthday) {
    AddStudent("123-45-6789", "GARCIA", Date(2000, 3, 20));
    for (auto [today, age] : {std::pair{Date(2026, 3, 19), "25"}, {Date(2026, 3, 20), "26"}}) {
        // Run hands the fixture's own clock to the export, so setting it here is enough to change
        // today for the next run.
        clock.Set(today);
        Run({"AGE,N,2,0"}, {"123-45-6789"}, FileFormat::Fixed);
        EXPECT_EQ(Written(), std::string(age) + "\r\n\x1A") << today.ToText();
    }
}

TEST(ExportAge, OutOfRangeAndUnknownAgesAreZero) {
    struct Case {
        Date born, today;
        int age;
    };
    // Someone born on 29 February turns a year older on 1 March in a year without that day: 21 on
    // 28 February 2026 and 22 the day after. The age field has two digits, so 99 is the highest
    // age given, and 100 becomes 0 like an unknown birth date.
    for (const auto& c : {
             Case{Date(2004, 2, 29), Date(2026, 2, 28), 21},
             Case{Date(2004, 2, 29), Date(2026, 3, 1), 22},
             Case{Date(1926, 3, 21), Date(2026, 3, 20), 99},
             Case{Date(1926, 3, 20), Date(2026, 3, 20), 0},  // 100
             Case{Date(2027, 1, 1), Date(2026, 3, 20), 0},   // born after today
             Case{Date(), Date(2026, 3, 20), 0},
         })
        EXPECT_EQ(AgeOn(c.born, c.today), c.age) << c.born.ToText() << " " << c.today.ToText();
}

TEST_F(ExportFixture, AssessmentsMakeRecordsOnMultipleAndTheFirstOneOnSelection) {
    const std::string ssn = "123-45-6789";
    AddStudent(ssn, "GARCIA", Date(2000, 3, 20));
    // Stored out of date order; the file follows the dates.
    AddAssessment(ssn, "L02", Date(2026, 3, 1), 97);
    // L01 has the earliest date but is stored second. A program that took the rows as stored would
    // begin with L02 and fail in the first case.
    AddAssessment(ssn, "L01", Date(2026, 1, 15), 90);
    AddAssessment(ssn, "L03", Date(2026, 2, 10), 85);
    AddScore(ssn, "S01", Date(2026, 1, 15), 250);
    AddScore(ssn, "S01", Date(2026, 3, 1), 300);
    AddScore(ssn, "S02", Date(2026, 2, 11), 7);  // a day off: no score for L03's date
    const std::vector<std::string> withTests = {"SSN,C,9,0", "TEST,C,7,0", "DATE,D,8,0",
                                                "S01,N,4,0"};
    struct Case {
        std::vector<std::string> definitions;
        ExportPage page;
        FileFormat format;
        std::string bytes;
    };
    // With assessment fields there is one record per assessment, by date: L01 in January, L03 in
    // February, L02 in March. S01 is looked up for each of these dates and gives 250, nothing and
    // 300. In a fixed record a number stands at the right of its field, as in " 250", and a
    // missing one is four blanks.
    for (const auto& c : {
             Case{withTests, ExportPage::Multiple, FileFormat::Fixed,
                  "123456789VOLRA 120260115 250\r\n"
                  "123456789VOLRA 320260210    \r\n"
                  "123456789VOLRA 220260301 300\r\n\x1A"},
             Case{withTests, ExportPage::Multiple, FileFormat::Delimited,
                  "\"123456789\",\"VOLRA 1\",20260115,250\r\n"
                  "\"123456789\",\"VOLRA 3\",20260210,\r\n"
                  "\"123456789\",\"VOLRA 2\",20260301,300\r\n\x1A"},
             Case{withTests, ExportPage::Selection, FileFormat::Delimited,
                  "\"123456789\",\"VOLRA 1\",20260115,250\r\n\x1A"},
             // Without assessment fields one record, scored on the first assessment's date.
             Case{{"SSN,C,9,0", "S01,N,4,0", "S02,N,4,0"},
                  ExportPage::Multiple,
                  FileFormat::Delimited,
                  "\"123456789\",250,\r\n\x1A"},
             // A field of the assessment group that the program never fills still makes one
             // record per assessment.
             Case{{"SSN,C,9,0", "PERCENTILE,N,3,0"},
                  ExportPage::Multiple,
                  FileFormat::Fixed,
                  "123456789   \r\n123456789   \r\n123456789   \r\n\x1A"},
         }) {
        // The cases share the tables filled above and differ only in fields, page and format. Run
        // removes the previous file, so the order of the cases does not matter.
        Run(c.definitions, {ssn}, c.format, c.page);
        EXPECT_EQ(Written(), c.bytes);
    }
}

TEST_F(ExportFixture, StudentWithoutAssessmentsGivesNoAssessmentRecordsButOneSelectionLine) {
    AddStudent("123-45-6789", "GARCIA", Date(2000, 3, 20));
    // DATE is a field of the assessment group, so this page makes one record per assessment, and
    // this student has none.
    ExportResult r = Run({"SSN,C,9,0", "DATE,D,8,0", "S01,N,4,0"}, {"123-45-6789"},
                         FileFormat::Fixed, ExportPage::Multiple);
    // Finding no assessments is not an error: no box appears. That differs from an empty list of
    // students, which is answered with a message.
    EXPECT_EQ(r.records, 0);
    EXPECT_FALSE(fs::exists(Output()));
    EXPECT_TRUE(prompts.shown.empty());
    Run({"SSN,C,9,0", "DATE,D,8,0", "S01,N,4,0"}, {"123-45-6789"}, FileFormat::Fixed,
        ExportPage::Selection);
    // The number is followed by 8 blanks for the date and 4 for the score, which keeps the record
    // at its full 21 characters.
    EXPECT_EQ(Written(), "123456789            \r\n\x1A");  // blank date, blank score
}

TEST_F(ExportFixture, TheSourceChoosesMasterOrTemporaryTables) {
    // Both tables hold the same number, so only the last name can tell which of them was read.
    AddStudent("123-45-6789", "MASTER", Date(2000, 1, 1), "StudMast");
    AddStudent("123-45-6789", "TEMPORARY", Date(2000, 1, 1), "StudTemp");
    for (auto [source, text] : {std::pair{ExportSource::Master, "\"MASTER\"\r\n\x1A"},
                                {ExportSource::Temporary, "\"TEMPORARY\"\r\n\x1A"}}) {
        Run({"LNAME,C,31,0"}, {"123-45-6789"}, FileFormat::Delimited, ExportPage::Selection,
            source);
        EXPECT_EQ(Written(), text);
    }
}

TEST_F(ExportFixture, ValuesLongerThanTheirFieldAreCut) {
    AddStudent("123-45-6789", std::string(31, 'L'), Date(2000, 1, 1));
    // A name of 31 characters fills its field exactly, and the first name, never set, still takes
    // its three blanks. With a field of 10 the rest of the name is dropped rather than pushed into
    // the next field.
    Run({"LNAME,C,31,0", "FNAME,C,3,0"}, {"123-45-6789"}, FileFormat::Fixed);
    EXPECT_EQ(Written(), std::string(31, 'L') + "   \r\n\x1A");
    Run({"LNAME,C,10,0"}, {"123-45-6789"}, FileFormat::Fixed);
    EXPECT_EQ(Written(), std::string(10, 'L') + "\r\n\x1A");
}

TEST(ExportWriter, FormatsEveryFieldType) {
    TempDir dir;
    // The fields are given as one text with semicolons between them. Date, logical and memo fields
    // need no size here, yet each has a fixed width in the output: 8, 1 and 10 characters.
    Table::Create(dir.path(), "T", "NAME,C,6;AMOUNT,N,5,1;BORN,D;OK,L;NOTE,M");
    Table t(dir.path(), "T");
    t.Open();
    t.Append();
    // The two bytes C3 AB are one letter, which becomes the single byte EB. The name is then five
    // characters long and gets one blank to fill its field of six.
    t.SetString("NAME", "Zo\xC3\xAB\"s");  // quotes stay single; text goes out as Latin-1
    t.SetFloat("AMOUNT", 12.5);
    t.SetDate("BORN", Date(2026, 1, 2));
    t.SetBoolean("OK", true);
    t.SetString("NOTE", "memo");
    t.Post();
    // This record shows what an empty value looks like for each type. A logical field has no blank
    // form and is written as F.
    t.Append();  // every value empty
    t.Post();
    struct Case {
        FileFormat format;
        std::string bytes;
    };
    // In the first fixed line one blank fills the name and another stands before 12.5, which is
    // set to the right in five places. The empty record has 6 + 5 + 8 = 19 blanks before its F and
    // 10 after it for the memo. In the delimited form only the character field has quotes; the
    // memo has none.
    for (const auto& c : {
             Case{FileFormat::Fixed, "Zo\xEB\"s  12.520260102T      memo\r\n" +
                                         std::string(19, ' ') + "F" + std::string(10, ' ') +
                                         "\r\n\x1A"},
             Case{FileFormat::Delimited, "\"Zo\xEB\"s\",12.5,20260102,T,memo\r\n\"\",,,F,\r\n\x1A"},
         }) {
        ScriptedPrompts prompts;
        EXPECT_TRUE(WriteTextFile(t, dir / "out.txt", c.format, prompts));
        EXPECT_EQ(ReadFile(dir / "out.txt"), c.bytes);
        EXPECT_TRUE(prompts.shown.empty());
    }
}

TEST(ExportWriter, ErrorsAndEmptyTables) {
    TempDir dir;
    Table::Create(dir.path(), "T", "NAME,C,6");
    // The table is created but deliberately not opened yet, which is what makes the first attempt
    // fail to read.
    Table t(dir.path(), "T");
    ScriptedPrompts prompts;

    // A table that cannot be read.
    EXPECT_FALSE(WriteTextFile(t, dir / "out.txt", FileFormat::Fixed, prompts));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, BoxKind::Error);
    EXPECT_TRUE(prompts.shown[0].text.starts_with("Unable to read database file.\r\n(Message: "))
        << prompts.shown[0].text;

    // No records: no file, and an older one of that name goes.
    t.Open();
    WriteFile(dir / "out.txt", "old");
    prompts.shown.clear();
    // An empty table counts as success, so the result alone does not tell whether there is a file.
    // The old one is removed so that nobody takes it for the new export.
    EXPECT_TRUE(WriteTextFile(t, dir / "out.txt", FileFormat::Fixed, prompts));
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
    EXPECT_TRUE(prompts.shown.empty());

    // A file that cannot be written: its directory is a file.
    t.Append();
    t.SetString("NAME", "A");
    t.Post();
    WriteFile(dir / "notadir", "x");
    // A path that leads through an ordinary file cannot be opened whatever rights the user has, so
    // this fails the same way on any account.
    EXPECT_FALSE(WriteTextFile(t, dir / "notadir" / "out.txt", FileFormat::Fixed, prompts));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_TRUE(prompts.shown[0].text.starts_with("Unable to write to text file. \r\n(Message: "))
        << prompts.shown[0].text;
    EXPECT_EQ(ReadFile(dir / "notadir"), "x");
}

TEST_F(ExportFixture, RefusalsWriteNoFile) {
    AddStudent("123-45-6789", "GARCIA", Date(2000, 3, 20));
    // This first run leaves an EXPORT table with the field SSN and one record. The cases below
    // tell by it whether a refused run has touched the table. Its text file is removed, so that a
    // later one could only come from a refused run.
    Run({"SSN,C,9,0"}, {"123-45-6789"}, FileFormat::Fixed);
    fs::remove(Output());

    struct Case {
        std::vector<std::string> definitions;
        ExportPage page;
        std::string message;
        bool rebuilt;
    };
    // Having no fields is noticed before the table is touched. Having no students is noticed only
    // after it has been built anew with LNAME. The wording of that refusal depends on the page.
    for (const auto& c : {
             Case{{}, ExportPage::Multiple, kNoFieldsChosen, false},
             Case{{"LNAME,C,31,0"}, ExportPage::Multiple, kNoRecordsSelected, true},
             Case{{"LNAME,C,31,0"}, ExportPage::Selection, kNoRecordsAvailable, true},
         }) {
        prompts.shown.clear();
        ExportResult r = Run(c.definitions, {}, FileFormat::Fixed, c.page);
        EXPECT_FALSE(r.fileWritten);
        EXPECT_EQ(r.records, 0);
        EXPECT_EQ(Shown(), std::vector<std::string>{c.message});
        EXPECT_EQ(prompts.shown.at(0).kind, BoxKind::Error);
        EXPECT_FALSE(fs::exists(Output()));
        // With fields the table is rebuilt (and left empty); without, the old one stays.
        Table t(state.dataDir, "EXPORT", store::TableKind::Dbf);
        t.Open();
        // The name of the first field tells the tables apart: SSN is left from the run before the
        // loop, LNAME comes from this case. The case without fields has to come first, since the
        // others replace the old table.
        EXPECT_EQ(t.Fields().front().name, c.rebuilt ? "LNAME" : "SSN");
        EXPECT_EQ(t.RecordCount(), c.rebuilt ? 0 : 1);
    }
}

TEST_F(ExportFixture, ExportTableReadsBackInAnIndependentReader) {
    // The literal is split because an A right after \x8D would be read as another hexadecimal
    // digit of the same character.
    AddStudent("123-45-6789",
               "GARC\xC3\x8D"
               "A",
               Date(2000, 3, 20));
    AddAssessment("123-45-6789", "L02", Date(2026, 1, 15), 97);
    AddScore("123-45-6789", "S03", Date(2026, 1, 15), 1234);
    // The fields cover characters, dates and numbers, with a letter outside ASCII among them. S04
    // has no score, which shows how an empty number is stored.
    ExportResult r =
        Run({"SSN,C,9,0", "LNAME,C,31,0", "BIRTHDATE,D,8,0", "AGE,N,2,0", "DATE,D,8,0",
             "TRANSF_SCR,N,3,0", "S03,N,4,0", "S04,N,4,0"},
            {"123-45-6789"}, FileFormat::Delimited, ExportPage::Multiple, ExportSource::Master);
    ASSERT_EQ(r.records, 1);
    const fs::path peer = fs::path(ARDMARK_TESTS_DIR) / "tools" / "dbf_peer.py";
    // Single quotes keep a path with spaces in one piece. Joining the error output to the normal
    // output puts the script's own message into the failure text.
    std::string command = "/usr/bin/python3 '" + peer.string() + "' read '" +
                          (state.dataDir / "EXPORT.DBF").string() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // The pipe is read until it is empty before it is closed. Closing it early could end the
    // script while it is still writing, and the exit status would then say nothing about the
    // table.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    // pclose waits for the script and gives its exit status, so anything but zero means that the
    // table could not be read or that Python did not start.
    ASSERT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output,
              "[\"fields\", \"SSN C 9 0\", \"LNAME C 31 0\", \"BIRTHDATE D 8 0\", \"AGE N 2 0\", "
              "\"DATE D 8 0\", \"TRANSF_SCR N 3 0\", \"S03 N 4 0\", \"S04 N 4 0\"]\n"
              "[\"live\", \"S:123456789\", \"S:GARC\xC3\x8D"
              "A\", \"D:2000-03-20\", \"I:26\", "
              "\"D:2026-01-15\", \"I:97\", \"I:1234\", null]\n");
}

// ---------------------------------------------------------------------------------------------
// The field tree and its choice file

TEST(ExportFieldTree, BuiltInTree) {
    FieldTree tree = FieldTree::BuiltIn();
    // A new tree is not empty: two fields are chosen from the start.
    EXPECT_EQ(tree.ChosenCaptions(),
              (std::vector<std::string>{"Social Security Number", "Last Name"}));
    std::vector<std::string> groups;
    for (const auto& item : tree.Items())
        if (item.group) groups.push_back(item.caption);
    EXPECT_EQ(groups, (std::vector<std::string>{"Student Identification", "Additional Questions",
                                                "Assessment Scores", "Scores"}));
    // Four groups with 8, 15, 7 and 5 fields under them make 39 items. The u keeps the comparison
    // with size() unsigned.
    EXPECT_EQ(tree.Items().size(), 4u + 8 + 15 + 7 + 5);
    const auto& items = tree.Items();
    // Finds the position of an item by its exact caption, which is what Choose and Unchoose take.
    // The caption must exist, trailing blank included as in "AQ1 ", because a miss gives the
    // position after the last item.
    auto at = [&](const std::string& caption) {
        return static_cast<std::size_t>(
            std::find_if(items.begin(), items.end(),
                         [&](const FieldItem& i) { return i.caption == caption; }) -
            items.begin());
    };
    // A group can have a definition as well, yet it is a heading and cannot be chosen, as the
    // first call of Choose below shows.
    EXPECT_EQ(items[at("Additional Questions")].definition, "AQ,C,1,0");
    EXPECT_EQ(items[at("AQ1 ")].definition, "AQ1,C,1,0");
    EXPECT_EQ(items[at("AQ15")].definition, "AQ15,C,1,0");
    EXPECT_EQ(items[at("Scaled Score")].definition, "TRANSF_SCR,N,3,0");
    EXPECT_EQ(items[at("Score 5 - Special Code")].definition, "S05,N,4,0");
    EXPECT_FALSE(tree.Choose(at("Additional Questions")));
    // Choose tells whether the choice has changed. A field already chosen is refused, so no field
    // is exported twice.
    EXPECT_TRUE(tree.Choose(at("Test")));
    EXPECT_FALSE(tree.Choose(at("Test")));
    // The definitions come in the order of choosing. That is also the order of the fields in the
    // exported record.
    EXPECT_EQ(tree.ChosenDefinitions(),
              (std::vector<std::string>{"SSN,C,9,0", "LNAME,C,31,0", "TEST,C,7,0"}));
    tree.Unchoose(at("Social Security Number"));
    EXPECT_EQ(tree.ChosenCaptions(), (std::vector<std::string>{"Last Name", "Test"}));

    // The new list replaces the old choice and sets its order. Captions are compared without
    // regard to case or to blanks at the ends, so " aq1" finds "AQ1 ".
    tree.ChooseByCaptions({"Test", " aq1", "Social Security Number"});
    EXPECT_EQ(tree.ChosenCaptions(),
              (std::vector<std::string>{"Test", "AQ1 ", "Social Security Number"}));
    for (const char* bad : {"Scores", "Shoe Size"})
        EXPECT_THROW(tree.ChooseByCaptions({bad}), FieldTreeError) << bad;
    // The two spellings name the same field, so the list counts as repeating it.
    EXPECT_THROW(tree.ChooseByCaptions({"Age", "age"}), FieldTreeError);
    // A list with a bad caption is refused as a whole: the choice made before the three failed
    // calls is still there.
    EXPECT_EQ(tree.ChosenCaptions(),
              (std::vector<std::string>{"Test", "AQ1 ", "Social Security Number"}));
}

TEST(ExportChoiceFile, RoundTripListsTheChoiceInTreeOrder) {
    TempDir setup;
    ScriptedPrompts prompts;
    // A missing file is no error. LoadChoiceFile reports it as no value, and LoadFieldChoice puts
    // the built-in tree in its place without showing a box.
    EXPECT_EQ(LoadChoiceFile(setup.path(), ExportMode::Export, prompts), std::nullopt);
    EXPECT_EQ(LoadFieldChoice(setup.path(), ExportMode::Export, prompts), FieldTree::BuiltIn());

    FieldTree tree = FieldTree::BuiltIn();
    tree.ChooseByCaptions({"Test", "AQ1", "Social Security Number"});
    SaveChoiceFile(setup.path(), ExportMode::Upload, tree);
    ASSERT_TRUE(fs::exists(setup / "UPLOAD.TVW"));
    const std::string text = ReadFile(setup / "UPLOAD.TVW");
    // The number in a field's line is its place in the choice, counted from 1, and 0 means not
    // chosen. Test was named first, AQ1 second and the Social Security Number third, hence the 3
    // here and the 2 for AQ1.
    EXPECT_TRUE(
        text.starts_with("ARDMARK FIELD CHOICE 1\nG\t0\tStudent Identification\t\n"
                         "F\t3\tSocial Security Number\tSSN,C,9,0\n"))
        << text;
    EXPECT_NE(text.find("\nF\t2\tAQ1 \tAQ1,C,1,0\n"), std::string::npos);
    EXPECT_NE(text.find("\nG\t0\tAdditional Questions\tAQ,C,1,0\n"), std::string::npos);

    // Export and upload keep separate files, so saving the choice for one leaves the other without
    // any.
    EXPECT_EQ(LoadChoiceFile(setup.path(), ExportMode::Export, prompts), std::nullopt);
    fs::rename(setup / "UPLOAD.TVW", setup / "upload.tvw");  // found in any letter case
    auto back = LoadChoiceFile(setup.path(), ExportMode::Upload, prompts);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->ChosenCaptions(),
              (std::vector<std::string>{"Social Security Number", "AQ1 ", "Test"}));
    // Equality takes the order of the choice into account. The tree in memory still has the order
    // of choosing, so it must be put into tree order before it can equal the one read back.
    tree.ChoiceInTreeOrder();
    EXPECT_EQ(*back, tree);
    EXPECT_TRUE(prompts.shown.empty());
    // Saving again replaces the file found, rather than adding one beside it.
    SaveChoiceFile(setup.path(), ExportMode::Upload, FieldTree::BuiltIn());
    // The file found is the one in small letters, and its name is kept. A second file in capitals
    // would leave it open which of the two is read next time.
    EXPECT_FALSE(fs::exists(setup / "UPLOAD.TVW"));
    EXPECT_EQ(*LoadChoiceFile(setup.path(), ExportMode::Upload, prompts), FieldTree::BuiltIn());
}

TEST(ExportChoiceFile, DamagedOrForeignFilesAreRefused) {
    const std::string good = FormatChoiceFile(FieldTree::BuiltIn());
    // Each damaged text is the good one with a single change. If the passage to replace were not
    // found, replace would throw for a position past the end, so a misspelt case cannot pass by
    // testing the undamaged text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // The binary case gives its length, 3 + 7 = 10, because the text would otherwise end at its
    // leading zero byte. It is split before ARDMARK, whose A would be read as part of \x02. The
    // repeated name comes from turning Age into a second SEX.
    for (const auto& c : {
             Case{"empty", ""},
             Case{"foreign", "[Tree]\r\nSocial Security Number\r\n"},
             Case{"binary", std::string("\0\x01\x02"
                                        "ARDMARK",
                                        10)},
             Case{"kind", replaced("F\t0\tAge\t", "X\t0\tAge\t")},
             Case{"place", replaced("F\t0\tAge\t", "F\tone\tAge\t")},
             Case{"short line", replaced("F\t0\tAge\tAGE,N,2,0", "F\t0\tAge")},
             Case{"chosen group", replaced("G\t0\tScores", "G\t1\tScores")},
             Case{"bad type", replaced("AGE,N,2,0", "AGE,Q,2,0")},
             Case{"too long", replaced("LNAME,C,31,0", "LNAME,C,300,0")},
             Case{"two fields", replaced("AGE,N,2,0", "AGE,N,2,0;X,C,1")},
             Case{"repeated name", replaced("AGE,N,2,0", "SEX,C,1,0")},
             Case{"field before group", replaced("G\t0\tStudent Identification\t\n", "")},
             Case{"no field", "ARDMARK FIELD CHOICE 1\nG\t0\tScores\t\n"},
         }) {
        // The same text is tried twice: the parser must throw, and loading it from a file must
        // turn that into one box and the built-in tree, so a damaged file never stops the dialog
        // from opening.
        EXPECT_THROW(ParseChoiceFile(c.text), FieldTreeError) << c.what;
        TempDir setup;
        WriteFile(setup / "EXPORT.TVW", c.text);
        ScriptedPrompts prompts;
        EXPECT_EQ(LoadFieldChoice(setup.path(), ExportMode::Export, prompts), FieldTree::BuiltIn())
            << c.what;
        ASSERT_EQ(prompts.shown.size(), 1u) << c.what;
        EXPECT_EQ(prompts.shown[0].kind, BoxKind::Error);
        // The box names the whole path, so the user can tell which file was refused.
        EXPECT_NE(prompts.shown[0].text.find((setup / "EXPORT.TVW").string()), std::string::npos);
    }
    // Line ends of either kind are read.
    std::string crlf;
    // Every line feed gets a carriage return in front of it. The result must equal the tree
    // exactly, which it would not if the return stayed on the end of a definition.
    for (char ch : good)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(ParseChoiceFile(crlf), FieldTree::BuiltIn());
}

// ---------------------------------------------------------------------------------------------
// Settings and the structure listing

TEST(ExportSettings, DefaultsAndWrites) {
    TempDir root;
    // There is no settings file yet, so these are the defaults. Each mode has a directory and a
    // file name of its own under the root.
    auto s = ReadExportSettings(root.path(), ExportMode::Export);
    EXPECT_EQ(s.filename, root.path().string() + "/EXPORT/Export.txt");
    EXPECT_EQ(s.format, FileFormat::Delimited);
    EXPECT_EQ(ReadExportSettings(root.path(), ExportMode::Upload).filename,
              root.path().string() + "/UPLOAD/Upload.txt");

    // The program writes 1 for delimited and 2 for fixed. The 3 is neither, and it is read as
    // fixed, not as the default for a missing entry.
    WriteFile(root / "ARDMARK.ini", "[Upload]\r\nFileType=3\r\n");
    EXPECT_EQ(ReadExportSettings(root.path(), ExportMode::Upload).format, FileFormat::Fixed);
    WriteExportSettings(root.path(), ExportMode::Upload, {"", FileFormat::Fixed});
    WriteExportSettings(root.path(), ExportMode::Export, {"/x/e.txt", FileFormat::Delimited});
    WriteExportFilename(root.path(), ExportMode::Upload, "/y/u.txt");
    // An existing key is changed where it stands, and a new one goes to the end of its section.
    // That is why Filename follows FileType under Upload but comes before it under Export, a
    // section that is new and follows after a blank line.
    EXPECT_EQ(ReadFile(root / "ARDMARK.ini"),
              "[Upload]\r\nFileType=2\r\nFilename=/y/u.txt\r\n\r\n"
              "[Export]\r\nFilename=/x/e.txt\r\nFileType=1\r\n");
}

TEST(ExportListing, LocationsAndTypes) {
    FieldTree tree = FieldTree::BuiltIn();
    // The locations follow from adding up the sizes: 9 gives 1-9, 2 gives 10-11, 7 gives 12-18 and
    // 8 gives 19-26.
    tree.ChooseByCaptions({"Social Security Number", "Age", "Test", "Test Date"});
    StructureListing fixed = BuildStructureListing(tree, FileFormat::Fixed);
    StructureListing delimited = BuildStructureListing(tree, FileFormat::Delimited);
    std::vector<std::string> locations, types;
    // One index serves both listings, as they come from the same tree and differ only in the type
    // column: positions for a fixed file, names of data types for a delimited one.
    for (std::size_t i = 0; i < fixed.rows.size(); ++i) {
        locations.push_back(fixed.rows[i].field + " " + fixed.rows[i].size + " " +
                            fixed.rows[i].type);
        types.push_back(delimited.rows[i].type);
    }
    EXPECT_EQ(locations, (std::vector<std::string>{"Social Security Number 9 1-9", "Age 2 10-11",
                                                   "Test 7 12-18", "Test Date 8 19-26"}));
    EXPECT_EQ(types, (std::vector<std::string>{"Character", "Numerical", "Character", "Date"}));
    EXPECT_EQ(fixed.recordSize, 26);
    // The record size is the sum of the field sizes in both formats. For a delimited file it
    // leaves out the quotes and commas and is not the length of a line.
    EXPECT_EQ(delimited.recordSize, 26);
}

TEST(ExportListing, PrintFormatFillsTempAndTheReport) {
    TempDir setup;
    ScriptedPrompts prompts;
    FixedClock clock(Date(2026, 3, 20));
    FieldTree tree = FieldTree::BuiltIn();
    tree.ChooseByCaptions({"Social Security Number", "Age", "Test"});
    // Both passes use the same directory, so the second finds the TEMP table of the first. Its
    // rows must be replaced, or six would be found instead of three.
    for (auto [mode, format, title, typeLine, head] :
         {std::tuple{ExportMode::Export, FileFormat::Fixed, "Export File Structure",
                     "File Type: Fixed", "Location"},
          std::tuple{ExportMode::Upload, FileFormat::Delimited, "Import File Structure",
                     "File Type: Delimited", "Data Type"}}) {
        auto report =
            PrintExportFormat(setup.path(), tree, mode, format, "/r/EXPORT.TXT", clock, prompts);
        // The upload listing is headed Import, seen from the side that will read the file.
        EXPECT_EQ(report.title, title);
        Table temp(setup.path(), "TEMP");
        temp.Open();
        // All three columns are text, the size included, since the last one holds either a range
        // such as 10-11 or the name of a type.
        EXPECT_EQ(store::FormatFieldDefs(temp.Fields()), "Field,C,40,0;Size,C,4,0;Type,C,10,0;");
        std::vector<std::string> rows;
        for (temp.First(); !temp.Eof(); temp.Next())
            rows.push_back(temp.AsString("Field") + "|" + temp.AsString("Size") + "|" +
                           temp.AsString("Type"));
        if (format == FileFormat::Fixed)
            EXPECT_EQ(rows, (std::vector<std::string>{"Social Security Number|9|1-9", "Age|2|10-11",
                                                      "Test|7|12-18"}));
        else
            EXPECT_EQ(rows, (std::vector<std::string>{"Social Security Number|9|Character",
                                                      "Age|2|Numerical", "Test|7|Character"}));
        const std::string text = RenderText(report);
        // The parts are looked for one by one, so the layout may change without breaking the test.
        // The record size is 9 + 2 + 7 = 18, and the date is that of the fixed clock.
        for (const std::string& part :
             {std::string(title), std::string(typeLine), std::string("Record Size: 18"),
              std::string("File Name: /r/EXPORT.TXT"), std::string(head), std::string("03/20/2026"),
              std::string("Page 1 of 1")})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

}  // namespace
