/*
 * Converts field values in two directions: callers' values into the form a field stores, and
 * stored values into the plain C++ types callers ask for. On the way in, `NormalizeForField`
 * switches on the field's type and passes most numbers through `NormalizeNumber`, while
 * `FitProblem` runs it only to see whether it throws. On the way out, the `ValueTo...` functions
 * test which alternative the variant holds and use the field mainly for its decimals and for error
 * messages. Both directions share the strict text parsers and report failure through `Bad`. There
 * is no shared state, so calls may come in any order.
 */
#include "store/ValueConvert.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "store/Errors.h"

namespace ardmark::store {

namespace {

// The result is a view into the caller's text and must not outlive it. The cast is needed because
// `std::isspace` is undefined for negative char values, which UTF-8 bytes can be.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::string RTrim(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.remove_suffix(1);
    return std::string(s);
}

// `from_chars` takes no leading plus sign, so it is removed first. The whole text must be used up:
// "12abc" fails. "inf" and "nan" do parse, and the finite check turns them away.
bool ParseDouble(std::string_view s, double& out) {
    s = TrimBlanks(s);
    if (s.empty()) return false;
    if (s.front() == '+') s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size() && std::isfinite(out);
}

// Fails on overflow and on text such as "3.0", where parsing stops at the point;
// `NormalizeForField` relies on that to try `ParseDouble` next.
bool ParseInt64(std::string_view s, std::int64_t& out) {
    s = TrimBlanks(s);
    if (s.empty()) return false;
    if (s.front() == '+') s.remove_prefix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// Blank or unknown text gives nullopt, and the caller decides what that means: `NormalizeForField`
// tests for blank text beforehand and stores null, while `ValueToBoolean` throws.
std::optional<bool> ParseLogical(std::string_view s) {
    std::string u = ToUpper(TrimBlanks(s));
    if (u == "T" || u == "TRUE" || u == "Y" || u == "YES" || u == "1" || u == ".T.") return true;
    if (u == "F" || u == "FALSE" || u == "N" || u == "NO" || u == "0" || u == ".F.") return false;
    return std::nullopt;
}

// Being `[[noreturn]]`, a call can end a switch case or a value-returning function without a
// return or break after it.
[[noreturn]] void Bad(const FieldDef& f, std::string_view what) {
    throw ConversionError(f.name, std::string(what));
}

double RoundTo(double v, int decimals) {
    // Halves round away from zero on the decimal value the number stands for: 1.005 is
    // 1.00499999... in binary, but 15 significant digits give back 100.5 cents.
    double scale = std::pow(10.0, decimals);
    // For 1.005 with two decimals this yields 100.5, which rounds to 101 and returns 1.01.
    double scaled = std::stod(fmt::format("{:.15g}", v * scale));
    return std::round(scaled) / scale;
}

// Rounding comes before the range and width checks, so they judge the number that will be stored:
// 9.995 in N 4.2 becomes 10.00, five characters, and is refused.
Value NormalizeNumber(const FieldDef& f, double v) {
    if (!std::isfinite(v)) Bad(f, "not a number");
    int decimals = f.type == FieldType::Integer ? 0 : f.decimals;
    v = RoundTo(v, decimals);
    if (f.type == FieldType::Integer) {
        // Must precede the cast below, since converting a double outside the target's range is
        // undefined.
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
            Bad(f, fmt::format("{} is out of the integer range", v));
        return Value{static_cast<std::int64_t>(v)};
    }
    // The width covers the sign and the decimal point as well as the digits, so -1.50 needs five
    // characters.
    std::string text = fmt::format("{:.{}f}", v, decimals);
    if (static_cast<int>(text.size()) > f.length)
        Bad(f, fmt::format("{} does not fit N {}.{}", text, f.length, f.decimals));
    if (decimals == 0) return Value{static_cast<std::int64_t>(v)};
    return Value{v};
}

}  // namespace

// Counts the bytes that are not continuation bytes (10xxxxxx), so a two-byte "é" counts once.
size_t Utf8Length(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Cuts only at the first byte of character n+1, so a multi-byte character is never split: "éa"
// with n = 1 returns both bytes of "é".
std::string Utf8Left(std::string_view s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) return std::string(s.substr(0, i));
            ++chars;
        }
    }
    return std::string(s);
}

// Text length has to be tested here because `NormalizeForField` cuts long text silently instead of
// throwing. Trailing spaces don't count, as storing drops them: "AB  " fits C 2.
std::string FitProblem(const FieldDef& f, const Value& value) {
    if (f.type == FieldType::Character) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            std::string_view v = *text;
            while (!v.empty() && v.back() == ' ')
                v.remove_suffix(1);
            if (Utf8Length(v) > static_cast<size_t>(f.length))
                return fmt::format("Field {}: \"{}\" is longer than C {}", f.name, v, f.length);
        }
    }
    try {
        NormalizeForField(f, value);
    } catch (const ConversionError& e) {
        return e.what();
    }
    return {};
}

// Null is settled first, so the cases below see real values only. Whole-number text and booleans
// are turned into an int64 and sent through this function again, so that they meet the same width
// and range checks as an integer.
Value NormalizeForField(const FieldDef& f, const Value& value) {
    if (IsNull(value)) return {};
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Memo: {
            std::string text;
            if (auto* s = std::get_if<std::string>(&value)) {
                if (f.type == FieldType::Character) {
                    // The common case, cut and trimmed in place: one copy of the text.
                    std::string_view v = *s;
                    size_t chars = 0, end = v.size();
                    for (size_t i = 0; i < v.size(); ++i) {
                        // `chars++` runs only on a byte that starts a character; when the count
                        // already equals the field length, that byte begins the first surplus
                        // character. The cut precedes the trim, so blanks it exposes go too: "ab
                        // cd" in C 3 becomes "ab ", then "ab".
                        if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80 &&
                            chars++ == static_cast<size_t>(f.length)) {
                            end = i;
                            break;
                        }
                    }
                    v = v.substr(0, end);
                    while (!v.empty() && (v.back() == ' ' || v.back() == '\0'))
                        v.remove_suffix(1);
                    if (v.empty()) return {};
                    return Value{std::string(v)};
                }
                // Memo text is neither cut nor trimmed.
                text = *s;
            } else if (auto* d = std::get_if<Date>(&value)) {
                text = d->ToText();
            } else if (auto* dt = std::get_if<DateTime>(&value)) {
                text = dt->ToText();
            } else if (auto* i = std::get_if<std::int64_t>(&value)) {
                text = std::to_string(*i);
            } else if (auto* x = std::get_if<double>(&value)) {
                text = fmt::format("{}", *x);
            } else {
                text = std::get<bool>(value) ? "T" : "F";
            }
            if (f.type == FieldType::Character)
                text = RTrim(Utf8Left(text, static_cast<size_t>(f.length)));
            // An empty memo is the empty value, as every other empty value is.
            if (text.empty()) return {};
            return Value{std::move(text)};
        }
        case FieldType::Numeric:
        case FieldType::Integer: {
            if (auto* i = std::get_if<std::int64_t>(&value)) {
                // Checked and returned as an integer, because a double can't hold every whole
                // number above 2^53 exactly.
                if (f.type == FieldType::Numeric && f.decimals == 0) {
                    std::string text = std::to_string(*i);
                    if (static_cast<int>(text.size()) > f.length)
                        Bad(f, fmt::format("{} does not fit N {}", text, f.length));
                    return value;
                }
                return NormalizeNumber(f, static_cast<double>(*i));
            }
            if (auto* x = std::get_if<double>(&value)) return NormalizeNumber(f, *x);
            if (auto* s = std::get_if<std::string>(&value)) {
                if (TrimBlanks(*s).empty()) return {};
                std::int64_t i = 0;
                // Integers are tried first to keep all digits of long whole numbers; "12.5" fails
                // here and is read as a double.
                if (ParseInt64(*s, i)) return NormalizeForField(f, Value{i});
                double x = 0;
                if (!ParseDouble(*s, x)) Bad(f, fmt::format("'{}' is not a valid number", *s));
                return NormalizeNumber(f, x);
            }
            if (auto* b = std::get_if<bool>(&value))
                return NormalizeForField(f, Value{std::int64_t{*b ? 1 : 0}});
            Bad(f, "a date is not a number");
        }
        case FieldType::Date: {
            if (auto* d = std::get_if<Date>(&value)) {
                // An empty date still holds the `Date` alternative, which `IsNull` doesn't see, so
                // it is turned into null here.
                if (d->IsEmpty()) return {};
                return value;
            }
            if (auto* dt = std::get_if<DateTime>(&value)) {
                if (dt->IsEmpty()) return {};
                // The time of day is dropped.
                return Value{dt->DatePart()};
            }
            if (auto* s = std::get_if<std::string>(&value)) {
                auto d = Date::TryParse(*s);
                if (!d) Bad(f, fmt::format("'{}' is not a valid date", *s));
                if (d->IsEmpty()) return {};
                return Value{*d};
            }
            Bad(f, "the value is not a date");
        }
        case FieldType::DateTime: {
            if (auto* dt = std::get_if<DateTime>(&value)) {
                if (dt->IsEmpty()) return {};
                return value;
            }
            if (auto* d = std::get_if<Date>(&value)) {  // the day's start
                if (d->IsEmpty()) return {};
                return Value{DateTime(*d, std::chrono::milliseconds{0})};
            }
            if (auto* s = std::get_if<std::string>(&value)) {
                auto dt = DateTime::TryParse(*s);
                if (!dt) Bad(f, fmt::format("'{}' is not a valid date and time", *s));
                if (dt->IsEmpty()) return {};
                return Value{*dt};
            }
            Bad(f, "the value is not a date and time");
        }
        case FieldType::Logical: {
            if (auto* b = std::get_if<bool>(&value)) return *b;
            if (auto* i = std::get_if<std::int64_t>(&value)) return Value{*i != 0};
            if (auto* s = std::get_if<std::string>(&value)) {
                if (TrimBlanks(*s).empty()) return {};
                auto b = ParseLogical(*s);
                if (!b) Bad(f, fmt::format("'{}' is not a valid logical value", *s));
                return Value{*b};
            }
            Bad(f, "the value is not logical");
        }
    }
    // Each case above returns or throws, so this is reached only for a type the switch doesn't
    // list.
    return {};
}

std::string ValueToString(const FieldDef& f, const Value& v) {
    if (IsNull(v)) return {};
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v)) {
        // Pads whole numbers to the field's decimals: 5 in a field with two decimals reads "5.00".
        if (f.type == FieldType::Numeric && f.decimals > 0)
            return fmt::format("{:.{}f}", static_cast<double>(*i), f.decimals);
        return std::to_string(*i);
    }
    if (auto* x = std::get_if<double>(&v)) {
        int decimals = f.type == FieldType::Numeric ? f.decimals : 6;
        return fmt::format("{:.{}f}", *x, decimals);
    }
    if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (auto* dt = std::get_if<DateTime>(&v)) return dt->ToText();
    return std::get<Date>(v).ToText();
}

// Doubles round with halves away from zero (2.5 gives 3, -2.5 gives -3), but text must be a whole
// number: "2.5" and blank text throw. Null reads as 0.
std::int64_t ValueToInteger(const FieldDef& f, const Value& v) {
    if (IsNull(v)) return 0;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* x = std::get_if<double>(&v)) return static_cast<std::int64_t>(std::llround(*x));
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* s = std::get_if<std::string>(&v)) {
        std::int64_t i = 0;
        if (!ParseInt64(*s, i)) Bad(f, fmt::format("'{}' is not a valid integer value", *s));
        return i;
    }
    Bad(f, "a date is not an integer");
}

// Null reads as 0, whereas blank text throws because `ParseDouble` rejects it.
double ValueToFloat(const FieldDef& f, const Value& v) {
    if (IsNull(v)) return 0;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* x = std::get_if<double>(&v)) return *x;
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* s = std::get_if<std::string>(&v)) {
        double x = 0;
        if (!ParseDouble(*s, x))
            Bad(f, fmt::format("'{}' is not a valid floating point value", *s));
        return x;
    }
    Bad(f, "a date is not a number");
}

// Null reads as false and any nonzero integer as true; a double is refused, as it is when a
// logical field is stored.
bool ValueToBoolean(const FieldDef& f, const Value& v) {
    if (IsNull(v)) return false;
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (auto* s = std::get_if<std::string>(&v)) {
        auto b = ParseLogical(*s);
        if (!b) Bad(f, fmt::format("'{}' is not a valid boolean value", *s));
        return *b;
    }
    Bad(f, "the value is not logical");
}

Date ValueToDate(const FieldDef& f, const Value& v) {
    if (IsNull(v)) return {};
    if (auto* d = std::get_if<Date>(&v)) return *d;
    if (auto* dt = std::get_if<DateTime>(&v)) return dt->DatePart();
    if (auto* s = std::get_if<std::string>(&v)) {
        auto d = Date::TryParse(*s);
        if (!d) Bad(f, fmt::format("'{}' is not a valid date", *s));
        return *d;
    }
    Bad(f, "the value is not a date");
}

DateTime ValueToDateTime(const FieldDef& f, const Value& v) {
    if (IsNull(v)) return {};
    if (auto* dt = std::get_if<DateTime>(&v)) return *dt;
    // An empty date gives a default `DateTime` instead of being combined with a time of zero.
    if (auto* d = std::get_if<Date>(&v))
        return d->IsEmpty() ? DateTime{} : DateTime(*d, std::chrono::milliseconds{0});
    if (auto* s = std::get_if<std::string>(&v)) {
        auto dt = DateTime::TryParse(*s);
        if (!dt) Bad(f, fmt::format("'{}' is not a valid date and time", *s));
        return *dt;
    }
    Bad(f, "the value is not a date and time");
}

}  // namespace ardmark::store
