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

std::string Str(const json& j, const char* key, const std::string& fallback = {}) {
    if (!j.contains(key) || j[key].is_null()) return fallback;
    if (!j[key].is_string()) throw std::runtime_error(fmt::format("\"{}\" must be a text", key));
    return j[key].get<std::string>();
}

void OneOf(const std::string& value, std::initializer_list<const char*> allowed, const char* what) {
    for (const char* a : allowed)
        if (value == a) return;
    throw std::runtime_error(fmt::format("{} \"{}\" is not allowed", what, value));
}

// The deepest nesting a rules file needs is five; a file nested far deeper is refused while it
// is read, before building or copying it could exhaust the stack.
constexpr int kMaxDepth = 32;

// A text or number that the table would cut or refuse stops the file before anything is
// written.
void CheckFits(const store::model::TableDefinition& table,
               const std::vector<std::pair<const char*, store::Value>>& values) {
    const auto fields = table.Fields();
    for (const auto& [name, value] : values) {
        for (const auto& f : fields) {
            if (!store::NamesEqual(f.name, name)) continue;
            if (auto problem = store::FitProblem(f, value); !problem.empty())
                throw std::runtime_error(problem);
        }
    }
}

}  // namespace

Rules ParseRulesJson(const std::string& text, const std::vector<Variable>& catalogue) {
    json doc;
    try {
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
        seq.seqCode = seq.subject.substr(0, 1) + seq.sequence;
        if (!seqCodes.insert(seq.seqCode).second)
            throw std::runtime_error(fmt::format("sequence {} is given twice", seq.seqCode));
        rules.sequences.push_back(seq);
        for (const auto& l : s.value("levels", json::array())) {
            LevelRow level;
            level.subject = seq.subject;
            level.sequence = seq.sequence;
            level.subjectName = seq.name;
            level.level = Str(l, "level");
            if (level.level.size() != 2 ||
                !std::isdigit(static_cast<unsigned char>(level.level[0])) ||
                !std::isdigit(static_cast<unsigned char>(level.level[1])))
                throw std::runtime_error(
                    fmt::format("level \"{}\" of {} must be two digits", level.level, seq.seqCode));
            level.code = seq.seqCode + level.level;
            if (!levelCodes.insert(level.code).second)
                throw std::runtime_error(fmt::format("level {} is given twice", level.code));
            level.placement = Str(l, "placement").substr(0, 55);
            level.comment = Str(l, "comment").substr(0, 55);
            level.message = Str(l, "message");
            rules.levels.push_back(level);
            int order = 0;
            for (const auto& c : l.value("criteria", json::array())) {
                std::string where = fmt::format("sequence {}, level {}, criterion {}", seq.seqCode,
                                                level.code, order + 1);
                try {
                    CriterionInput in;
                    in.open = Str(c, "open", "None");
                    OneOf(in.open, {"None", "(", "((", "((("}, "open");
                    in.variable = Str(c, "variable");
                    in.weight = c.value("weight", 1.0);
                    in.relation = Str(c, "relation");
                    in.value1 = Str(c, "value1");
                    in.value2 = Str(c, "value2");
                    in.valueStr1 = Str(c, "response1");
                    in.valueStr2 = Str(c, "response2");
                    in.close = Str(c, "close", "None");
                    OneOf(in.close, {"None", ")", "))", ")))"}, "close");
                    in.connect = Str(c, "connect", "END");
                    OneOf(in.connect, {"END", "AND", "OR", "+", "-", "*", "/"}, "connector");
                    const Variable* v = FindVariable(catalogue, in.variable);
                    if (!v)
                        throw std::runtime_error(fmt::format("no variable \"{}\"", in.variable));
                    bool arithmetic = in.connect.size() == 1 &&
                                      std::string("+-*/").find(in.connect[0]) != std::string::npos;
                    if (v->answerList) in.weight = 1.0;
                    if (arithmetic && v->answerList)
                        throw std::runtime_error("an answer-list variable takes no arithmetic");
                    if (!arithmetic) {
                        OneOf(in.relation, {"=", "<", ">", "<=", ">=", "<>", "between"},
                              "relation");
                        bool range = in.relation == "between";
                        // Values become part of SQL: only the values the dialog offers pass.
                        if (v->answerList) {
                            auto offered = [&](const std::string& r) {
                                return std::find(v->responses.begin(), v->responses.end(), r) !=
                                       v->responses.end();
                            };
                            if (!offered(in.valueStr1) || (range && !offered(in.valueStr2)))
                                throw std::runtime_error(
                                    "a response that the question does not offer");
                        } else if (!ValidTypedValue(in.value1) ||
                                   (range && !ValidTypedValue(in.value2))) {
                            throw std::runtime_error("a value must have one to four digits");
                        }
                    } else {
                        in.relation.clear();
                    }
                    auto composed = ComposeCriterion(in, catalogue);
                    CriterionRow row;
                    row.code = level.code;
                    row.order = ++order;
                    row.open = in.open;
                    row.weight = in.weight;
                    row.variable = composed->variable;
                    row.relation = in.relation;
                    row.value1 = composed->value1;
                    row.value2 = composed->value2;
                    row.valueStr1 = composed->valueStr1;
                    row.valueStr2 = composed->valueStr2;
                    row.close = in.close;
                    row.connect = in.connect;
                    row.condition = composed->condition;
                    row.sqlCond = composed->sqlCond;
                    row.varField = composed->varField;
                    using store::Value;
                    CheckFits(store::model::PlacCrit(), {{"ORDER", Value{std::int64_t{row.order}}},
                                                         {"OPEN", Value{row.open}},
                                                         {"WEIGHT", Value{row.weight}},
                                                         {"VARIABLE", Value{row.variable}},
                                                         {"VALUE1", Value{row.value1}},
                                                         {"VALUE2", Value{row.value2}},
                                                         {"VALUESTR1", Value{row.valueStr1}},
                                                         {"VALUESTR2", Value{row.valueStr2}},
                                                         {"CONDITION", Value{row.condition}},
                                                         {"SQLCOND", Value{row.sqlCond}},
                                                         {"VARFIELD", Value{row.varField}}});
                    rules.criteria.push_back(row);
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
            if (l.code.substr(0, 2) != s.seqCode) continue;
            json jl{{"level", l.level},
                    {"placement", l.placement},
                    {"comment", l.comment},
                    {"message", l.message}};
            jl["criteria"] = json::array();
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
