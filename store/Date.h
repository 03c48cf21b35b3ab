#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace ardmark::store {

// A calendar date that may be empty, as a D field holds it.
// Text form "MM/DD/YYYY"; stored form "YYYY-MM-DD" (sorts as text).
class Date {
public:
    Date() = default;
    Date(int year, unsigned month, unsigned day);  // throws ConversionError when invalid
    explicit Date(std::chrono::sys_days days) : m_days(days) {}

    bool IsEmpty() const { return !m_days.has_value(); }
    int Year() const;
    unsigned Month() const;
    unsigned Day() const;
    std::chrono::sys_days Days() const;  // throws ConversionError when empty

    // "MM/DD/YYYY"; empty gives "".
    std::string ToText() const;
    // "YYYY-MM-DD"; empty gives "".
    std::string ToIso() const;
    // "YYYYMMDD"; empty gives eight blanks (the xBase DTOS of an empty date).
    std::string ToDtos() const;

    // Accepts "MM/DD/YYYY" (also M/D/YYYY), "YYYY-MM-DD" and "YYYYMMDD"; blank text gives
    // an empty date. Anything else throws ConversionError naming the text.
    static Date Parse(std::string_view text);
    static std::optional<Date> TryParse(std::string_view text);

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date& a, const Date& b) { return a.m_days <=> b.m_days; }

private:
    std::optional<std::chrono::sys_days> m_days;
};

// A date and the time of day to the millisecond (date-time fields, dBase "T" fields); empty
// when it has no date.
class DateTime {
public:
    DateTime() = default;
    // Throws ConversionError when the time is not within the day (0 to 23:59:59.999).
    DateTime(Date date, std::chrono::milliseconds timeOfDay);

    bool IsEmpty() const { return m_date.IsEmpty(); }
    const Date& DatePart() const { return m_date; }
    std::chrono::milliseconds TimeOfDay() const { return m_time; }

    // "MM/DD/YYYY HH:MM:SS", with ".mmm" when there are milliseconds; empty gives "".
    std::string ToText() const;
    // "YYYY-MM-DD HH:MM:SS.mmm": sorts as the moments do; empty gives "".
    std::string ToIso() const;

    // Accepts a date as Date::Parse does, alone (midnight) or followed by a blank (or "T")
    // and "HH:MM", "HH:MM:SS" or "HH:MM:SS.mmm"; blank text gives an empty date-time.
    static std::optional<DateTime> TryParse(std::string_view text);
    // As TryParse; anything else throws ConversionError naming the text.
    static DateTime Parse(std::string_view text);

    friend bool operator==(const DateTime&, const DateTime&) = default;
    friend auto operator<=>(const DateTime& a, const DateTime& b) {
        if (auto c = a.m_date <=> b.m_date; std::is_neq(c)) return c;
        return a.m_time <=> b.m_time;
    }

private:
    Date m_date;
    std::chrono::milliseconds m_time{0};
};

// The full year of a two-digit year (0 to 99) read in `currentYear`: one not above the current
// year's last two digits is of this century, any other of the last (in 2026, 00-26 give
// 2000-2026 and 27-99 give 1927-1999). Students born this century are today's entrants.
int FullYear(int twoDigitYear, int currentYear);

}  // namespace ardmark::store
