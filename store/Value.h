#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "store/Date.h"

namespace ardmark::store {

// One field value as the store hands it over. std::monostate is the empty (null) value:
// a field never written, a blank date, a blank number.
using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, Date, DateTime>;

inline bool IsNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

}  // namespace ardmark::store
