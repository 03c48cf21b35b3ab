/*
 * Turns the text of an FTP directory listing into entries and decides which names may be used.
 * ParseListing cuts the text into lines and tries each as MS-DOS style first, then as Unix style.
 * Both parsers take words off the front of a line with NextWord and keep what is left as the name,
 * so blanks inside a name survive. Unix dates and times are rewritten into the MS-DOS form, which
 * lets ListingLine print either kind alike.
 */
#include "imports/FtpListing.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>

namespace ardmark::imports {

namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// An empty text is not a number, so a missing field fails the checks built on this.
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Splits off the next word (blank-separated) from `rest`.
std::string_view NextWord(std::string_view& rest) {
    // Only blanks separate words, not tabs. Once the line is used up each further call gives an
    // empty word, so the parsers can take all fields first and check them afterwards.
    std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    std::size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return word;
}

// The rest of the line after the single blank run that ends the last field: the name, blanks
// inside kept.
std::string_view NameRest(std::string_view rest) {
    std::size_t start = rest.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view{} : rest.substr(start);
}

bool ParseSize(std::string_view s, std::uint64_t& size) {
    if (!AllDigits(s)) return false;
    // A number too large for 64 bits fails here and leaves size as it was.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), size);
    return ec == std::errc() && p == s.data() + s.size();
}

// "12-15-26" or "12-15-2026"
bool DosDate(std::string_view s) {
    // The length is settled first, so the fixed positions below exist and 2 or 4 digits remain for
    // the year. Only the shape is checked, not the range of month or day.
    if (s.size() != 8 && s.size() != 10) return false;
    return AllDigits(s.substr(0, 2)) && s[2] == '-' && AllDigits(s.substr(3, 2)) && s[5] == '-' &&
           AllDigits(s.substr(6));
}

// "09:30AM", "09:30PM" or "21:30"
bool DosTime(std::string_view s) {
    // Whatever follows the minutes is not looked at, which admits both "AM"/"PM" and nothing.
    return s.size() >= 5 && AllDigits(s.substr(0, 2)) && s[2] == ':' && AllDigits(s.substr(3, 2));
}

bool ParseDos(std::string_view line, ListingEntry& e) {
    std::string_view rest = line;
    std::string_view date = NextWord(rest), time = NextWord(rest), what = NextWord(rest);
    if (!DosDate(date) || !DosTime(time)) return false;
    std::string_view name = NameRest(rest);
    if (name.empty()) return false;
    // These may stay set when the size then fails to parse. ParseUnix overwrites every field when
    // it succeeds, and otherwise ParseListing drops the entry.
    e.date = std::string(date);  // as listed, a four-digit year kept
    e.time = std::string(time);
    if (what == "<DIR>") {
        e.directory = true;
    } else if (!ParseSize(what, e.size)) {
        return false;
    }
    e.name = std::string(name);
    return true;
}

constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool ParseUnix(std::string_view line, int currentYear, ListingEntry& e) {
    std::string_view rest = line;
    std::string_view mode = NextWord(rest);
    if (mode.size() < 10 || std::string_view("-dl").find(mode[0]) == std::string_view::npos)
        return false;
    NextWord(rest);  // links
    NextWord(rest);  // owner
    // The group may be missing; the size is the first all-digit word before the month.
    std::string_view a = NextWord(rest), b = NextWord(rest);
    std::string_view sizeWord, month;
    // After "1 u", the words "1234 Dec" mean that the group is missing, so a is the size. With "g
    // 1234 Dec", or a numeric group as in "100 1234 Dec", b is the size and the month comes next.
    if (AllDigits(a) && !AllDigits(b)) {
        sizeWord = a;
        month = b;
    } else {
        sizeWord = b;
        month = NextWord(rest);
    }
    std::string_view day = NextWord(rest), yearOrTime = NextWord(rest);
    // Stays 0 when the word is no English month abbreviation, and the line is then refused.
    int m = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (Upper(month) == kMonths[i]) m = static_cast<int>(i) + 1;
    // The limit of two digits also keeps the later std::stoi of the day within range.
    if (!m || !AllDigits(day) || day.size() > 2 || !ParseSize(sizeWord, e.size)) return false;
    std::string_view name = NameRest(rest);
    if (name.empty()) return false;
    if (mode[0] == 'l') {
        // A link is listed as "name -> target"; only its name is an entry.
        if (auto arrow = name.find(" -> "); arrow != std::string_view::npos)
            name = name.substr(0, arrow);
    }
    int year = currentYear;
    int hour = 0, minute = 0;
    // A listing gives either a year or a time. With a year the time stays 00:00 and shows as
    // "12:00AM".
    if (yearOrTime.size() == 4 && AllDigits(yearOrTime)) {
        year = std::stoi(std::string(yearOrTime));
    } else if (yearOrTime.size() == 5 && yearOrTime[2] == ':' &&
               AllDigits(yearOrTime.substr(0, 2)) && AllDigits(yearOrTime.substr(3))) {
        hour = std::stoi(std::string(yearOrTime.substr(0, 2)));
        minute = std::stoi(std::string(yearOrTime.substr(3)));
    } else {
        return false;
    }
    e.directory = mode[0] == 'd';
    // "Dec 5 2026" becomes "12-05-26".
    e.date = fmt::format("{:02}-{:02}-{:02}", m, std::stoi(std::string(day)), year % 100);
    // Hours 0 and 12 both show as 12: 00:15 gives "12:15AM", 12:15 "12:15PM" and 21:30 "09:30PM".
    e.time = fmt::format("{:02}:{:02}{}", hour % 12 == 0 ? 12 : hour % 12, minute,
                         hour < 12 ? "AM" : "PM");
    e.name = std::string(name);
    return true;
}

}  // namespace

std::vector<ListingEntry> ParseListing(std::string_view text, int currentYear) {
    std::vector<ListingEntry> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; emptying text then ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        ListingEntry e;
        if (!ParseDos(line, e) && !ParseUnix(line, currentYear, e)) continue;
        if (e.name == "." || e.name == "..") continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::string ListingLine(const ListingEntry& e) {
    std::string name = Upper(e.name).substr(0, 12);
    // The name was cut to 12 before, so this only pads: "FTP0001.ZIP" gains one blank.
    name.resize(12, ' ');
    std::string time = e.time;
    // Only pads; a longer time is kept whole.
    if (time.size() < 20) time.resize(20, ' ');
    return fmt::format("{}\t{}  {}\t{}", name, e.date, time, e.size);
}

bool SafeArchiveName(std::string_view name) {
    // The cast in the loop below matters where char is signed: without it, bytes from 0x80 up
    // would be negative and be refused as control characters.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool MergeableName(std::string_view name) {
    // For a name shorter than three characters substr gives what there is, which then matches
    // neither prefix.
    std::string prefix = Upper(name.substr(0, 3));
    return prefix == "FTP" || prefix == "DAT";
}

}  // namespace ardmark::imports
