#include "scanserver/SaneOptions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace ardmark::scanserver {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool Has(const std::string& lowered, std::string_view part) {
    return lowered.find(part) != std::string::npos;
}

// A list's last value carries the option's unit ("300dpi").
std::string WithoutUnit(std::string value) {
    for (std::string_view unit : {"dpi", "mm", "pel", "bit", "us", "%"}) {
        if (value.size() <= unit.size() || !value.ends_with(unit)) continue;
        std::string number = value.substr(0, value.size() - unit.size());
        if (number.find_first_not_of("0123456789.-") == std::string::npos) return number;
    }
    return value;
}

// How well a mode serves for reading marks: plain grey best, then another grey that is not
// dithered, then any grey; -1 for no grey at all.
int GreyRank(const std::string& mode) {
    std::string m = Lower(mode);
    if (!Has(m, "gray") && !Has(m, "grey")) return -1;
    if (m == "gray" || m == "grey" || m == "grayscale" || m == "greyscale") return 2;
    for (std::string_view poor : {"diffusion", "dither", "halftone", "16"})
        if (Has(m, poor)) return 0;
    return 1;
}

// A feeder that scans one side serves best (a duplex one gives each sheet's back as a page of
// its own); -1 for the flatbed or a film unit.
int FeederRank(const std::string& source) {
    std::string s = Lower(source);
    if (!Has(s, "adf") && !Has(s, "feeder")) return -1;
    for (std::string_view two : {"duplex", "back", "rear"})
        if (Has(s, two)) return 0;
    return 1;
}

// The choice with the highest rank of at least 0; none when none has one.
std::optional<std::string> Best(const std::vector<std::string>& choices,
                                int (*rank)(const std::string&)) {
    std::optional<std::string> best;
    int bestRank = -1;
    for (const auto& c : choices)
        if (int r = rank(c); r > bestRank) {
            best = c;
            bestRank = r;
        }
    return best;
}

const SaneOption* Settable(const SaneOptions& offered, const std::string& name) {
    auto it = offered.find(name);
    return it == offered.end() || it->second.inactive ? nullptr : &it->second;
}

std::string Listed(const std::vector<std::string>& choices) {
    std::string s;
    for (const auto& c : choices)
        s += (s.empty() ? "" : ", ") + ("\"" + c + "\"");
    return s;
}

// The value of option `name` the settings ask for (`wanted`), or else the one `rank` prefers.
// False with `out.error` when the settings name what the device does not have.
bool Choose(const SaneOptions& offered, const std::string& name, const std::string& setting,
            const std::string& wanted, int (*rank)(const std::string&), const char* what,
            ScanArguments& out) {
    const SaneOption* option = Settable(offered, name);
    std::string chosen;
    if (!wanted.empty()) {
        if (!option) {
            out.error = fmt::format("{}={}: the scanner has no --{} option", setting, wanted, name);
            return false;
        }
        chosen = wanted;
        if (!option->choices.empty()) {
            auto it = std::find_if(option->choices.begin(), option->choices.end(),
                                   [&](const auto& c) { return Lower(c) == Lower(wanted); });
            if (it == option->choices.end()) {
                out.error = fmt::format("{}={}: the scanner offers {}", setting, wanted,
                                        Listed(option->choices));
                return false;
            }
            chosen = *it;
        }
    } else if (option) {
        chosen = Best(option->choices, rank).value_or("");
    }
    out.note += out.note.empty() ? "" : ", ";
    if (chosen.empty()) {
        out.note += fmt::format("no {} (the scanner's own)", what);
        return true;
    }
    out.note += fmt::format("{} \"{}\"", name, chosen);
    out.args.insert(out.args.end(), {"--" + name, chosen});
    return true;
}

}  // namespace

SaneOptions ParseSaneOptions(std::string_view listing) {
    SaneOptions options;
    std::istringstream in{std::string(listing)};
    for (std::string line; std::getline(in, line);) {
        // An option's line is indented by a few blanks; its description by more.
        std::size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || at > 4 || line[at] != '-') continue;
        std::string rest = line.substr(at);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' '))
            rest.pop_back();
        // The default and the tags ("[inactive]", "[advanced]") close the line.
        SaneOption option;
        while (rest.ends_with(']')) {
            std::size_t open = rest.rfind(" [");
            if (open == std::string::npos) break;
            std::string group = rest.substr(open + 2, rest.size() - open - 3);
            rest.erase(open);
            if (group == "inactive") {
                option.inactive = true;
                continue;
            }
            if (group != "advanced" && group != "read-only" && group != "hardware") break;
        }
        std::size_t name = rest.find_first_not_of('-');
        std::size_t end = rest.find_first_of(" [=", name);
        if (name == std::string::npos || end == name) continue;
        std::string constraint =
            end == std::string::npos || rest[end] != ' ' ? std::string() : rest.substr(end + 1);
        // A list of values; a range ("1..1200dpi") or a free value ("<string>") has none.
        if (!constraint.empty() && constraint.find("..") == std::string::npos &&
            constraint.front() != '<') {
            std::size_t from = 0;
            for (;;) {
                std::size_t bar = constraint.find('|', from);
                std::string value = constraint.substr(from, bar - from);
                if (!value.empty()) option.choices.push_back(value);
                if (bar == std::string::npos) break;
                from = bar + 1;
            }
            if (!option.choices.empty()) option.choices.back() = WithoutUnit(option.choices.back());
        }
        options[rest.substr(name, end - name)] = std::move(option);
    }
    return options;
}

ScanArguments ChooseScanArguments(const SaneOptions& offered, const std::string& mode,
                                  const std::string& source, int dpi) {
    ScanArguments out;
    if (!Choose(offered, "mode", "ScanMode", mode, GreyRank, "grey mode", out) ||
        !Choose(offered, "source", "ScanSource", source, FeederRank, "document feeder", out))
        return out;
    if (const SaneOption* resolution = Settable(offered, "resolution")) {
        int chosen = dpi;
        int distance = -1;
        for (const auto& c : resolution->choices) {
            char* end = nullptr;
            long value = std::strtol(c.c_str(), &end, 10);
            if (end == c.c_str() || *end != '\0') continue;  // "auto"
            int d = std::abs(static_cast<int>(value) - dpi);
            if (distance < 0 || d < distance) {
                chosen = static_cast<int>(value);
                distance = d;
            }
        }
        out.args.insert(out.args.end(), {"--resolution", std::to_string(chosen)});
        out.note += fmt::format(", {} dpi", chosen);
    } else {
        out.note += ", no resolution to set";
    }
    return out;
}

std::vector<std::string> SplitScanOptions(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) words.push_back(std::move(word));
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(std::move(word));
    return words;
}

}  // namespace ardmark::scanserver
