/*
 * Turns the JSON text of a rules file into Rules and back. In the file, criteria nest in levels
 * and levels in sequences; in memory they are three flat lists joined by codes, which parsing
 * composes and writing uses to nest them again. Parsing stops at the first thing it refuses by
 * throwing, so the caller gets complete rules or none. The derived columns of a criterion are not
 * in the file: BuildCriterionRow makes them anew from the input and the catalogue.
 */
#include "placement/RulesFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "model/DataModel.h"
#include "store/FieldDef.h"
#include "store/ValueConvert.h"

namespace ardmark::placement {

// Keys are written in the order a reader expects them, not sorted.
using json = nlohmann::ordered_json;

namespace {

// A missing key and an explicit null both give the fallback, but another type is refused: a level
// has to be "05", not the number 5. The contains test must come first, because indexing a const
// json with an absent key is undefined.
std::string Str(const json& j, const char* key, const std::string& fallback = {}) {
    if (!j.contains(key) || j[key].is_null()) return fallback;
    if (!j[key].is_string()) throw std::runtime_error(fmt::format("\"{}\" must be a text", key));
    return j[key].get<std::string>();
}

// The match is exact, so "math" is refused. Str gives an empty text for a missing key, which is in
// none of the lists, so subject and sequence letter are mandatory.
void OneOf(const std::string& value, std::initializer_list<const char*> allowed, const char* what) {
    for (const char* a : allowed)
        if (value == a) return;
    throw std::runtime_error(fmt::format("{} \"{}\" is not allowed", what, value));
}

// The deepest nesting a rules file needs is five; a file nested far deeper is refused while it
// is read, before building or copying it could exhaust the stack.
constexpr int kMaxDepth = 32;

}  // namespace

Rules ParseRulesJson(const std::string& text, const std::vector<Variable>& catalogue) {
    json doc;
    try {
        // Returning true keeps the parsed value. The depth error is no json::parse_error, so it
        // passes the handler below with its own wording.
        doc = json::parse(text, [](int depth, json::parse_event_t, json&) {
            if (depth > kMaxDepth)
                throw std::runtime_error(
                    fmt::format("the rules file is nested deeper than {} levels", kMaxDepth));
            return true;
        });
    } catch (const json::parse_error& e) {
        throw std::runtime_error(fmt::format("not valid JSON: {}", e.what()));
    }
    Rules rules;
    std::set<std::string> seqCodes, levelCodes;
    if (!doc.contains("sequences") || !doc["sequences"].is_array())
        throw std::runtime_error("\"sequences\" must be a list");
    for (const auto& s : doc["sequences"]) {
        SequenceRow seq;
        seq.subject = Str(s, "subject");
        OneOf(seq.subject, {"English", "Language", "Math", "Reading"}, "subject");
        seq.sequence = Str(s, "sequence");
        OneOf(seq.sequence, {"A", "B", "C", "D"}, "sequence letter");
        seq.name = Str(s, "name").substr(0, 20);
        // "Math" with "B" gives "MB". The four subjects start with different letters, so a code
        // stands for exactly one pair of subject and letter.
        seq.seqCode = seq.subject.substr(0, 1) + seq.sequence;
        if (!seqCodes.insert(seq.seqCode).second)
            throw std::runtime_error(fmt::format("sequence {} is given twice", seq.seqCode));
        rules.sequences.push_back(seq);
        // A sequence without "levels" is accepted and simply has none; the same holds for
        // "criteria" of a level.
        for (const auto& l : s.value("levels", json::array())) {
            LevelRow level;
            level.subject = seq.subject;
            level.sequence = seq.sequence;
            level.subjectName = seq.name;
            level.level = Str(l, "level");
            // The length is tested first so that both characters exist when they are read. The
            // casts matter because isdigit is undefined for negative char values.
            if (level.level.size() != 2 ||
                !std::isdigit(static_cast<unsigned char>(level.level[0])) ||
                !std::isdigit(static_cast<unsigned char>(level.level[1])))
                throw std::runtime_error(
                    fmt::format("level \"{}\" of {} must be two digits", level.level, seq.seqCode));
            // "MB" and "05" give "MB05". Sequence codes are already unique here, so a repeated
            // level code can only come from the same sequence.
            level.code = seq.seqCode + level.level;
            if (!levelCodes.insert(level.code).second)
                throw std::runtime_error(fmt::format("level {} is given twice", level.code));
            level.placement = Str(l, "placement").substr(0, 55);
            level.comment = Str(l, "comment").substr(0, 55);
            level.message = Str(l, "message");
            rules.levels.push_back(level);
            // ORDER is not read from the file: it is the criterion's position in its list,
            // starting at 1 again for each level.
            int order = 0;
            for (const auto& c : l.value("criteria", json::array())) {
                // Built before order is raised, hence the + 1, so that the message and the stored
                // ORDER agree.
                std::string where = fmt::format("sequence {}, level {}, criterion {}", seq.seqCode,
                                                level.code, order + 1);
                // Whatever goes wrong in a criterion, from a wrong JSON type to a refusal by
                // BuildCriterionRow, is thrown again with its place in front, such as "sequence
                // MB, level MB05, criterion 2".
                try {
                    CriterionInput in;
                    in.open = Str(c, "open", "None");
                    in.variable = Str(c, "variable");
                    in.weight = c.value("weight", 1.0);
                    in.relation = Str(c, "relation");
                    in.value1 = Str(c, "value1");
                    in.value2 = Str(c, "value2");
                    in.valueStr1 = Str(c, "response1");
                    in.valueStr2 = Str(c, "response2");
                    in.close = Str(c, "close", "None");
                    in.connect = Str(c, "connect", "END");
                    rules.criteria.push_back(BuildCriterionRow(in, catalogue, level.code, ++order));
                } catch (const std::exception& e) {
                    throw std::runtime_error(fmt::format("{}: {}", where, e.what()));
                }
            }
        }
    }
    return rules;
}

std::string RulesToJson(const Rules& rules) {
    json doc;
    doc["sequences"] = json::array();
    for (const auto& s : rules.sequences) {
        json js{{"subject", s.subject}, {"sequence", s.sequence}, {"name", s.name}};
        js["levels"] = json::array();
        for (const auto& l : rules.levels) {
            // The first two characters of a level code are its sequence code, so "MB05" goes under
            // "MB". A level whose sequence is not in the rules is not written.
            if (l.code.substr(0, 2) != s.seqCode) continue;
            json jl{{"level", l.level},
                    {"placement", l.placement},
                    {"comment", l.comment},
                    {"message", l.message}};
            jl["criteria"] = json::array();
            // CriteriaOf sorts by ORDER, so the place in the list carries it. Stored orders 2 and
            // 5 are read back as 1 and 2.
            for (const auto& c : CriteriaOf(rules, l.code)) {
                // A parenthesis field without parentheses stands for "None" (CLOSE keeps three
                // characters of it).
                auto paren = [](const std::string& v, char p) {
                    return v.find(p) == std::string::npos ? std::string("None") : v;
                };
                json jc{{"open", paren(c.open, '(')},
                        {"variable", c.variable},
                        {"weight", c.weight},
                        {"close", paren(c.close, ')')},
                        {"connect", c.connect}};
                if (!c.relation.empty()) jc["relation"] = c.relation;
                // Responses take precedence: when the first is set, the plain values are left out.
                // Otherwise value1 goes with any relation, even when empty, and value2 only with
                // "between". Omitted texts come back empty through Str.
                if (!c.valueStr1.empty()) {
                    jc["response1"] = c.valueStr1;
                    if (!c.valueStr2.empty()) jc["response2"] = c.valueStr2;
                } else if (!c.relation.empty()) {
                    jc["value1"] = c.value1;
                    if (c.relation == "between") jc["value2"] = c.value2;
                }
                jl["criteria"].push_back(jc);
            }
            js["levels"].push_back(jl);
        }
        doc["sequences"].push_back(js);
    }
    return doc.dump(2) + "\n";
}

}  // namespace ardmark::placement
