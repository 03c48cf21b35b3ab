// What the criterion dialog enables and shows for the choices made so far, and the checks of
// its OK, kept apart from the window so both can be tested as tables of cases.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "placement/Catalogue.h"

namespace ardmark::placement {

inline constexpr const char* kOpenChoices[] = {"None", "(", "((", "((("};
inline constexpr const char* kCloseChoices[] = {"None", ")", "))", ")))"};
inline constexpr const char* kRelations[] = {"=", "<", ">", "<=", ">=", "<>", "between"};
inline constexpr const char* kAllConnectors[] = {"END", "AND", "OR", "+", "-", "*", "/"};
inline constexpr const char* kLogicalConnectors[] = {"END", "AND", "OR"};

bool IsArithmetic(const std::string& connect);

// The state of the dialog's controls. Typed values belong to every variable that is not an
// answer list, list values to answer lists; only one pair is shown.
struct CriterionEnabling {
    bool weightEnabled = true;
    bool listValuesShown = false;  // else the typed values are shown
    bool relationEnabled = true;
    bool closeEnabled = true;
    bool value1Enabled = true;  // the first value of the pair shown
    bool value2Enabled = false;
    std::vector<std::string> connectors;  // what the connector list holds
};

// `variable` may be null (none chosen yet). The second value goes with "between"; an
// arithmetic connector takes the relation, the closing parentheses and the values away.
CriterionEnabling EnablingFor(const Variable* variable, const std::string& relation,
                              const std::string& connect);

// The connector that stays when the list changes to `connectors`: the previous choice when
// the list still holds it, else none.
std::string KeptConnector(const std::string& previous, const std::vector<std::string>& connectors);

// The control a failed check puts the focus on.
enum class CriterionField { Variable, Relation, Value1, Value2, Connect };

struct CriterionProblem {
    std::string message;
    CriterionField field;
};

// The checks of OK in their order: variable, relation, first value, second value of
// "between", connector. Nothing when the input passes.
std::optional<CriterionProblem> CheckCriterionInput(const CriterionInput& in,
                                                    const Variable* variable);

}  // namespace ardmark::placement
