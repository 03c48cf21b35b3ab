/*
 * Turns the raw bytes of a scan file into lines, and each line into names, dates, codes, scores
 * and responses. ScanLineReader pulls blocks from a stream and hands out one cleaned line at a
 * time; SplitScanText runs the same reader over text in memory. A ScanRecord fixes one line to the
 * record length, and its accessors read set columns through the small parsers at the top. Unusable
 * input comes back from those parsers as nullopt, 0 or a "0" digit, so one spoiled column leaves
 * the others readable.
 */
#include "intake/ScanRecord.h"

#include <istream>
#include <sstream>

namespace ardmark::intake {

namespace {

constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllBlank(std::string_view s) {
    return s.find_first_not_of(' ') == std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view s) {
    auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

// A sign and at least one decimal digit, nothing else; 0 otherwise. Four columns at most
// reach here, so the value cannot overflow.
int SignedDigits(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 9) return 0;
    int value = 0;
    for (char c : s) {
        if (!IsDigit(c)) return 0;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// One or two digits, blanks around them allowed.
std::optional<unsigned> SmallNumber(std::string_view s) {
    s = TrimBlanks(s);
    if (s.empty() || s.size() > 2) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// Folds the ways a date can fail into nullopt: a missing month or day, a year below 1, or a
// combination the Date constructor throws on.
std::optional<store::Date> MakeDate(int year, std::optional<unsigned> month,
                                    std::optional<unsigned> day) {
    if (!month || !day || year < 1) return std::nullopt;
    try {
        return store::Date(year, *month, *day);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Starts from "00" and overwrites what is usable: " 5" stays " 5", "x7" gives "07", "3 " gives
// "30" and two blanks give " 0".
std::string TwoDigitCode(char first, char second) {
    std::string s(2, '0');
    if (first == ' ')
        s[0] = ' ';
    else if (IsDigit(first))
        s[0] = first;
    if (IsDigit(second)) s[1] = second;
    return s;
}

}  // namespace

ScanLineReader::ScanLineReader(std::istream& in, std::size_t maxLength)
    : m_in(in), m_maxLength(maxLength), m_block(kBlockSize) {}

// Called once the block is used up. A short last read puts the stream in a failed state but still
// delivers gcount() bytes, so the state is tested before the read and the count after it.
bool ScanLineReader::Fill() {
    if (!m_in) return false;
    m_in.read(m_block.data(), static_cast<std::streamsize>(m_block.size()));
    m_pos = 0;
    m_end = static_cast<std::size_t>(m_in.gcount());
    return m_end > 0;
}

bool ScanLineReader::Next(std::string& line) {
    line.clear();
    for (;;) {
        if (m_pos == m_end && !Fill()) return false;  // a line without its LF is dropped
        char c = m_block[m_pos++];
        if (c == '\n') return true;
        if (c == '\r' || c == '|') continue;
        if (line.size() < m_maxLength) line.push_back(c);
    }
}

std::vector<std::string> SplitScanText(std::string_view text) {
    std::istringstream in{std::string(text)};
    ScanLineReader reader(in);
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(line))
        lines.push_back(line);
    return lines;
}

std::optional<int> ReadNumberUntrimmed(std::string_view field) {
    if (AllBlank(field)) return std::nullopt;
    // The all-blank test guarantees that a first non-blank exists. " 12" gives 12, but "12 " gives
    // 0 because the trailing blank reaches SignedDigits.
    return SignedDigits(field.substr(field.find_first_not_of(' ')));
}

std::optional<int> ReadNumberTrimmed(std::string_view field) {
    if (AllBlank(field)) return std::nullopt;
    return SignedDigits(TrimBlanks(field));
}

std::string MixedCase(std::string_view name) {
    std::string out(name);
    bool wordStart = true;
    for (char& c : out) {
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!wordStart && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Any non-blank ends the word start, letter or not, so "O'BRIEN" becomes "O'brien".
        wordStart = false;
    }
    return out;
}

std::optional<store::Date> ParseBatchDate(std::string_view text) {
    text = TrimBlanks(text);
    auto p1 = text.find('/');
    if (p1 == std::string_view::npos) return std::nullopt;
    auto p2 = text.find('/', p1 + 1);
    if (p2 == std::string_view::npos) return std::nullopt;
    // The year is everything after the second slash, so "1/5/24" fails on its length and
    // "1/5/2/24" on the digit test.
    std::string_view year = text.substr(p2 + 1);
    if (year.size() != 4) return std::nullopt;
    int y = 0;
    for (char c : year) {
        if (!IsDigit(c)) return std::nullopt;
        y = y * 10 + (c - '0');
    }
    return MakeDate(y, SmallNumber(text.substr(0, p1)),
                    SmallNumber(text.substr(p1 + 1, p2 - p1 - 1)));
}

int ParseBatchForm(char c) {
    return IsDigit(c) ? c - '0' : 0;
}

// Cutting and then padding makes the text exactly kRecordLength long, which lets the accessors
// index fixed columns without a length check.
ScanRecord::ScanRecord(std::string_view line) : m_text(line.substr(0, kRecordLength)) {
    m_text.resize(kRecordLength, ' ');
}

// The view points into this record's text and must not outlive the record.
std::string_view ScanRecord::Field(int position, int length) const {
    return std::string_view(m_text).substr(static_cast<std::size_t>(position - 1),
                                           static_cast<std::size_t>(length));
}

bool ScanRecord::SsnBlank() const {
    return AllBlank(SsnDigits());
}

// Byte by byte: the scan file has one byte per position, so a stray byte above 127 must not
// be taken for part of a wider character as the text helpers would.
std::string ScanRecord::Ssn() const {
    std::string_view d = SsnDigits();
    std::string ssn;
    ssn.reserve(11);
    ssn.append(d.substr(0, 3))
        .append("-")
        .append(d.substr(3, 2))
        .append("-")
        .append(d.substr(5, 4));
    return ssn;
}

std::optional<store::Date> ScanRecord::BirthDate(const store::Date& today) const {
    std::string_view yy = Field(37, 2);
    if (!IsDigit(yy[0]) || !IsDigit(yy[1])) return std::nullopt;
    const int year = store::FullYear((yy[0] - '0') * 10 + (yy[1] - '0'), today.Year());
    return MakeDate(year, SmallNumber(Field(33, 2)), SmallNumber(Field(35, 2)));
}

std::string ScanRecord::LanguageGroup() const {
    return TwoDigitCode(m_text[38], m_text[39]);
}

std::string ScanRecord::Ethnicity() const {
    char c = m_text[40];
    return std::string(1, c >= '1' && c <= '8' ? c : '0');
}

std::string ScanRecord::Sex() const {
    char c = m_text[41];
    return std::string(1, c == '1' || c == '2' ? c : '0');
}

std::string ScanRecord::AdditionalAnswer(int question) const {
    // Question 1 is index 43 and question 15 index 57; the number is not checked. The unsigned
    // type keeps bytes above 127 from comparing as less than 'A'. For 'C', 67 - 16 = 51, which is
    // '3'.
    auto c = static_cast<unsigned char>(m_text[static_cast<std::size_t>(43 + question - 1)]);
    if (c < 'A') return "0";
    return std::string(1, static_cast<char>(c - 16));
}

std::string ScanRecord::Level() const {
    return TwoDigitCode(m_text[58], m_text[59]);
}

// Scores 4 and 5 share their columns with Level and SpecialCode. Any k outside 1 to 4 reads the
// columns of score 5.
std::string_view ScanRecord::ScoreField(int k) const {
    switch (k) {
        case 1:
            return Field(65, 3);
        case 2:
            return Field(68, 3);
        case 3:
            return Field(71, 3);
        case 4:
            return Field(59, 2);
        default:
            return Field(61, 4);
    }
}

}  // namespace ardmark::intake
