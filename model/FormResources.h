#pragma once

#include <optional>
#include <string>

namespace ardmark::store {

// The text resources the program carries for the four VOLRA forms, numbered in blocks from
// B = (90 + form) * 100: B+1 test name, B+2 form, B+3 abbreviation, B+4 number of items,
// B+11 answer key, B+12 sub-skill map (absent), B+61 scale.
std::optional<std::string> FormResource(int number);

inline int FormResourceBase(int form) {
    return (90 + form) * 100;
}

}  // namespace ardmark::store
