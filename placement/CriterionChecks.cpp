/*
 * Works out which criterion controls are usable for the choices made so far, and checks submitted
 * input against that same state. EnablingFor settles the connector list first, then has
 * KeptConnector drop a connector the list lacks before testing for arithmetic. CheckCriterionInput
 * recomputes the state from the input, so a relation or value whose control is disabled is not
 * demanded.
 */
#include "placement/CriterionChecks.h"

#include <algorithm>

namespace ardmark::placement {

bool IsArithmetic(const std::string& connect) {
    return connect == "+" || connect == "-" || connect == "*" || connect == "/";
}

CriterionEnabling EnablingFor(const Variable* variable, const std::string& relation,
                              const std::string& connect) {
    CriterionEnabling e;
    // A null variable counts as no answer list, so it gets the weight and all connectors.
    const bool answerList = variable && variable->answerList;
    e.weightEnabled = !answerList;
    e.listValuesShown = answerList;
    if (answerList)
        e.connectors.assign(std::begin(kLogicalConnectors), std::end(kLogicalConnectors));
    else
        e.connectors.assign(std::begin(kAllConnectors), std::end(kAllConnectors));
    // An answer list offers no arithmetic, so a connector left from another variable counts
    // only while the list still holds it.
    const bool arithmetic = IsArithmetic(KeptConnector(connect, e.connectors));
    e.relationEnabled = !arithmetic;
    e.closeEnabled = !arithmetic;
    e.value1Enabled = !arithmetic;
    e.value2Enabled = !arithmetic && relation == "between";
    return e;
}

std::string KeptConnector(const std::string& previous, const std::vector<std::string>& connectors) {
    return std::find(connectors.begin(), connectors.end(), previous) != connectors.end()
               ? previous
               : std::string();
}

std::optional<CriterionProblem> CheckCriterionInput(const CriterionInput& in,
                                                    const Variable* variable) {
    if (!variable) return CriterionProblem{"You must select a variable.", CriterionField::Variable};
    const auto e = EnablingFor(variable, in.relation, in.connect);
    // With "+" on a variable that is not an answer list, an empty relation and empty values pass,
    // as their flags are false.
    if (e.relationEnabled && in.relation.empty())
        return CriterionProblem{"You must select a relation.", CriterionField::Relation};
    const std::string& first = e.listValuesShown ? in.valueStr1 : in.value1;
    if (e.value1Enabled && first.empty())
        return CriterionProblem{"You must select a value.", CriterionField::Value1};
    if (in.relation == "between" && e.value2Enabled) {
        if (!e.listValuesShown && in.value2.empty())
            return CriterionProblem{"You must enter a value.", CriterionField::Value2};
        if (e.listValuesShown && in.valueStr2.empty())
            return CriterionProblem{"You must select a value.", CriterionField::Value2};
    }
    // A "+" left over on an answer list counted as no connector above, so relation and values were
    // still demanded; it fails here, like an empty connector.
    if (KeptConnector(in.connect, e.connectors).empty())
        return CriterionProblem{"You must select a connect option.", CriterionField::Connect};
    return std::nullopt;
}

}  // namespace ardmark::placement
