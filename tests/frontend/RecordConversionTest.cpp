/*
 * Checks the conversion of scanned sheet lines into fixed-column records, from single fields up to
 * whole files. The first tests feed literals to the field functions; the next build full lines
 * with Rec and ServerLine, pass them to ConvertRecord and look at slices of the result. The
 * ConvertFileTest cases write real files in a temporary directory, run ConvertFile with paths from
 * DefaultOutputs and compare what was written, including the sheets set aside in the held file.
 * Positions given to Rec count from 1 while substr offsets count from 0, so position 24 appears as
 * offset 23.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "frontend/RecordConversion.h"

using namespace ardmark::frontend;
namespace fs = std::filesystem;

namespace {

// A record of `length` blanks with `text` written from 1-based position `pos`.
struct Rec {
    std::string text;
    explicit Rec(std::size_t length) : text(length, ' ') {}
    // Overwrites in place, so the length stays as constructed as long as the value ends inside the
    // record; a value running past the end would lengthen it, and a position more than one past
    // the end makes replace throw. Returning the record itself lets calls chain, even on a
    // temporary, whose text must then be copied before the statement ends.
    Rec& At(std::size_t pos, std::string_view value) {
        text.replace(pos - 1, value.size(), value);
        return *this;
    }
    std::string Field(std::size_t pos, std::size_t n) const { return text.substr(pos - 1, n); }
};

// The scanning server's 40-character prefix in front of a record.
std::string ServerLine(const std::string& record) {
    std::string prefix = "0001 20261215 101 BATCH0007";
    // Blanks fill the header up to exactly 40, which puts position 1 of the record at character 41
    // of the line.
    prefix.resize(40, ' ');
    return prefix + record;
}

TEST(RecordConversionFields, TwoColumnsAndScoreAndFourOneFourFields) {
    struct {
        char a, b;
        // A mark in the first column alone gets a leading 0 and one in the second column alone a
        // leading 1, so '7' there reads 17. Marks in both leave a question mark in the last place.
        const char* want;
    } columns[] = {{' ', ' ', "  "}, {'3', ' ', "03"}, {' ', '7', "17"}, {'2', '5', " ?"}};
    for (const auto& c : columns)
        EXPECT_EQ(TwoColumns(c.a, c.b), c.want) << "'" << c.a << c.b << "'";

    struct {
        const char* field;
        bool serial;
        // The last character moves to the front, so 235 becomes 523. An A in that place turns into
        // 1, and blanks behind it are filled with zeros: "  1" becomes 100. With the last place
        // blank nothing is filled, and "12 " gives " 12". A question mark turns the whole field
        // into 000. H counts as 1 only when the serial flag is set.
        const char* want;
    } scores[] = {
        {"00A", false, "100"}, {"  1", false, "100"}, {"1?2", false, "000"},
        {"235", false, "523"}, {"00H", true, "100"},  {"00H", false, "H00"},
        {"00A", true, "100"},  {"   ", false, "   "}, {"12 ", false, " 12"},
    };
    for (const auto& c : scores)
        EXPECT_EQ(ScoreField(c.field, c.serial), c.want) << "'" << c.field << "' " << c.serial;

    struct {
        const char* field;
        // The last character moves to the front here too, with A read as 1: " 5A" becomes "1 5"
        // and then 105. Unlike a score field, one holding a question mark ends as two blanks and
        // the question mark, not as 000.
        const char* want;
    } fields414[] = {{"57A", "157"}, {" 5 ", "  5"}, {"   ", "   "}, {"  A", "100"},
                     {" 5A", "105"}, {"57 ", " 57"}, {"5?A", "  ?"}};
    for (const auto& c : fields414)
        EXPECT_EQ(Field414(c.field), c.want) << "'" << c.field << "'";
}

TEST(RecordConversionFields, NumberAsTwentyOneBinaryDigits) {
    struct {
        const char* field;
        // Leading and trailing blanks do not matter, and a field that is blank or does not start
        // with a number counts as zero. The result has 21 digits whatever the input, so 5 is 101
        // behind eighteen zeros.
        const char* want;
    } cases[] = {
        {"5                    ", "000000000000000000101"},
        {"                     ", "000000000000000000000"},
        {"0", "000000000000000000000"},
        {"  12", "000000000000000001100"},
        // 2,097,152 is 2^21: twenty-two digits, of which the last 21 are kept.
        {"2097152", "000000000000000000000"},
        {"2097153", "000000000000000000001"},
        {"x7", "000000000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BinaryDigits21(c.field), c.want) << "'" << c.field << "'";
}

TEST(RecordConversion, VolraFromTheImageServer) {
    Rec r(150);  // two characters past the nominal length
    // Each value aims at one rule: a doubtful mark in a name, the two-column field, a
    // four-character number, and three score fields in a row from position 65.
    r.At(1, "123456789")
        .At(30, "DOE*")
        .At(39, "*1")
        .At(59, " 7")
        .At(61, "12*4")
        .At(65, "00A")
        .At(68, "235")
        .At(71, "  *")
        .At(149, "XY");
    std::string rec = ConvertRecord(ServerLine(r.text), Build::Image, SheetForm::Volra);
    ASSERT_EQ(rec.size(), 150u) << "a longer record is written as it comes";
    // An empty Rec serves only to read the result by the same 1-based positions that were used to
    // build the input.
    Rec got(0);
    got.text = rec;
    EXPECT_EQ(got.Field(1, 9), "123456789");
    EXPECT_EQ(got.Field(30, 4), "DOE?");
    EXPECT_EQ(got.Field(39, 2), " ?");
    EXPECT_EQ(got.Field(59, 2), "17");
    // One doubtful character spoils the whole four-character field, whereas in the name at 30 only
    // that character changes to a question mark.
    EXPECT_EQ(got.Field(61, 4), "   ?");
    EXPECT_EQ(got.Field(65, 9), "100523000");
    EXPECT_EQ(got.Field(149, 2), "XY");
}

TEST(RecordConversion, LengthsPrefixesAndBuilds) {
    Rec r(160);
    // The Z at position 160 lies beyond the nominal 148, so the input is overlong for the builds
    // compared below, and the H shows which of them reads it as 1.
    r.At(1, "987654321").At(65, "00H").At(160, "Z");
    const std::string server = ServerLine(r.text);

    // The older build cuts to the nominal length after the prefix.
    std::string older = ConvertRecord(server, Build::OlderImage, SheetForm::Volra);
    EXPECT_EQ(older.size(), 148u);
    EXPECT_EQ(older.substr(0, 9), "987654321");
    EXPECT_EQ(older.substr(64, 3), "H00");

    // The serial program's lines have no prefix, and its H stands for a 1.
    std::string serial = ConvertRecord(r.text, Build::Serial, SheetForm::Volra);
    EXPECT_EQ(serial.size(), 160u);
    EXPECT_EQ(serial.substr(64, 3), "100");

    // Damaged lines: shorter than the prefix, or than a field, are padded to the form.
    EXPECT_EQ(ConvertRecord("short", Build::Image, SheetForm::Volra), std::string(148, ' '));
    std::string cut = ConvertRecord(std::string(40, '-') + "12345", Build::Image, SheetForm::Plov);
    // The five characters left after the prefix are kept, and 131 blanks bring them to the 136 of
    // this form.
    EXPECT_EQ(cut, "12345" + std::string(131, ' '));
    EXPECT_EQ(ConvertRecord("", Build::Serial, SheetForm::Raw414).size(), 432u);
}

TEST(RecordConversion, PlovAndFourOneFour) {
    Rec plov(136);
    plov.At(44, "1?34").At(48, "00A").At(51, "  1").At(54, "9*9");
    std::string p = ConvertRecord(ServerLine(plov.text), Build::Image, SheetForm::Plov);
    EXPECT_EQ(p.substr(43, 4), "   ?");
    EXPECT_EQ(p.substr(47, 9), "A00100000") << "no A rule for PLOV";

    Rec raw(432);
    // Five three-character fields start at 52: "57A", " 5 ", "  A", "5?A" and a blank one. They
    // convert to "157", "  5", "100", "  ?" and blanks, which makes the 15 characters expected
    // below. The 5 at 143 opens the field that becomes 21 binary digits.
    raw.At(24, "555443333").At(52, "57A 5   A5?A   ").At(143, "5");
    std::string image = ConvertRecord(ServerLine(raw.text), Build::Image, SheetForm::Raw414);
    EXPECT_EQ(image.size(), 432u);
    EXPECT_EQ(image.substr(51, 15), "157  5100  ?   ");
    EXPECT_EQ(image.substr(142, 21), "000000000000000000101");

    // The older build takes 423 characters and leaves the fields as they are.
    std::string older = ConvertRecord(ServerLine(raw.text), Build::OlderImage, SheetForm::Raw414);
    EXPECT_EQ(older.size(), 423u);
    EXPECT_EQ(older.substr(51, 15), "57A 5   A5?A   ");
    EXPECT_EQ(older.substr(142, 21), "5" + std::string(20, ' '));
}

TEST(RecordConversion, SortsByTheStudentKeyOnly) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(11);
    auto text = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    // Everything around positions 24-32 varies, so only the key can order the lines.
    std::vector<std::string> lines;
    std::set<std::string> keys;
    while (lines.size() < 500) {
        std::string key = text(9);
        // A key drawn twice is dropped. With equal keys std::sort could leave two lines in either
        // order, and comparing whole lines would then fail without cause. The tail of 0 to 19
        // characters makes the line lengths differ as well.
        if (keys.insert(key).second) lines.push_back(text(23) + key + text(rng() % 20));
    }
    std::vector<std::string> expected = lines;
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.substr(23, 9) < b.substr(23, 9); });
    SortByStudentKey(lines);
    EXPECT_EQ(lines, expected);

    std::vector<std::string> none;
    SortByStudentKey(none);
    EXPECT_TRUE(none.empty());
    std::vector<std::string> shortLines = {"b", "a"};  // no key at all: equal, left in place
    SortByStudentKey(shortLines);
    EXPECT_EQ(shortLines, (std::vector<std::string>{"b", "a"}));
}

// Gives each test its own empty directory under the system's temporary path and removes it
// afterwards, so appended output can't carry over from one test to the next.
class ConvertFileTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The test's name is part of the path, which keeps the tests of this fixture apart.
        dir = fs::temp_directory_path() /
              ("ardmark-conversion-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An interrupted run may have left the directory behind; its files would be appended to
        // and spoil the comparisons.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const fs::path& file, const std::string& text) const {
        // Binary mode keeps CR LF as given on Windows too. The file is replaced, not extended, and
        // the temporary stream closes at the end of the statement, so the text can be read by the
        // next call. The parent directory must exist already.
        std::ofstream(file, std::ios::binary) << text;
    }
    // A file that can't be opened reads as an empty string, so a missing output shows up as a
    // failed comparison.
    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ConvertFileTest, TwoRunsAppendAndTheSortedFileTakesEveryRunAgain) {
    auto raw414 = [](const char* ssn) { return ServerLine(Rec(432).At(24, ssn).text); };
    const fs::path input = dir / "Data" / "414.dat";
    fs::create_directories(input.parent_path());
    auto outputs = DefaultOutputs(Build::Image, SheetForm::Raw414, dir / "cwd", dir / "drive",
                                  dir / "sheetdesk");
    // The test doesn't create drive/tolk itself; the later reads succeed only if the code under
    // test does.
    ASSERT_EQ(outputs.records, dir / "drive" / "tolk" / "tolkraw.dat");
    ASSERT_EQ(outputs.sorted, dir / "drive" / "tolk" / "tolkstd.dat");

    Write(input, raw414("300000000") + "\r\n" + raw414("100000000") + "\r\n");
    auto first = ConvertFile(input, Build::Image, SheetForm::Raw414, outputs);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.records, 2u);
    // The second run's file ends without a line end.
    Write(input, raw414("200000000"));
    auto second = ConvertFile(input, Build::Image, SheetForm::Raw414, outputs);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.records, 1u);

    auto keys = [](const std::string& text) {
        std::string out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // getline removes the LF only, so a CR must remain as the last character. EXPECT is
            // needed here because ASSERT can't be used in a function that returns a value.
            EXPECT_EQ(line.back(), '\r');
            out += line.substr(23, 1);
        }
        return out;
    };
    // The first run appends its sorted records, 1 and 3. The second sorts the whole record file,
    // now 3, 1, 2, and appends all three, so the earlier records appear twice. The record file
    // itself keeps the order of arrival.
    EXPECT_EQ(keys(Read(*outputs.sorted)),
              "13"
              "123");
    EXPECT_EQ(keys(Read(outputs.records)), "312");
}

TEST_F(ConvertFileTest, MissingInputWritesNothing) {
    auto outputs = DefaultOutputs(Build::Serial, SheetForm::Volra, dir, dir / "drive", dir);
    EXPECT_EQ(outputs.records, dir / "ardmark.asc");
    auto r = ConvertFile(dir / "Ardmark.dat", Build::Serial, SheetForm::Volra, outputs);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Ardmark.dat"), std::string::npos);
    // The output must not even be created empty when the input can't be opened.
    EXPECT_FALSE(fs::exists(outputs.records));
}

TEST_F(ConvertFileTest, SerialVolraRecordsAppendedWithCrLf) {
    const fs::path input = dir / "Ardmark.dat";
    // One line ends in LF and the other in CR LF; both are accepted, and both records are written
    // with CR LF.
    Write(input, Rec(148).At(1, "111223333").At(65, "00H").text + "\n" +
                     Rec(148).At(1, "444556666").text + "\r\n");
    auto outputs = DefaultOutputs(Build::Serial, SheetForm::Volra, dir, dir / "drive", dir);
    Write(outputs.records, "an earlier record\r\n");
    auto r = ConvertFile(input, Build::Serial, SheetForm::Volra, outputs);
    ASSERT_TRUE(r.ok) << r.error;
    // Counts this run's records only, not the one already in the file.
    EXPECT_EQ(r.records, 2u);
    std::string want = "an earlier record\r\n" + Rec(148).At(1, "111223333").At(65, "100").text +
                       "\r\n" + Rec(148).At(1, "444556666").text + "\r\n";
    EXPECT_EQ(Read(outputs.records), want);
}

TEST(RecordConversionPaths, OlderBuildWritesIntoItsFixedDirectories) {
    const fs::path cwd = "/run/cwd", drive = "/run/drive", desk = "/run/sheetdesk";
    EXPECT_EQ(DefaultOutputs(Build::OlderImage, SheetForm::Volra, cwd, drive, desk).records,
              desk / "ardmark.asc");
    EXPECT_EQ(DefaultOutputs(Build::OlderImage, SheetForm::Plov, cwd, drive, desk).records,
              desk / "plov.asc");
    auto older414 = DefaultOutputs(Build::OlderImage, SheetForm::Raw414, cwd, drive, desk);
    // The older build puts its 414 records straight into tolkstd.dat, the name the newer image
    // build uses for its sorted copy, and so has no second output.
    EXPECT_EQ(older414.records, drive / "tolk" / "tolkstd.dat");
    EXPECT_FALSE(older414.sorted.has_value());
    EXPECT_EQ(DefaultOutputs(Build::Image, SheetForm::Plov, cwd, drive, desk).records,
              drive / "plov.asc");
}

}  // namespace

TEST(RecordConversionDoubts, WhatKeepsASheetOutOfTheScanFile) {
    // Returns a fresh copy for each case, so a change made through At stays within that case.
    auto clean = [] { return Rec(148).At(1, "SMITH").At(14, "ANNA").At(24, "123456789"); };
    struct Case {
        const char* name;
        Rec record;
        char stacker;
        std::string serverReason;
        // An empty string means the sheet is not held.
        std::string want;
    } cases[] = {
        {"clean", clean(), '0', "", ""},
        // A sheet the server sent aside for its doubles is judged by its marks.
        {"alternate stacker, nothing in doubt", clean(), '1', "", ""},
        {"not a sheet", Rec(148), '1', "No timing marks found.",
         "alternate stacker: No timing marks found"},
        {"no SSN", clean().At(24, "         "), '0', "", "no SSN"},
        {"SSN incomplete", clean().At(28, " "), '0', "", "SSN incomplete"},
        {"doubt in the SSN", clean().At(25, "*"), '0', "", "a doubtful mark in the SSN"},
        {"doubt in the name", clean().At(3, "*"), '0', "", "a doubtful mark in the name"},
        {"doubt in the birth date", clean().At(34, "*"), '0', "",
         "a doubtful mark in the birth date"},
        {"doubt in the form", clean().At(43, "*"), '0', "", "a doubtful mark in the form"},
        // Two marks in a score field read 000, as the conversion has it.
        {"double in a score", clean().At(66, "*"), '0', "", ""},
        // Two marks on an answer are scored; a faint one the server names.
        {"double on an answer", clean().At(80, "*"), '1', "", ""},
        {"faint on an answer", clean().At(80, "*"), '1',
         "marks too faint to be sure of (position 80)",
         "alternate stacker: marks too faint to be sure of (position 80)"},
        {"short record", Rec(20).At(1, "SMITH"), '0', "", "no SSN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DoubtsOf(c.record.text, c.stacker, c.serverReason), c.want) << c.name;
}

// The serial scanner's doubtful sheets are held too, numbered by their line.
TEST_F(ConvertFileTest, SerialSheetsInDoubtAreHeldByTheirLine) {
    const fs::path input = dir / "Ardmark.dat";
    std::string good = Rec(148).At(1, "SMITH").At(24, "123456789").text;
    std::string doubt = Rec(148).At(1, "JONES").At(24, "12*456789").text;
    Write(input, good + "\r\n" + doubt + "\r\n");
    auto outputs = DefaultOutputs(Build::Serial, SheetForm::Volra, dir, dir / "drive", dir);
    // A serial line has no kept image, so the image directory and name stay empty, and the input
    // path stands in as the batch.
    outputs.held = HeldSheets{dir / kHeldFile, input.string(), {}, {}, std::nullopt, std::nullopt};
    auto r = ConvertFile(input, Build::Serial, SheetForm::Volra, outputs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 1u);
    ASSERT_EQ(r.held.size(), 1u);
    EXPECT_EQ(r.held[0].sheet, 2);
    EXPECT_EQ(r.held[0].reasons, "a doubtful mark in the SSN");
    EXPECT_TRUE(r.held[0].image.empty());
    // The held record is the converted one, with the question mark in place of the asterisk.
    EXPECT_EQ(r.held[0].record.substr(23, 9), "12?456789");
}

// Doubtful sheets go to the held file with their batch, number, kept image and reasons; the
// clean ones to the record file as before.
TEST_F(ConvertFileTest, DoubtfulSheetsAreHeldWithTheirImage) {
    auto line = [](const char* number, char stacker, const std::string& record) {
        // Six digits of sheet number and twelve of time put the stacker at character 19. The same
        // eighteen digits, after "101-", name the image file below.
        std::string prefix = std::string(number) + "261215103000" + stacker;
        prefix.resize(40, ' ');
        return prefix + record + "\r\n";
    };
    std::string good = Rec(148).At(1, "SMITH").At(24, "123456789").text;
    std::string noSsn = Rec(148).At(1, "JONES").text;
    std::string blank = Rec(148).text;
    const fs::path input = dir / "Data" / "101.dat";
    fs::create_directories(dir / "Data" / "Images");
    Write(input, line("000001", '0', good) + line("000002", '0', noSsn) +
                     line("000003", '1', blank) + line("000004", '0', good));
    // The reason is matched to its sheet by the six-digit number in front.
    Write(dir / "Data" / "101.why", "000003 No timing marks found\r\n");
    Write(dir / "Data" / "Images" / "101-000003261215103000.jpg", "jpeg");
    auto outputs = DefaultOutputs(Build::Image, SheetForm::Volra, dir, dir, dir);
    outputs.held = HeldSheets{dir / kHeldFile,          "batch-7",   dir / "Data" / "Images", "101",
                              dir / "Data" / "101.why", std::nullopt};
    auto r = ConvertFile(input, Build::Image, SheetForm::Volra, outputs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 2u);
    EXPECT_EQ(Read(outputs.records), good + "\r\n" + good + "\r\n");
    ASSERT_EQ(r.held.size(), 2u);
    EXPECT_EQ(r.held[0].sheet, 2);
    EXPECT_EQ(r.held[0].reasons, "no SSN");
    // Only sheet 3 has an image on disk; a sheet without one is still held, with an empty path.
    EXPECT_TRUE(r.held[0].image.empty());
    EXPECT_EQ(r.held[1].sheet, 3);
    EXPECT_EQ(r.held[1].reasons, "alternate stacker: No timing marks found");
    EXPECT_EQ(r.held[1].image, dir / "Data" / "Images" / "101-000003261215103000.jpg");
    // One line per held sheet, separated by tabs: batch, number, image, reasons, record and an
    // empty last field. The missing image of sheet 2 leaves two tabs side by side, which keeps the
    // later fields in their places.
    EXPECT_EQ(Read(dir / kHeldFile),
              "batch-7\t2\t\tno SSN\t" + noSsn + "\t\r\nbatch-7\t3\t" + r.held[1].image.string() +
                  "\talternate stacker: No timing marks found\t" + blank + "\t\r\n");
    // Read back from where a batch began, as the batch dialog lists them.
    auto back = ReadHeldSheets(dir / kHeldFile, 0);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].reasons, r.held[1].reasons);
    // The first sheet's line takes 16 characters with its line end, so the 17th shows that a
    // second entry follows.
    EXPECT_EQ(HeldList(back).substr(0, 17), "Sheet 2: no SSN\nS");
}
