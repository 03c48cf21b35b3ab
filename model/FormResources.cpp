/*
 * Turns the built-in resource text into a number-to-text map on the first lookup and answers every
 * later one from that same map.
 */
#include "model/FormResources.h"

#include <map>
#include <sstream>
#include <string_view>

namespace ardmark::store {

// The text of data/forms.res, built into the program.
extern const char* const kFormResourcesText;

namespace {

std::map<int, std::string> Parse(std::string_view text) {
    std::map<int, std::string> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        // Splits at the first '=' only, so a value may hold more of them: 9304=a=b gives 9304 and
        // a=b. When a number is repeated, the last line wins.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        out[std::stoi(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return out;
}

}  // namespace

std::optional<std::string> FormResource(int number) {
    static const std::map<int, std::string> resources = Parse(kFormResourcesText);
    auto it = resources.find(number);
    if (it == resources.end()) return std::nullopt;
    return it->second;
}

}  // namespace ardmark::store
