#pragma once

#include <chrono>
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

}  // namespace ardmark::store
