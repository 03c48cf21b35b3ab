/*
 * Checks, parses and formats calendar dates and times of day. The TryParse functions split text
 * into digit groups and hand the numbers to MakeDays, where the calendar check sits; the Parse
 * functions wrap them and turn a failure into a ConversionError. A date is held as a day count or
 * nothing, and is converted back to year, month and day on output. Blank text parses to an empty
 * value, but asking an empty date for its parts throws.
 */
#include "store/Date.h"

#include <fmt/format.h>

#include <cctype>

#include "store/Errors.h"

namespace ardmark::store {

using namespace std::chrono;

namespace {

// Gives nothing for a day the calendar lacks and for a year outside 1 to 9999. The check comes
// before the conversion because sys_days would turn 02/30/2024 into 03/01/2024.
std::optional<sys_days> MakeDays(int y, unsigned m, unsigned d) {
    year_month_day ymd{year{y}, month{m}, day{d}};
    if (!ymd.ok() || y < 1 || y > 9999) return std::nullopt;
    return sys_days{ymd};
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Has no digit or overflow check of its own: callers pass at most four characters that AllDigits
// has accepted.
int ToInt(std::string_view s) {
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // NULs are dropped from the end alone, so a fixed-width field padded with them reads as blank.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\0'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

Date::Date(int y, unsigned m, unsigned d) {
    m_days = MakeDays(y, m, d);
    if (!m_days)
        throw ConversionError(fmt::format("{:02}/{:02}/{:04} is not a valid date", m, d, y));
}

int Date::Year() const {
    return static_cast<int>(year_month_day{Days()}.year());
}
unsigned Date::Month() const {
    return static_cast<unsigned>(year_month_day{Days()}.month());
}
unsigned Date::Day() const {
    return static_cast<unsigned>(year_month_day{Days()}.day());
}

sys_days Date::Days() const {
    if (!m_days) throw ConversionError("The date is empty");
    return *m_days;
}

std::string Date::ToText() const {
    if (!m_days) return {};
    year_month_day ymd{*m_days};
    return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
}

std::string Date::ToIso() const {
    if (!m_days) return {};
    year_month_day ymd{*m_days};
    int y = static_cast<int>(ymd.year());
    if (y >= 0 && y <= 9999) {  // every stored date: written out by hand, it is bound often
        unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
        std::string out = "0000-00-00";
        out[0] = static_cast<char>('0' + y / 1000);
        out[1] = static_cast<char>('0' + y / 100 % 10);
        out[2] = static_cast<char>('0' + y / 10 % 10);
        out[3] = static_cast<char>('0' + y % 10);
        out[5] = static_cast<char>('0' + m / 10);
        out[6] = static_cast<char>('0' + m % 10);
        out[8] = static_cast<char>('0' + d / 10);
        out[9] = static_cast<char>('0' + d % 10);
        return out;
    }
    // Reached by years outside 0 to 9999, which the constructor from sys_days lets in unchecked.
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string Date::ToDtos() const {
    if (!m_days) return std::string(8, ' ');
    year_month_day ymd{*m_days};
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::optional<Date> Date::TryParse(std::string_view text) {
    std::string_view s = Trim(text);
    if (s.empty()) return Date{};
    std::optional<sys_days> days;
    if (s.size() == 8 && AllDigits(s)) {
        days = MakeDays(ToInt(s.substr(0, 4)), ToInt(s.substr(4, 2)), ToInt(s.substr(6, 2)));
    } else if (s.size() == 10 && s[4] == '-' && s[7] == '-' && AllDigits(s.substr(0, 4)) &&
               AllDigits(s.substr(5, 2)) && AllDigits(s.substr(8, 2))) {
        days = MakeDays(ToInt(s.substr(0, 4)), ToInt(s.substr(5, 2)), ToInt(s.substr(8, 2)));
    } else {
        auto p1 = s.find('/');
        // A missing first slash passes npos on, so one test covers both. In 1/2/2024 the slashes
        // stand at 1 and 3, which gives month 1, day 2 and year 2024.
        auto p2 = p1 == std::string_view::npos ? p1 : s.find('/', p1 + 1);
        if (p2 == std::string_view::npos) return std::nullopt;
        auto m = s.substr(0, p1), d = s.substr(p1 + 1, p2 - p1 - 1), y = s.substr(p2 + 1);
        // An empty part, as in /2/2024, fails AllDigits, and 1/2/24 is refused rather than given a
        // century.
        if (m.size() > 2 || d.size() > 2 || y.size() != 4 || !AllDigits(m) || !AllDigits(d) ||
            !AllDigits(y))
            return std::nullopt;
        days = MakeDays(ToInt(y), ToInt(m), ToInt(d));
    }
    if (!days) return std::nullopt;
    return Date{*days};
}

DateTime::DateTime(Date date, milliseconds timeOfDay) : m_date(date), m_time(timeOfDay) {
    // The end of the day is excluded: 86,400,000 ms is refused. A bad time throws even when the
    // date is empty.
    if (timeOfDay < milliseconds{0} || timeOfDay >= days{1})
        throw ConversionError(
            fmt::format("{} ms is not a time of day", static_cast<long long>(timeOfDay.count())));
    // Clears the time so that all empty date-times compare equal, since the comparison looks at
    // both members.
    if (date.IsEmpty()) m_time = milliseconds{0};
}

namespace {

// "HH:MM:SS" and, when there are milliseconds, ".mmm".
std::string TimeText(milliseconds t, bool alwaysMillis) {
    const hh_mm_ss<milliseconds> hms{t};
    std::string s = fmt::format("{:02}:{:02}:{:02}", hms.hours().count(), hms.minutes().count(),
                                hms.seconds().count());
    if (alwaysMillis || hms.subseconds().count() != 0)
        s += fmt::format(".{:03}", hms.subseconds().count());
    return s;
}

}  // namespace

std::string DateTime::ToText() const {
    if (IsEmpty()) return {};
    return m_date.ToText() + " " + TimeText(m_time, false);
}

std::string DateTime::ToIso() const {
    if (IsEmpty()) return {};
    // Milliseconds are written even when zero, which keeps the width fixed for sorting as text.
    return m_date.ToIso() + " " + TimeText(m_time, true);
}

std::optional<DateTime> DateTime::TryParse(std::string_view text) {
    std::string_view s = Trim(text);
    if (s.empty()) return DateTime{};
    // The date runs to the first blank or to a "T" after an ISO date.
    std::size_t cut = s.find(' ');
    // Looks at index 10 alone, so a T is taken after a ten-character date but not after YYYYMMDD.
    if (cut == std::string_view::npos && s.size() > 10 && s[10] == 'T') cut = 10;
    auto date = Date::TryParse(s.substr(0, cut));
    if (!date) return std::nullopt;
    if (cut == std::string_view::npos) return DateTime(*date, milliseconds{0});
    std::string_view t = Trim(s.substr(cut + 1));
    // HH:MM[:SS[.mmm]]
    auto two = [&](std::size_t at) {
        // -1 marks a missing or non-digit pair and fails the range tests below, so 9:30 without a
        // leading zero is refused.
        return at + 2 <= t.size() && AllDigits(t.substr(at, 2)) ? ToInt(t.substr(at, 2)) : -1;
    };
    int h = two(0), m = t.size() >= 5 && t[2] == ':' ? two(3) : -1, sec = 0, ms = 0;
    if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
    // Index of the next separator: for 09:30:15.250 it is 5, then 8 after the seconds. The
    // fraction must fill exactly the last four characters, so .5 is refused.
    std::size_t at = 5;
    if (at < t.size()) {
        if (t[at] != ':') return std::nullopt;
        sec = two(at + 1);
        if (sec < 0 || sec > 59) return std::nullopt;
        at += 3;
        if (at < t.size()) {
            if (t[at] != '.' || t.size() != at + 4 || !AllDigits(t.substr(at + 1)))
                return std::nullopt;
            ms = ToInt(t.substr(at + 1));
            at += 4;
        }
    }
    return DateTime(*date, hours{h} + minutes{m} + seconds{sec} + milliseconds{ms});
}

DateTime DateTime::Parse(std::string_view text) {
    auto d = TryParse(text);
    if (!d) throw ConversionError(fmt::format("'{}' is not a valid date and time", text));
    return *d;
}

int FullYear(int twoDigitYear, int currentYear) {
    // For 2105 the century is 2100: 5 gives 2105 and 6 gives 2006.
    const int century = currentYear - currentYear % 100;
    return twoDigitYear <= currentYear % 100 ? century + twoDigitYear
                                             : century - 100 + twoDigitYear;
}

Date Date::Parse(std::string_view text) {
    auto d = TryParse(text);
    if (!d) throw ConversionError(fmt::format("'{}' is not a valid date", text));
    return *d;
}

}  // namespace ardmark::store
