/*
 * Turns the tests of a period and the asked questions into a list of variables, and turns a staff
 * entry about one of them into a stored criterion row with a readable text and an SQL text.
 * LoadCatalogue reads the tables and hands the rows to BuildCatalogue, whose result the caller
 * passes to the composing functions. BuildCriterionRow checks and normalises the entry first, then
 * calls ComposeCriterion, then tests the result against the table's field sizes. The display text
 * is the key throughout: FindVariable leads from it to the column and kind that shape the SQL.
 */
#include "placement/Catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "model/DataModel.h"
#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "placement/Rules.h"
#include "store/FieldDef.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "store/TextHelpers.h"
#include "store/ValueConvert.h"

namespace ardmark::placement {

namespace {

// Q_R_SHORT as stored: the first 30 characters without trailing blanks, since VARIABLE keeps
// no trailing blanks either and a display text must be found again by its stored value.
std::string ShortText(const std::string& text) {
    std::string s = store::Utf8Left(text, 30);
    // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The match is exact, including case and blanks; `what` only names the entry in the message.
void OneOf(const std::string& value, std::initializer_list<const char*> allowed, const char* what) {
    for (const char* a : allowed)
        if (value == a) return;
    throw std::runtime_error(fmt::format("{} \"{}\" is not allowed", what, value));
}

// Throws on the first value, in the order given, that its field cannot hold. A name that matches
// no field is passed over, so the names must agree with the table definition.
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

// The order of insertion is the order of the result. Each assessment yields 13 variables (three
// totals and ten subscores) and each score one, so two assessments and one score give 27 before
// the questions follow.
std::vector<Variable> BuildCatalogue(const std::vector<TestEntry>& tests,
                                     const std::vector<store::QuestionRow>& questionRows) {
    std::vector<Variable> out;
    auto numeric = [&](std::string display, std::string column) {
        Variable v;
        v.display = std::move(display);
        v.column = std::move(column);
        v.definition = v.column + ",N,3,0";
        out.push_back(std::move(v));
    };
    std::vector<TestEntry> assessments, scores;
    // A code beginning with 'S' is a score; every other code counts as an assessment. Both lists
    // keep the incoming order.
    for (const auto& t : tests)
        (t.code.rfind('S', 0) == 0 ? scores : assessments).push_back(t);
    auto name = [](const TestEntry& t) { return t.abbreviation + " (" + t.code + ")"; };
    for (const auto& t : assessments)
        numeric("Correct on " + name(t), t.code + "_CORRECT");
    for (const auto& t : assessments)
        numeric("Attempted on " + name(t), t.code + "_ATTEMPT");
    for (const auto& t : assessments)
        numeric("Accuracy on " + name(t), t.code + "_ACCURACY");
    // Ten subscores are offered for each assessment without asking how many it has. The code A1
    // gives the columns A1_SS1 to A1_SS10.
    for (const auto& t : assessments)
        for (int n = 1; n <= 10; ++n)
            numeric(fmt::format("Subscore {} on {}", n, name(t)),
                    fmt::format("{}_SS{}", t.code, n));
    for (const auto& t : scores)
        numeric("Value of " + name(t), t.code);

    // Sorts a copy, since the caller's rows are const; the responses are later looked up in the
    // original rows.
    std::vector<store::QuestionRow> rows = questionRows;
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::tie(a.qNo, a.qLineNo, a.rNo) < std::tie(b.qNo, b.qLineNo, b.rNo);
    });
    for (const auto& r : rows) {
        // Only the statement row of an asked question becomes a variable. Rows with a response
        // number are gathered below, under their question.
        if (!r.ask || r.noQLines != 0 || r.qLineNo != 0 || r.rNo != 0) continue;
        Variable v;
        v.display = r.qId + ": " + ShortText(r.text);
        v.column = r.qId;
        bool twoChars = r.qId == "Q4" || r.qId == "Q8";
        v.kind = twoChars ? VarKind::D : VarKind::C;
        v.definition = r.qId + (twoChars ? ",C,2,0" : ",C,1,0");
        v.answerList = r.qId.rfind('A', 0) == 0 || r.qId == "Q5" || r.qId == "Q6";
        if (v.answerList) {
            // These pointers refer to the caller's vector, which stays unchanged here, so sorting
            // them moves no rows.
            std::vector<const store::QuestionRow*> responses;
            for (const auto& x : questionRows)
                if (x.qId == r.qId && x.rNo > 0) responses.push_back(&x);
            std::stable_sort(responses.begin(), responses.end(),
                             [](auto* a, auto* b) { return a->rNo < b->rNo; });
            for (const auto* x : responses) {
                std::string shortText = ShortText(x->text);
                // The leading digit is the value that ComposeCriterion later cuts from the entry.
                // "Omit" counts as 0 whatever its response number; the comparison trims because
                // the text may carry leading blanks.
                std::string digit =
                    store::TrimSpaces(shortText) == "Omit" ? "0" : std::to_string(x->rNo);
                digit += ": ";
                v.responses.push_back(digit + shortText);
            }
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<Variable> LoadCatalogue(const std::filesystem::path& root, Prompts& prompts,
                                    std::optional<int> period) {
    // The argument of value_or is evaluated in every case, so the ini file is read even when
    // `period` is given.
    int current = period.value_or(store::IniFile(root / store::inikeys::ArdmarkIni)
                                      .ReadInteger(store::inikeys::CurrentNumber));
    std::vector<TestEntry> tests;
    // Without a current period, or without its Test table, the catalogue holds questions only.
    if (current > 0) {
        store::Table test(store::PeriodSetupDir(root, current), "Test");
        if (store::Table::Exists(test.Directory(), "Test")) {
            store::OpenOrGiveUp(test, prompts);
            // Sets the order in which tests are read, and BuildCatalogue keeps that order within
            // its groups. The question table needs no tag, because its rows are sorted there.
            test.SetActiveTag("CODE");
            for (test.First(); !test.Eof(); test.Next())
                tests.push_back({test.AsString("CODE"), test.AsString("TESTABRV")});
        }
    }
    std::vector<store::QuestionRow> rows;
    store::Table ques(store::TestDir(root), "TOLKQUES");
    if (store::Table::Exists(ques.Directory(), "TOLKQUES")) {
        store::OpenOrGiveUp(ques, prompts);
        for (ques.First(); !ques.Eof(); ques.Next()) {
            auto r = store::ReadQuestionRow(ques);
            if (r.ask) rows.push_back(r);
        }
    }
    return BuildCatalogue(tests, rows);
}

// Compares whole display texts and returns the first match. The pointer leads into `catalogue`, so
// it holds only while that vector lives and is not changed.
const Variable* FindVariable(const std::vector<Variable>& catalogue, const std::string& display) {
    for (const auto& v : catalogue)
        if (v.display == display) return &v;
    return nullptr;
}

std::string WeightText(double weight) {
    // A whole weight such as 2.0 comes out as "2" here, which is why the decimals are added next.
    std::string text = fmt::format("{}", weight);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Signs, blanks and decimal points fail: "0050" passes, "-5" and "1.5" do not. The unsigned char
// matters because isdigit is undefined for negative values.
bool ValidTypedValue(const std::string& value) {
    if (value.empty() || value.size() > 4) return false;
    return std::all_of(value.begin(), value.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Builds the readable text and the SQL side by side and does not check the entry. With "(", weight
// 2, column A1_CORRECT, between 10 and 20, ")" and AND, the SQL becomes "(((2.0 * A1_CORRECT) >=
// 10 AND (2.0 * A1_CORRECT)<=20)) AND".
std::optional<ComposedCriterion> ComposeCriterion(const CriterionInput& in,
                                                  const std::vector<Variable>& catalogue) {
    ComposedCriterion out;
    const std::string& connect = in.connect;
    bool arithmetic = connect == "+" || connect == "-" || connect == "*" || connect == "/";
    std::string cond, sql;
    // "None" holds no parenthesis and so becomes empty; the same test serves for the closing side.
    std::string open = in.open.find('(') == std::string::npos ? "" : in.open;
    if (!store::TrimSpaces(open).empty()) cond = sql = open;
    out.variable = in.variable;
    const Variable* v = FindVariable(catalogue, in.variable);
    if (!v) return std::nullopt;
    bool numeric = v->kind == VarKind::N;
    std::string weight = WeightText(in.weight);
    cond += numeric ? " " + weight + " * " + in.variable : " " + in.variable;
    bool range = false;
    if (!arithmetic) {
        cond += "  " + in.relation;
        range = in.relation == "between";
    }
    out.varField = v->definition;
    std::string expr = numeric ? "(" + weight + " * " + v->column + ")" : v->column;
    // Question columns are character fields, so their values need quotes in SQL; numeric values
    // stay bare.
    auto quote = [&](const std::string& value) { return numeric ? value : "'" + value + "'"; };
    // With an arithmetic connector the row is only a term of a sum or product continued by the
    // next row, as in "(1.0 * A1_CORRECT) +". It therefore gets no relation or values.
    if (arithmetic) {
        sql += expr;
    } else {
        if (v->answerList) {
            out.valueStr1 = in.valueStr1;
            out.valueStr2 = in.valueStr2;
            // "2: Female" gives "2". An empty entry gives an empty value, as substr at position 0
            // is valid on an empty string.
            out.value1 = in.valueStr1.substr(0, 1);
            out.value2 = in.valueStr2.substr(0, 1);
        } else {
            out.value1 = in.value1;
            if (range) out.value2 = in.value2;
        }
        // "between" is written as two comparisons that include both bounds, with parentheses of
        // their own to keep the pair together. Any other relation gives a single comparison such
        // as "Q5 = '2'".
        sql += range ? "(" + expr + " >=" : expr + " " + in.relation;
        cond += "  " + out.value1;
        sql += " " + quote(out.value1);
        if (range) {
            cond += " and " + out.value2;
            sql += " AND " + expr + "<=" + quote(out.value2) + ")";
        }
        std::string close = in.close.find(')') == std::string::npos ? "" : in.close;
        if (!store::TrimSpaces(close).empty()) {
            cond += " " + close;
            sql += close;
        }
    }
    cond += "  " + connect;
    // END closes the list of criteria and is no SQL word, so it appears only in the readable text.
    if (connect != "END") sql += " " + connect;
    out.condition = cond;
    out.sqlCond = sql;
    return out;
}

// Takes the entry by value because weight and relation are normalised before composing, so that
// the row and both texts agree.
CriterionRow BuildCriterionRow(CriterionInput in, const std::vector<Variable>& catalogue,
                               const std::string& code, int order) {
    OneOf(in.open, {"None", "(", "((", "((("}, "open");
    OneOf(in.close, {"None", ")", "))", ")))"}, "close");
    OneOf(in.connect, {"END", "AND", "OR", "+", "-", "*", "/"}, "connector");
    const Variable* v = FindVariable(catalogue, in.variable);
    if (!v) throw std::runtime_error(fmt::format("no variable \"{}\"", in.variable));
    bool arithmetic =
        in.connect == "+" || in.connect == "-" || in.connect == "*" || in.connect == "/";
    if (v->answerList) in.weight = 1.0;
    if (arithmetic && v->answerList)
        throw std::runtime_error("an answer-list variable takes no arithmetic");
    if (!arithmetic) {
        OneOf(in.relation, {"=", "<", ">", "<=", ">=", "<>", "between"}, "relation");
        bool range = in.relation == "between";
        // Values become part of SQL: only the values the dialog offers pass.
        if (v->answerList) {
            auto offered = [&](const std::string& r) {
                return std::find(v->responses.begin(), v->responses.end(), r) != v->responses.end();
            };
            if (!offered(in.valueStr1) || (range && !offered(in.valueStr2)))
                throw std::runtime_error("a response that the question does not offer");
        } else if (!ValidTypedValue(in.value1) || (range && !ValidTypedValue(in.value2))) {
            throw std::runtime_error("a value must have one to four digits");
        }
    } else {
        // Drops a relation left over in the entry, so that it does not reach the row.
        in.relation.clear();
    }
    // Always holds a value: the variable was found above in the same catalogue and its name has
    // not changed since.
    auto composed = ComposeCriterion(in, catalogue);
    CriterionRow row;
    row.code = code;
    row.order = order;
    row.open = in.open;
    row.weight = in.weight;
    row.variable = composed->variable;
    row.relation = in.relation;
    // The values come from the composed result, not the entry: a typed second value survives only
    // with "between", and arithmetic rows have none.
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
    // Must follow composing, since the lengths of the condition texts are known only then. The
    // relation, closing parentheses and connector are left out; they were already held to fixed
    // lists.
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
    return row;
}

}  // namespace ardmark::placement
