#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "placement/Catalogue.h"
#include "placement/Rules.h"

namespace ardmark::placement {

// Placement rules as a JSON text, the way staff enter them:
//
//   {"sequences": [{"subject": "English", "sequence": "A", "name": "ENGLISH",
//     "levels": [{"level": "05", "placement": "...", "comment": "...", "message": "...",
//       "criteria": [{"open": "(", "variable": "Correct on VOLRA-1 (L01)", "weight": 1.0,
//                     "relation": ">=", "value1": "40", "close": "None", "connect": "AND"},
//                    {"variable": "Q6: Sex", "relation": "=", "response1": "2: Female",
//                     "connect": "END"}]}]}]}
//
// "open" and "close" default to "None", "weight" to 1.0; "value1"/"value2" are typed values
// (one to four digits), "response1"/"response2" the chosen response entries of answer-list
// variables. Each criterion is composed exactly as the criterion dialog composes it.
// Throws std::runtime_error naming the place of the first fault.
Rules ParseRulesJson(const std::string& text, const std::vector<Variable>& catalogue);
std::string RulesToJson(const Rules& rules);

}  // namespace ardmark::placement
