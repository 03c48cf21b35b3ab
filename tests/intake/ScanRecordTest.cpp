/*
 * Checks the way from raw scanner text to typed values: the text is split into lines, a line is
 * read as a record of fixed columns, and single fields are turned into dates, numbers and codes.
 * SheetLine builds the input by putting text at columns counted from 1, the same counting the
 * record layout uses. Unreadable marks mostly become a "0" or a missing value, and the tables
 * below fix which of the two applies to which field. The tests use no files and share no state.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "intake/ScanRecord.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;
using ardmark::test::SheetLine;

namespace {

TEST(ScanLines, CleanUpRules) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Only LF ends a line, so text made of CRs alone gives no line at all, while two LFs give two
    // empty ones.
    const Case cases[] = {
        {"", {}},
        {"\r\r\r\r", {}},
        {"ABC\r\nDEF\r\n", {"ABC", "DEF"}},
        {"A|B\rC\n", {"ABC"}},                  // "|" and CR dropped anywhere
        {"FIRST\nLAST WITHOUT LF", {"FIRST"}},  // text after the last LF is lost
        {"\n\n", {"", ""}},
        {"X\r\r\r\n", {"X"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitScanText(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(ScanLines, LongLinesAreCutAndReadingCrossesBlocks) {
    // The first line outruns both the work table's field and the reader's 64 KiB block.
    std::string text = std::string(70000, 'x') + "\nNEXT\n";
    // These lines add 38,890 bytes to the 70,006 before them. The 64 KiB boundary therefore falls
    // inside the first line, and the numbered lines lie beyond it.
    for (int i = 0; i < 5000; ++i)
        text += "L" + std::to_string(i) + "|\r\n";
    std::istringstream in(text);
    ScanLineReader reader(in);
    std::string line;
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, std::string(kMaxLineLength, 'x'));
    ASSERT_TRUE(reader.Next(line));
    // The cut-off rest of the long line is dropped up to its LF; it must not come back as a line
    // of its own.
    EXPECT_EQ(line, "NEXT");
    int n = 0;
    std::string last;
    while (reader.Next(line)) {
        ++n;
        last = line;
    }
    EXPECT_EQ(n, 5000);
    EXPECT_EQ(last, "L4999");
}

TEST(ScanRecord, ShortLinesArePaddedWithBlanks) {
    ScanRecord r("SMITH");
    // 163 is the last column of the batch institution (160 to 163), so a short line can be read at
    // any field without running past its end.
    EXPECT_EQ(r.Text().size(), 163u);
    EXPECT_EQ(r.LastName(), "SMITH        ");
    EXPECT_TRUE(r.SsnBlank());
    EXPECT_EQ(r.Responses(), std::string(75, ' '));
    EXPECT_EQ(r.FormDigit(), ' ');
    // A blank score is "no value", which callers can tell from a score of 0.
    EXPECT_FALSE(r.StudentScore(1).has_value());
}

TEST(ScanRecord, EveryFieldReadsItsOwnColumns) {
    // The fields lie side by side without gaps, so a start or width that is off by one picks up a
    // neighbour's character. The closing "D" of the responses marks column 148, right before the
    // batch date at 149.
    SheetLine s;
    s.At(1, "MC DONALD").At(14, "ANNA MARIA").At(24, "123456789").At(33, "071599");
    s.At(39, "04").At(41, "7").At(42, "2").At(43, "3").At(44, "ABCDEFGHI ?1JAB");
    s.At(59, "05").At(61, "1234").At(65, " 11 22 33");
    std::string responses = std::string(74, 'A') + "D";
    s.At(74, responses).At(149, "10/01/2025").At(159, "3").At(160, "XY12");
    ScanRecord r(s.Text());
    EXPECT_EQ(r.Ssn(), "123-45-6789");
    EXPECT_EQ(r.LastName(), "MC DONALD    ");
    EXPECT_EQ(r.FirstName(), "ANNA MARIA");
    EXPECT_EQ(r.BirthDate(store::Date(2026, 3, 1)), store::Date(1999, 7, 15));
    EXPECT_EQ(r.LanguageGroup(), "04");
    EXPECT_EQ(r.Ethnicity(), "7");
    EXPECT_EQ(r.Sex(), "2");
    EXPECT_EQ(r.FormDigit(), '3');
    std::string answers;
    // "A" to "I" give 1 to 9, and blank, "?" and "1" give 0. "J" is shifted by the same distance
    // as the other letters and lands on ":", the character after "9".
    for (int q = 1; q <= 15; ++q)
        answers += r.AdditionalAnswer(q);
    EXPECT_EQ(answers, "123456789000:12");
    EXPECT_EQ(r.Level(), "05");
    EXPECT_EQ(r.SpecialCode(), "1234");
    // Scores 1 to 3 are the three-column fields from column 65. Scores 4 and 5 read the level "05"
    // and the special code "1234" once more, as numbers.
    const std::optional<int> scores[] = {11, 22, 33, 5, 1234};
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(r.StudentScore(k), scores[k - 1]) << "score " << k;
    EXPECT_EQ(r.Responses(), responses);
    EXPECT_EQ(r.BatchDate(), "10/01/2025");
    EXPECT_EQ(r.BatchForm(), '3');
    EXPECT_EQ(r.BatchInstitution(), "XY12");
}

TEST(ScanRecord, SsnRules) {
    struct Case {
        const char* digits;
        bool blank;
        const char* ssn;
    };
    // One mark of any kind, even "?", makes the number non-blank, and the dashes are set by
    // position whatever the digits are. The literal with \xA3 is split in two because a hex escape
    // would otherwise swallow the digits after it.
    const Case cases[] = {
        {"123456789", false, "123-45-6789"},
        {"12345678 ", false, "123-45-678 "},
        {"    ?    ", false, "   - ?-    "},
        {"12\xA3"
         "456789",
         false, "12\xA3-45-6789"},  // one byte per position
        {"         ", true, "   -  -    "},
    };
    for (const auto& c : cases) {
        ScanRecord r(SheetLine().At(24, c.digits).Text());
        EXPECT_EQ(r.SsnBlank(), c.blank) << c.digits;
        EXPECT_EQ(r.Ssn(), c.ssn) << c.digits;
    }
}

TEST(ScanRecord, NamesInMixedCase) {
    // Only a blank starts a new word; after an apostrophe or a hyphen the letters become small.
    // Leading blanks are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"MC DONALD", "Mc Donald"},
        {"o'BRIEN", "O'brien"},
        {"  DE LA CRUZ", "  De La Cruz"},
        {"ANNE-MARIE", "Anne-marie"},
        {"", ""},
        {"X", "X"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MixedCase(in), out) << in;
}

// Read in 2026: two-digit years up to 26 are of this century, later ones of the last.
TEST(ScanRecord, BirthDateTakesTheCenturyOfToday) {
    const store::Date today(2026, 3, 1);
    // Only the year digits are compared with today's: "122526" gives December 2026 although that
    // lies after March 1, 2026, while "27" already means 1927.
    const std::pair<const char*, std::optional<store::Date>> cases[] = {
        {"010205", store::Date(2005, 1, 2)},  // today's typical entrant
        {"010200", store::Date(2000, 1, 2)},
        {"122526", store::Date(2026, 12, 25)},  // the current year's digits
        {"010227", store::Date(1927, 1, 2)},    // one above them
        {"123199", store::Date(1999, 12, 31)},
        {" 1 299", store::Date(1999, 1, 2)},   // blanks around month and day are read past
        {"022900", store::Date(2000, 2, 29)},  // 2000 was a leap year
        {"023099", std::nullopt},              // no such day
        {"130199", std::nullopt},
        {"0102 5", std::nullopt},  // the year needs both digits
        {"      ", std::nullopt},
        {"AB0199", std::nullopt},
    };
    for (const auto& [text, date] : cases)
        EXPECT_EQ(ScanRecord(SheetLine().At(33, text).Text()).BirthDate(today), date) << text;
}

TEST(ScanRecord, DigitCodesOfLanguageGroupAndLevel) {
    // The two positions follow different rules. A blank in the first stays a blank and any other
    // non-digit there becomes "0"; in the second, blanks and other non-digits alike become "0". So
    // "7 " reads as "70" and " 7" stays " 7".
    const std::pair<const char*, const char*> cases[] = {
        {"12", "12"}, {" 7", " 7"}, {"7 ", "70"}, {"  ", " 0"},
        {"X7", "07"}, {"?9", "09"}, {"1X", "10"}, {"??", "00"},
    };
    for (const auto& [marks, code] : cases) {
        ScanRecord r(SheetLine().At(39, marks).At(59, marks).Text());
        EXPECT_EQ(r.LanguageGroup(), code) << marks;
        EXPECT_EQ(r.Level(), code) << marks;
    }
}

TEST(ScanRecord, EthnicitySexAndAdditionalQuestions) {
    for (char c : std::string("012345678 9?A")) {
        // Two copies of the character fill column 41 (ethnicity) and column 42 (sex) at once, so
        // one line tests both ranges: 1 to 8 and 1 to 2.
        ScanRecord r(SheetLine().At(41, std::string(2, c)).At(44, std::string(1, c)).Text());
        bool ethnicity = c >= '1' && c <= '8';
        bool sex = c == '1' || c == '2';
        EXPECT_EQ(r.Ethnicity(), ethnicity ? std::string(1, c) : "0") << c;
        EXPECT_EQ(r.Sex(), sex ? std::string(1, c) : "0") << c;
        EXPECT_EQ(r.AdditionalAnswer(1), c == 'A' ? "1" : "0") << c;
    }
    // Question 15 is the last one, in column 44 + 14 = 58.
    EXPECT_EQ(ScanRecord(SheetLine().At(58, "I").Text()).AdditionalAnswer(15), "9");
}

TEST(ScanRecord, ScoresTrimmedAndUntrimmed) {
    struct Case {
        const char* field;
        std::optional<int> untrimmed, trimmed;
    };
    // An all-blank field has no value, whereas marks that form no number give 0. Both readings
    // accept leading blanks and a sign.
    const Case cases[] = {
        {"   ", std::nullopt, std::nullopt},
        {" 12", 12, 12},
        {"12 ", 0, 12},  // a trailing blank spoils only the untrimmed reading
        {"012", 12, 12},
        {"1 2", 0, 0},
        {" -5", -5, -5},
        {"+7 ", 0, 7},
        {"ABC", 0, 0},
        {"?  ", 0, 0},
        {"  -", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadNumberUntrimmed(c.field), c.untrimmed) << c.field;
        EXPECT_EQ(ReadNumberTrimmed(c.field), c.trimmed) << c.field;
    }
}

TEST(ScanRecord, BatchValues) {
    // The field is ten columns wide, so a short date is followed by blanks. The year needs four
    // digits here, unlike the date an operator types.
    const std::pair<const char*, std::optional<store::Date>> dates[] = {
        {"09/15/2025", store::Date(2025, 9, 15)},
        {"9/5/2025  ", store::Date(2025, 9, 5)},
        {"02/30/2025", std::nullopt},
        {"09/15/25  ", std::nullopt},
        {"2025-09-15", std::nullopt},
        {"          ", std::nullopt},
    };
    for (const auto& [text, date] : dates)
        EXPECT_EQ(ParseBatchDate(text), date) << text;
    EXPECT_EQ(ParseBatchForm('4'), 4);
    EXPECT_EQ(ParseBatchForm(' '), 0);
    EXPECT_EQ(ParseBatchForm('X'), 0);
}

}  // namespace
