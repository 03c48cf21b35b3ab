#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "model/QuestionnaireTemplate.h"

namespace ardmark::placement {

// N: a number that may be weighted; C: a one-character code; D: a two-character code.
enum class VarKind { N, C, D };

struct Variable {
    std::string display;  // what VARIABLE stores and the criterion dialog shows
    std::string column;   // its column in PCRITTMP
    VarKind kind = VarKind::N;
    std::string definition;              // what VARFIELD stores: column + ",N,3,0" and the like
    bool answerList = false;             // values chosen from the question's responses
    std::vector<std::string> responses;  // "2: Female"
};

struct TestEntry {
    std::string code, abbreviation;
};

// The variables criteria may use: every assessment test's correct, attempted, accuracy and
// subscores, every score's value, then every asked question (statement rows of TOLKQUES in
// question order; `questionRows` are the asked rows).
std::vector<Variable> BuildCatalogue(const std::vector<TestEntry>& tests,
                                     const std::vector<store::QuestionRow>& questionRows);
// The catalogue of the current testing period ("Current Number" of ARDMARK.ini) and the
// questionnaire of TestDir. Throws store::GaveUpOpening when the user gave up opening a table.
std::vector<Variable> LoadCatalogue(const std::filesystem::path& root, Prompts& prompts,
                                    std::optional<int> period = std::nullopt);
const Variable* FindVariable(const std::vector<Variable>& catalogue, const std::string& display);

// What staff enter in the criterion dialog.
struct CriterionInput {
    std::string open;      // "None", "(", "((" or "((("
    std::string variable;  // display text
    double weight = 1.0;
    std::string relation;  // "=", "<", ">", "<=", ">=", "<>", "between" (empty with arithmetic)
    std::string value1, value2;        // typed values
    std::string valueStr1, valueStr2;  // chosen response entries of answer-list variables
    std::string close;                 // "None", ")", "))" or ")))"
    std::string connect;               // "END", "AND", "OR", "+", "-", "*", "/"
};

// The texts the dialog's OK derives and stores.
struct ComposedCriterion {
    std::string variable, value1, value2, valueStr1, valueStr2, varField, condition, sqlCond;
};

// The weight in its shortest decimal form, with ".0" when it has no decimals ("2.0", "0.25").
std::string WeightText(double weight);
// Composes a criterion; nullopt when the variable is not in the catalogue (a stored
// criterion whose test was removed cannot be composed again).
std::optional<ComposedCriterion> ComposeCriterion(const CriterionInput& in,
                                                  const std::vector<Variable>& catalogue);
// A typed value: one to four digits.
bool ValidTypedValue(const std::string& value);

struct CriterionRow;
// The criterion row of level `code` at `order` that the input composes to: the one way both
// the criterion dialog and a rules file make a row. Only the choices the dialog offers pass
// (parentheses, relation and connector from their lists, typed values of one to four digits,
// responses the question offers), since the values become part of SQL; an answer-list
// variable takes weight 1.0 and no arithmetic; the relation goes with an arithmetic
// connector. Throws std::runtime_error naming the first fault, also for a text or number
// that the table would cut or refuse.
CriterionRow BuildCriterionRow(CriterionInput in, const std::vector<Variable>& catalogue,
                               const std::string& code, int order);

}  // namespace ardmark::placement
