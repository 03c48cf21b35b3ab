#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Date.h"

namespace ardmark::intake {

// The front end writes 148 characters per sheet; the batch values make it 163.
inline constexpr int kRecordLength = 163;
// A line is kept in the work table's Data field, so nothing past 200 characters survives.
inline constexpr std::size_t kMaxLineLength = 200;
inline constexpr int kResponseCount = 75;

// Cuts scan-file bytes into lines: LF ends a line, CR and "|" are dropped wherever they are,
// text after the last LF is ignored, and a line is cut to maxLength (the rest of it up to
// its LF is skipped). Reads in blocks, so memory does not grow with the file.
class ScanLineReader {
public:
    explicit ScanLineReader(std::istream& in, std::size_t maxLength = kMaxLineLength);
    // The next complete line; false at the end.
    bool Next(std::string& line);

private:
    bool Fill();

    std::istream& m_in;
    std::size_t m_maxLength;
    std::vector<char> m_block;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

// Every line of a whole text, by the rules of ScanLineReader.
std::vector<std::string> SplitScanText(std::string_view text);

// A score field read as the student and assessment records read it: nullopt when all blank;
// leading blanks, a sign and decimal digits give the number; anything else (a trailing blank
// too) gives 0.
std::optional<int> ReadNumberUntrimmed(std::string_view field);
// As the score records read it: blanks on both sides are removed first.
std::optional<int> ReadNumberTrimmed(std::string_view field);

// "MC DONALD" gives "Mc Donald": the first non-blank after a blank (or at the start) upper
// case, every other character lower case, blanks kept. Letters outside ASCII are left alone.
std::string MixedCase(std::string_view name);

// A test date of the batch values: "MM/DD/YYYY" (one-digit month and day allowed, blanks
// around it ignored); nullopt when it does not convert.
std::optional<store::Date> ParseBatchDate(std::string_view text);
// A batch form number: its digit, 0 when it is not a digit.
int ParseBatchForm(char c);

// One line of the scan file after clean-up, padded with blanks to 163 characters. Positions
// are 1-based as the layout gives them; every reading rule lives here.
class ScanRecord {
public:
    explicit ScanRecord(std::string_view line);

    // `length` characters from 1-based `position`.
    std::string_view Field(int position, int length) const;
    const std::string& Text() const { return m_text; }

    std::string_view LastName() const { return Field(1, 13); }
    std::string_view FirstName() const { return Field(14, 10); }
    std::string_view SsnDigits() const { return Field(24, 9); }
    // All nine SSN positions blank: the record is skipped.
    bool SsnBlank() const;
    // NNN-NN-NNNN from the nine positions as they are.
    std::string Ssn() const;
    // Month, day and a two-digit year, whose century is the one FullYear gives in the year
    // `today` falls in; nullopt when it does not convert.
    std::optional<store::Date> BirthDate(const store::Date& today) const;
    // Positions 39-40: a blank first digit stays blank, another non-digit gives "0"; any
    // non-digit second digit gives "0".
    std::string LanguageGroup() const;
    std::string Ethnicity() const;  // "1" to "8", else "0"
    std::string Sex() const;        // "1" or "2", else "0"
    char FormDigit() const { return m_text[42]; }
    // Question 1 to 15: "A" to "I" give "1" to "9" (the character code less 16, which later
    // letters follow too); a blank or any character before "A" gives "0".
    std::string AdditionalAnswer(int question) const;
    // Positions 59-60 under the rules of 39-40.
    std::string Level() const;
    std::string_view SpecialCode() const { return Field(61, 4); }
    // Score k = 1 to 5 at 65-67, 68-70, 71-73, 59-60, 61-64.
    std::string_view ScoreField(int k) const;
    std::optional<int> StudentScore(int k) const { return ReadNumberUntrimmed(ScoreField(k)); }
    std::optional<int> SheetScore(int k) const { return ReadNumberTrimmed(ScoreField(k)); }
    std::string_view Responses() const { return Field(74, kResponseCount); }

    // The batch values the scanning run appended.
    std::string_view BatchDate() const { return Field(149, 10); }
    char BatchForm() const { return m_text[158]; }
    std::string_view BatchInstitution() const { return Field(160, 4); }

private:
    std::string m_text;
};

}  // namespace ardmark::intake
