#include "scanserver/SheetDefinition.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace ardmark::scanserver {

std::string SheetDefinitionName(int application) {
    return fmt::format("Z{:03d}.sds", application);
}

std::optional<SheetDefinition> ParseSheetDefinition(const std::string& text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<SheetDefinition> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
    SheetDefinition d;
    auto intField = [&](const nlohmann::json& o, const char* key, int& out) {
        auto it = o.find(key);
        if (it == o.end() || !it->is_number_integer()) return false;
        out = it->get<int>();
        return true;
    };
    if (!intField(j, "application", d.application) || d.application <= 0)
        return fail("\"application\" must be a number above 0");
    if (!intField(j, "recordLength", d.recordLength) || d.recordLength <= 0 ||
        d.recordLength > 65535)
        return fail("\"recordLength\" must be a number from 1 to 65535");
    if (auto t = j.find("title"); t != j.end() && t->is_string()) d.title = t->get<std::string>();
    auto fields = j.find("fields");
    if (fields == j.end() || !fields->is_array()) return fail("\"fields\" must be a list");
    for (const auto& f : *fields) {
        SheetField sf;
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
            !intField(f, "start", sf.start) || !intField(f, "length", sf.length))
            return fail("every field needs \"name\", \"start\" and \"length\"");
        sf.name = f["name"].get<std::string>();
        if (sf.start < 1 || sf.length < 1 || sf.start - 1 + sf.length > d.recordLength)
            return fail(fmt::format("field {} lies outside the record of {} characters", sf.name,
                                    d.recordLength));
        d.fields.push_back(std::move(sf));
    }
    return d;
}

std::optional<SheetDefinition> LoadSheetDefinition(const std::filesystem::path& file,
                                                   std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + file.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto d = ParseSheetDefinition(text.str(), &why);
    if (!d && error) *error = file.string() + ": " + why;
    return d;
}

std::string WriteSheetDefinition(const SheetDefinition& d) {
    nlohmann::ordered_json j;
    j["application"] = d.application;
    j["title"] = d.title;
    j["recordLength"] = d.recordLength;
    j["fields"] = nlohmann::ordered_json::array();
    for (const auto& f : d.fields)
        j["fields"].push_back({{"name", f.name}, {"start", f.start}, {"length", f.length}});
    return j.dump(2) + "\n";
}

std::vector<SheetDefinition> ShippedSheetDefinitions() {
    // The student block is the same on both placement sheets.
    std::vector<SheetField> student = {{"LNAME", 1, 13},     {"FNAME", 14, 10},   {"SSN", 24, 9},
                                       {"BIRTHDATE", 33, 6}, {"LANGUAGE", 39, 2}, {"ETHNIC", 41, 1},
                                       {"SEX", 42, 1},       {"FORM", 43, 1}};
    SheetDefinition volra{101, "VOLRA", 148, student};
    volra.fields.insert(volra.fields.end(), {{"QUESTIONS", 44, 15},
                                             {"LEVEL", 59, 2},
                                             {"SPECIAL", 61, 4},
                                             {"SCORES", 65, 9},
                                             {"RESPONSES", 74, 75}});
    SheetDefinition plov{500, "PLOV", 136, student};
    plov.fields.insert(plov.fields.end(),
                       {{"SPECIAL", 44, 4}, {"SCORES", 48, 9}, {"RESPONSES", 57, 80}});
    SheetDefinition sample{
        701, "Sample", 100, {{"NAME", 1, 20}, {"ID", 21, 9}, {"RESPONSES", 30, 71}}};
    return {volra, plov, sample};
}

}  // namespace ardmark::scanserver
