// How reading and sending to the temporary tables have the students they took in placed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/Date.h"

namespace ardmark::intake {

// Placement evaluation for the students taken in: their SSNs in order and, parallel to them,
// each one's test date. Returns the number of placement records it appended, or nullopt when
// it stopped before the end of its own accord. A table the user gave up opening throws
// store::GaveUpOpening, which the reading or sending catches as any other open.
using PlacementEvaluator = std::function<std::optional<int>(const std::vector<std::string>& ssns,
                                                            const std::vector<store::Date>& dates)>;

}  // namespace ardmark::intake
