#pragma once

// Conversions between a field's stored value and the types callers ask for.

#include <string>
#include <string_view>

#include "store/FieldDef.h"
#include "store/Value.h"

namespace ardmark::store {

// The value as the field stores it: text without trailing blanks and cut to the field's
// width, numbers rounded to the field's decimals and checked against its width, dates,
// logicals. Empty text becomes the empty value. Throws ConversionError naming the field.
Value NormalizeForField(const FieldDef& field, const Value& value);

// Checks that the field takes the value whole: "" when it does, else the message (text
// longer than a character field, a number that does not fit, a value of the wrong kind).
std::string FitProblem(const FieldDef& field, const Value& value);

std::string ValueToString(const FieldDef& field, const Value& v);
std::int64_t ValueToInteger(const FieldDef& field, const Value& v);
double ValueToFloat(const FieldDef& field, const Value& v);
bool ValueToBoolean(const FieldDef& field, const Value& v);
Date ValueToDate(const FieldDef& field, const Value& v);
// A date alone reads as the start of its day.
DateTime ValueToDateTime(const FieldDef& field, const Value& v);

// Number of characters of UTF-8 text.
size_t Utf8Length(std::string_view s);
// The first n characters of UTF-8 text.
std::string Utf8Left(std::string_view s, size_t n);

}  // namespace ardmark::store
